#!/usr/bin/env bash
# The installed completion scripts as a user meets them: a fresh bash, zsh
# and fish, each started on a terminal of its own (tmux) with nothing but its
# own start-up files, is given "quillforge --output " and Tab, and must offer
# table and json. The scripts must sit where each shell looks by itself.
#   shells_test.sh local BUILD_DIR     cmake --install with the prefix /usr/local
#   shells_test.sh deb DEB             the Debian package's files (prefix /usr)
# The installed tree is put in place in a mount namespace of the test's own
# (unshare -m, bind mounts over /usr/local or the package's folders), so the
# machine's own folders are never written. Needs root, unshare, tmux, bash
# with bash-completion, zsh and fish; skipped (77) without them.
set -euo pipefail
mode=$1
what=$2
skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "a private mount namespace needs root"
for tool in unshare tmux bash zsh fish; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -r /usr/share/bash-completion/bash_completion ] && [ -r /etc/profile.d/bash_completion.sh ] ||
  skip "bash-completion is not installed"
unshare -m true 2>/dev/null || skip "unshare -m is not allowed here"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
case $mode in
local)
  DESTDIR=$root cmake --install "$what" --prefix /usr/local >/dev/null
  # Where each shell looks for /usr/local: bash-completion and zsh under the
  # prefix, Debian's fish in /etc/fish/completions.
  test -f "$root/usr/local/share/bash-completion/completions/quillforge"
  test -f "$root/usr/local/share/zsh/site-functions/_quillforge"
  test -f "$root/etc/fish/completions/quillforge.fish"
  mounts=("$root/usr/local:/usr/local")
  [ -d /etc/fish/completions ] && mounts+=("$root/etc/fish/completions:/etc/fish/completions")
  ;;
deb)
  dpkg-deb -x "$what" "$root"
  mounts=("$root/usr/bin:/usr/local/bin")
  for d in share/bash-completion/completions share/zsh/vendor-completions share/fish/vendor_completions.d; do
    test -d "/usr/$d" || skip "/usr/$d does not exist on this machine"
    mounts+=("$root/usr/$d:/usr/$d")
  done
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac
[ -d /usr/local ] || skip "/usr/local does not exist"

# Inside the namespace: the mounts, then one fresh shell after the other.
cat >"$tmp/inside.sh" <<'INSIDE'
set -u
tmp=$1
shift
for m in "$@"; do mount --bind "${m%%:*}" "${m#*:}" || exit 3; done
failures=0
for shell in bash zsh fish; do
  home=$tmp/home-$shell
  mkdir -p "$home"
  case $shell in
  bash) start=(bash -il) ;;  # a login shell: /etc/profile loads bash-completion
  zsh) start=(zsh -i); printf 'autoload -U compinit\ncompinit\nPS1="$ "\n' >"$home/.zshrc" ;;
  fish) start=(fish -i) ;;
  esac
  sock=$tmp/tmux-$shell
  env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin TERM=xterm-256color LANG=C.UTF-8 \
    NO_UPDATE_CHECK=true tmux -S "$sock" -f /dev/null new-session -d -x 160 -y 40 "${start[@]}"
  screen=""
  for _ in $(seq 1 100); do  # the prompt, then the line and Tab
    sleep 0.1
    screen=$(tmux -S "$sock" capture-pane -p)
    [ -n "$(tr -d ' \n' <<<"$screen")" ] && break
  done
  tmux -S "$sock" send-keys 'quillforge --output ' Tab
  [ "$shell" = bash ] && { sleep 0.5; tmux -S "$sock" send-keys Tab; }
  ok=0
  for _ in $(seq 1 50); do
    sleep 0.1
    screen=$(tmux -S "$sock" capture-pane -p)
    if grep -qw table <<<"$screen" && grep -qw json <<<"$screen"; then ok=1; break; fi
  done
  tmux -S "$sock" kill-server 2>/dev/null
  if [ "$ok" = 1 ]; then
    echo "$shell: --output <Tab> offers table and json"
  else
    echo "FAILED: $shell: --output <Tab> did not offer table and json; the screen:" >&2
    printf '%s\n' "$screen" >&2
    failures=$((failures + 1))
  fi
done
exit "$failures"
INSIDE
status=0
unshare -m --propagation private bash "$tmp/inside.sh" "$tmp" "${mounts[@]}" || status=$?
[ "$status" -eq 0 ] || { echo "$status shell(s) failed" >&2; exit 1; }
echo "$mode: completions found by fresh shells"
