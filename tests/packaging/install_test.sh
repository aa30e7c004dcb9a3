#!/usr/bin/env bash
# cmake --install into a temporary DESTDIR, then the installed tree as a
# user meets it: the program runs, bash and fish complete a command line
# with the installed scripts, every manual page renders without a warning,
# and the zsh and fish scripts go where those shells look for the prefix.
# (tests/packaging/shells_test.sh starts the shells themselves on a terminal.)
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...: counts a failure, carries on
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}

prefix=/opt/qf-test
DESTDIR=$tmp/root cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
tree=$tmp/root$prefix

# Exactly these files; no test program, no sandbox.
(cd "$tree" && find . -type f | sed 's|^\./||' | sort) >"$tmp/files"
pages=$(cd "$tree/share/man/man1" && ls)
{
  echo bin/quillforge
  echo share/bash-completion/completions/quillforge
  echo share/doc/quillforge/LICENSE
  echo share/doc/quillforge/README.md
  echo share/fish/vendor_completions.d/quillforge.fish
  for p in $pages; do echo "share/man/man1/$p"; done
  echo share/zsh/site-functions/_quillforge
} | sort >"$tmp/want"
check "installed files" diff -u "$tmp/want" "$tmp/files"
for p in quillforge.1 quillforge-posts.1 quillforge-posts-create.1 quillforge-media-upload.1 quillforge-completion-fish.1 \
  quillforge-help.1 quillforge-version.1; do
  check "page $p, compressed" test -f "$tree/share/man/man1/$p.gz"
done
check "pages compressed only" test -z "$(ls "$tree/share/man/man1" | grep -v '\.1\.gz$')"
check "no page for a hidden command" test ! -e "$tree/share/man/man1/quillforge-__complete.1.gz"
check "the licence" grep -qx 'Copyright (c) 2026 the quillforge authors' "$tree/share/doc/quillforge/LICENSE"

# The zsh and fish scripts for other prefixes: the distribution's folders for
# /usr; for /usr/local, zsh's site-functions and fish's /etc/fish/completions
# (Debian's fish reads nothing under /usr/local by itself).
for case in "/usr share/zsh/vendor-completions share/fish/vendor_completions.d" \
  "/usr/local share/zsh/site-functions /etc/fish/completions" \
  "/usr/local/ share/zsh/site-functions /etc/fish/completions"; do
  read -r p zsh_dir fish_dir <<<"$case"
  rm -rf "$tmp/prefix-root"
  DESTDIR=$tmp/prefix-root cmake --install "$build" --prefix "$p" >/dev/null
  p=${p%/}
  case $fish_dir in /*) ;; *) fish_dir=$p/$fish_dir ;; esac
  check "zsh script for $p in $p/$zsh_dir" test -f "$tmp/prefix-root$p/$zsh_dir/_quillforge"
  check "fish script for $p in $fish_dir" test -f "$tmp/prefix-root$fish_dir/quillforge.fish"
  check "one zsh and one fish script for $p" \
    test "$(find "$tmp/prefix-root" -name _quillforge -o -name quillforge.fish | wc -l)" = 2
done

home=$tmp/home
mkdir -p "$home"
run() { env -i PATH="$tree/bin:/usr/bin:/bin" HOME="$home" NO_UPDATE_CHECK=true LC_ALL=C.UTF-8 "$@"; }

check "installed program runs" test "$(run quillforge version)" = "1.0.0"

# bash: the installed script sourced, its function asked about "quillforge posts cr".
bash_reply=$(run bash --norc --noprofile -c '
  source "$1" || exit 3
  fn=$(complete -p quillforge) || exit 4
  fn=${fn##*-F }; fn=${fn%% *}
  COMP_WORDS=(quillforge posts cr); COMP_CWORD=2
  COMP_LINE="quillforge posts cr"; COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$fn" quillforge cr posts
  printf "%s\n" "${COMPREPLY[@]}"' driver "$tree/share/bash-completion/completions/quillforge")
check "bash completes posts cr (got: $bash_reply)" test "$bash_reply" = "create"

# fish: found by itself in the vendor folder under XDG_DATA_DIRS.
fish_reply=$(run XDG_DATA_DIRS="$tree/share" fish -c 'complete -C "quillforge posts cr"')
check "fish completes posts cr (got: $fish_reply)" \
  test "$fish_reply" = "$(printf 'create\tCreate a new post')"

# Every page renders without a warning, through man and through groff with
# every warning on.
for page in "$tree"/share/man/man1/*.1.gz; do
  warnings=$(zcat "$page" | groff -ww -z -man -Tutf8 2>&1) || warnings="groff failed: $warnings"
  check "groff -ww is silent on $(basename "$page") (got: $warnings)" test -z "$warnings"
  out=$(run MANWIDTH=80 man --warnings -l "$page" 2>"$tmp/warnings") || {
    echo "FAILED: man -l $page" >&2
    failures=$((failures + 1))
  }
  if [ -s "$tmp/warnings" ]; then
    echo "FAILED: warnings from $page:" >&2
    cat "$tmp/warnings" >&2
    failures=$((failures + 1))
  fi
  [ -n "$out" ] || { echo "FAILED: $page renders empty" >&2; failures=$((failures + 1)); }
done

# One page read through: the sections and their content.
create=$(run MANWIDTH=200 man -l "$tree/share/man/man1/quillforge-posts-create.1.gz")
for want in 'quillforge-posts-create - Create a new post' 'quillforge posts create [flags]' \
  'OPTIONS' '--caption string' '--scheduled-at string' '-h, --help' 'GLOBAL OPTIONS' \
  '--output string' 'Output format: table or json (default "table")' 'EXAMPLES' \
  'quillforge posts create --caption "Hello, world!" --social-account 1 --social-account 2' \
  'SEE ALSO' 'quillforge-posts(1)'; do
  check "posts create page holds: $want" grep -qF -- "$want" <<<"$create"
done
root_page=$(run MANWIDTH=200 man -l "$tree/share/man/man1/quillforge.1.gz")
for want in 'quillforge-posts(1)' 'quillforge-version(1)' 'quillforge-completion(1)' 'COMMANDS' \
  ENVIRONMENT QUILLFORGE_API_KEY NO_UPDATE_CHECK QUILLFORGE_DEBUG QUILLFORGE_COMPLETION_DESCRIPTIONS \
  'HTTPS_PROXY, HTTP_PROXY, NO_PROXY' 'SSL_CERT_FILE, SSL_CERT_DIR' XDG_CONFIG_HOME APPDATA \
  FILES config.json update-check.json 'EXIT STATUS'; do
  check "root page holds: $want" grep -qF -- "$want" <<<"$root_page"
done
check "root page has no GLOBAL OPTIONS" test "$(grep -c 'GLOBAL OPTIONS' <<<"$root_page")" = 0
# whatis reads the NAME line without groff: plain dashes only.
whatis_line=$(lexgrog "$tree/share/man/man1/quillforge.1.gz" 2>&1 || true)
check "whatis line of quillforge(1) (got: $whatis_line)" test "$whatis_line" = \
  "$tree/share/man/man1/quillforge.1.gz: \"quillforge - Social media management CLI - create, schedule, and publish content across platforms\""
# Pages are made on the build machine: configure's names the rule for the
# configuration folder, never this machine's path.
configure_page=$(run MANWIDTH=200 man -l "$tree/share/man/man1/quillforge-configure.1.gz")
check "configure page names the folder rule" \
  grep -qF '$XDG_CONFIG_HOME/quillforge               on Linux, else ~/.config/quillforge' <<<"$configure_page"
check "configure page names %APPDATA%" grep -qF '%APPDATA%\quillforge' <<<"$configure_page"
for machine_path in "${HOME:-/nonexistent-home}" "${XDG_CONFIG_HOME:-/nonexistent-dir}" QUILLFORGE-MANPAGES; do
  check "no page names $machine_path" test -z "$(zgrep -lF -- "$machine_path" "$tree"/share/man/man1/*.gz)"
done

# The sandbox comes only as its own component.
if grep -q quillforge-sandbox "$build/CMakeCache.txt" && [ -x "$build/quillforge-sandbox" ]; then
  DESTDIR=$tmp/sandbox cmake --install "$build" --prefix "$prefix" --component sandbox >/dev/null
  check "sandbox component" test -x "$tmp/sandbox$prefix/bin/quillforge-sandbox"
  check "sandbox component holds the sandbox only" \
    test "$(cd "$tmp/sandbox" && find . -type f | wc -l)" = 1
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed tree checked"
