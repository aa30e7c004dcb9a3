#!/usr/bin/env bash
# scripts/release as a user runs it, and what it produces.
#   release_test.sh refuse SOURCE_DIR WORK_DIR
#       values of --update-base-url and signing keys that are refused, before
#       anything is built
#   release_test.sh make SOURCE_DIR WORK_DIR BUILD_PREFIX
#       a release into WORK_DIR/dist (the builds kept in BUILD_PREFIX-linux and
#       BUILD_PREFIX-windows, so a later run rebuilds only what changed; the
#       test suite is not run from inside itself): every file, checksums that
#       verify, their signature by a throwaway key that verifies, both programs
#       carrying its public key
#   release_test.sh deb SOURCE_DIR WORK_DIR
#       the Debian package and the tarball of that release, unpacked; lintian
#       on the package (skipped where lintian is missing); the tarball
#       installed into a home's ~/.local with the line docs/releasing.md gives
#   release_test.sh zip SOURCE_DIR WORK_DIR
#       the Windows zip of that release: its folder, its texts for Windows
#       users, its completion script; its program run under Wine, and its
#       version resource
#   release_test.sh manifests SOURCE_DIR WORK_DIR
#       the Scoop and winget manifests of that release: every field the
#       package managers require, the zip's address and SHA-256
#   release_test.sh preset SOURCE_DIR WORK_DIR
#       a build configured once with a real endpoint goes back to the
#       development endpoint at the next cmake --preset
#   release_test.sh dpkg SOURCE_DIR WORK_DIR
#       the Debian package of that release installed with dpkg (as root
#       only: it installs into /usr; skipped otherwise): its program leaves
#       updating to the package manager
#   release_test.sh bump SOURCE_DIR
#       a copy of the sources whose project() version is changed, configured:
#       every place the version appears follows
set -euo pipefail
mode=$1
src=$2
work=$3
url=https://updates.example.test/quillforge
version=$(sed -n 's/^project(quillforge VERSION \([0-9.]*\) .*$/\1/p' "$src/CMakeLists.txt")
dist=$work/dist
failures=0
check() {
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "$mode: checked"
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A throwaway signing key, made for this run only.
signing_key=$tmp/release-key.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$signing_key" 2>/dev/null

case $mode in
refuse)
  for bad in http://updates.example.test/quillforge "" https:// ftp://x.example \
    'https://x.example/a"b' 'https://x.example/a b' 'https://x.example/?q=1' \
    HTTPS://x.example __UPDATE_BASE_URL__; do
    status=0
    "$src/scripts/release" --update-base-url "$bad" --signing-key "$signing_key" --dist "$tmp/dist" \
      --build-prefix "$tmp/build" --skip-tests >"$tmp/out" 2>"$tmp/err" || status=$?
    check "refused: \"$bad\" (status $status)" test "$status" -eq 1
    check "says why for \"$bad\"" grep -q '^release: ' "$tmp/err"
    check "nothing built for \"$bad\"" test ! -e "$tmp/build-linux" -a ! -e "$tmp/build-windows"
  done
  check "names https" grep -q 'https://' "$tmp/err"
  status=0
  "$src/scripts/release" --signing-key "$signing_key" --dist "$tmp/dist" >/dev/null 2>"$tmp/err" ||
    status=$?
  check "the URL is required" test "$status" -eq 1
  # No release without its signing key, and only an ECDSA P-256 private key.
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$tmp/p384.pem" 2>/dev/null
  openssl genpkey -algorithm ED25519 -out "$tmp/ed25519.pem" 2>/dev/null
  openssl pkey -in "$signing_key" -pubout -out "$tmp/public.pem"
  echo "not a key" >"$tmp/junk.pem"
  for bad in "" "$tmp/missing.pem" "$tmp/p384.pem" "$tmp/ed25519.pem" "$tmp/public.pem" \
    "$tmp/junk.pem"; do
    args=(--update-base-url "$url" --dist "$tmp/dist" --build-prefix "$tmp/build" --skip-tests)
    [ -z "$bad" ] || args+=(--signing-key "$bad")
    status=0
    "$src/scripts/release" "${args[@]}" >/dev/null 2>"$tmp/err" || status=$?
    check "signing key refused: \"$bad\" (status $status)" test "$status" -eq 1
    check "says why for the key \"$bad\"" grep -q '^release: .*signing.key' "$tmp/err"
    check "nothing built for the key \"$bad\"" test ! -e "$tmp/build-linux" -a ! -e "$tmp/build-windows"
  done
  # Rotating: the next key must be a P-256 public key too.
  openssl pkey -in "$tmp/p384.pem" -pubout -out "$tmp/p384.pub.pem"
  for bad in "$tmp/p384.pub.pem" "$signing_key" "$tmp/missing.pem"; do
    status=0
    "$src/scripts/release" --update-base-url "$url" --signing-key "$signing_key" \
      --next-public-key "$bad" --dist "$tmp/dist" --build-prefix "$tmp/build" --skip-tests \
      >/dev/null 2>"$tmp/err" || status=$?
    check "next key refused: \"$bad\" (status $status)" test "$status" -eq 1
    check "says why for the next key \"$bad\"" grep -q '^release: --next-public-key' "$tmp/err"
    check "nothing built for the next key \"$bad\"" test ! -e "$tmp/build-linux"
  done
  # A folder holding something else is never emptied.
  mkdir -p "$tmp/other"
  echo keep >"$tmp/other/notes.txt"
  status=0
  "$src/scripts/release" --update-base-url "$url" --signing-key "$signing_key" --dist "$tmp/other" \
    --build-prefix "$tmp/build" --skip-tests >/dev/null 2>"$tmp/err" || status=$?
  check "a foreign folder is refused" test "$status" -eq 1
  check "a foreign folder is left alone" test "$(cat "$tmp/other/notes.txt")" = keep
  ;;

make)
  "$src/scripts/release" --update-base-url "$url/" --signing-key "$signing_key" --dist "$dist" \
    --build-prefix "$4" --skip-tests
  (cd "$dist" && ls) >"$tmp/files"
  printf '%s\n' SHA256SUMS SHA256SUMS.sig cli-linux-x64 cli-windows-x64.exe latest-version \
    quillforge-${version}-linux-x64.tar.gz quillforge-${version}-windows-x64.zip \
    quillforge_${version}_amd64.deb quillforge.json quillforge.quillforge.yaml \
    quillforge.quillforge.installer.yaml quillforge.quillforge.locale.en-US.yaml | sort >"$tmp/want"
  check "release files" diff -u "$tmp/want" "$tmp/files"
  check "checksums verify" sh -c "cd '$dist' && sha256sum --quiet -c SHA256SUMS"
  check "every file has its checksum" \
    test "$(awk '{print $2}' "$dist/SHA256SUMS" | sort | tr '\n' ' ')" = \
    "$(grep -vxE 'SHA256SUMS(\.sig)?' "$tmp/want" | tr '\n' ' ')"
  # The signature checks by hand with openssl, as docs/releasing.md says,
  # and both programs carry the public key.
  openssl pkey -in "$signing_key" -pubout -out "$tmp/public.pem"
  check "SHA256SUMS.sig verifies" openssl dgst -sha256 -verify "$tmp/public.pem" \
    -signature "$dist/SHA256SUMS.sig" "$dist/SHA256SUMS"
  check "the private key is not published" \
    test -z "$(grep -l 'PRIVATE KEY' "$dist"/* 2>/dev/null || true)"
  key_line=$(sed -n 2p "$tmp/public.pem")
  check "Linux asset carries the key" grep -qF "$key_line" "$dist/cli-linux-x64"
  check "Windows asset carries the key" grep -qF "$key_line" "$dist/cli-windows-x64.exe"
  check "latest-version" test "$(cat "$dist/latest-version")" = '{"version":"'"$version"'"}'
  check "Linux asset is an executable" sh -c "head -c 4 '$dist/cli-linux-x64' | grep -q ELF"
  check "Windows asset is an executable" sh -c "head -c 2 '$dist/cli-windows-x64.exe' | grep -q MZ"
  # The Linux asset asks the endpoint (with the trailing slash given above
  # dropped); the .test name never resolves, so the error names the URL.
  mkdir -p "$tmp/home"
  status=0
  env -i HOME="$tmp/home" PATH=/usr/bin:/bin "$dist/cli-linux-x64" update >/dev/null 2>"$tmp/err" ||
    status=$?
  check "Linux asset fails to reach the test endpoint" test "$status" -eq 1
  check "Linux asset asks $url/latest-version (got: $(cat "$tmp/err"))" \
    grep -qF "\"$url/latest-version\"" "$tmp/err"
  check "Linux asset runs" test "$(NO_UPDATE_CHECK=true "$dist/cli-linux-x64" version)" = "$version"
  # The update assets are the programs the packages install, byte for byte.
  dpkg-deb --fsys-tarfile "$dist/quillforge_${version}_amd64.deb" | tar -xO ./usr/bin/quillforge >"$tmp/deb-program"
  check "the Debian package installs cli-linux-x64" cmp "$tmp/deb-program" "$dist/cli-linux-x64"
  tar -xOzf "$dist/quillforge-${version}-linux-x64.tar.gz" "quillforge-${version}-linux-x64/bin/quillforge" \
    >"$tmp/tar-program"
  check "the tarball installs cli-linux-x64" cmp "$tmp/tar-program" "$dist/cli-linux-x64"
  unzip -p "$dist/quillforge-${version}-windows-x64.zip" "quillforge-${version}-windows-x64/quillforge.exe" \
    >"$tmp/zip-program"
  check "the zip holds cli-windows-x64.exe" cmp "$tmp/zip-program" "$dist/cli-windows-x64.exe"

  # A release stopped after the builds, while the folder is being filled,
  # leaves the published one as it was and nothing beside it.
  (cd "$dist" && sha256sum -- *) >"$tmp/before"
  mkdir -p "$tmp/stop"
  printf '#!/bin/sh\necho "sha256sum: interrupted" >&2\nexit 130\n' >"$tmp/stop/sha256sum"
  chmod +x "$tmp/stop/sha256sum"
  status=0
  PATH="$tmp/stop:$PATH" "$src/scripts/release" --update-base-url "$url" --signing-key "$signing_key" \
    --dist "$dist" --build-prefix "$4" \
    --skip-tests >"$tmp/out" 2>&1 || status=$?
  check "the stopped release fails" test "$status" -ne 0
  check "the stopped release leaves the earlier one" \
    sh -c "cd '$dist' && sha256sum -- * | cmp -s - '$tmp/before'"
  check "the stopped release leaves nothing beside it" \
    test -z "$(find "$(dirname "$dist")" -maxdepth 1 -name ".$(basename "$dist").*")"
  ;;

deb)
  deb=$dist/quillforge_${version}_amd64.deb
  dpkg-deb -I "$deb" >"$tmp/info"
  field() { dpkg-deb -f "$deb" "$1"; }
  check "Package" test "$(field Package)" = quillforge
  check "Version" test "$(field Version)" = "$version"
  check "Architecture" test "$(field Architecture)" = amd64
  check "Section" test "$(field Section)" = utils
  check "Depends names libcurl4 (got: $(field Depends))" \
    grep -qE '(^|, )libcurl4 \(>= 7\.83\.0\)(,|$)' <<<"$(field Depends)"
  check "Depends names libc6" grep -qE '(^|, )libc6 \(>= ' <<<"$(field Depends)"
  check "Maintainer with an address (got: $(field Maintainer))" \
    grep -qxE '[^<>]+ <[^<>@ ]+@[^<>@ ]+>' <<<"$(field Maintainer)"
  check "Recommends ca-certificates (got: $(field Recommends))" test "$(field Recommends)" = ca-certificates
  description=$(field Description)
  check "Description summary" test "$(head -n1 <<<"$description")" = \
    "command-line client for a social-media scheduling service"
  check "Description text" test "$(wc -l <<<"$description")" -ge 3

  # Owner, modes and the file list.
  dpkg-deb -c "$deb" >"$tmp/list"
  check "owned by root" test -z "$(awk '$2 != "root/root"' "$tmp/list")"
  check "directories 0755" test -z "$(awk '/^d/ && $1 != "drwxr-xr-x"' "$tmp/list")"
  check "program 0755" grep -qE '^-rwxr-xr-x .* \./usr/bin/quillforge$' "$tmp/list"
  check "other files 0644" \
    test -z "$(awk '/^-/ && $6 != "./usr/bin/quillforge" && $1 != "-rw-r--r--"' "$tmp/list")"
  awk '/^-/ {print $6}' "$tmp/list" | sort >"$tmp/deb-files"
  check "deb holds the program" grep -qx ./usr/bin/quillforge "$tmp/deb-files"
  for f in ./usr/share/bash-completion/completions/quillforge ./usr/share/zsh/vendor-completions/_quillforge \
    ./usr/share/fish/vendor_completions.d/quillforge.fish ./usr/share/man/man1/quillforge.1.gz \
    ./usr/share/man/man1/quillforge-posts-create.1.gz ./usr/share/doc/quillforge/README.md \
    ./usr/share/doc/quillforge/copyright ./usr/share/doc/quillforge/changelog.gz \
    ./usr/share/lintian/overrides/quillforge; do
    check "deb holds $f" grep -qx "$f" "$tmp/deb-files"
  done
  check "deb holds nothing else" test -z "$(grep -vE '^\./usr/(bin/quillforge|share/(bash-completion/completions/quillforge|zsh/vendor-completions/_quillforge|fish/vendor_completions\.d/quillforge\.fish|man/man1/quillforge(-[a-z-]+)?\.1\.gz|doc/quillforge/(README\.md|copyright|changelog\.gz)|lintian/overrides/quillforge))$' "$tmp/deb-files")"

  dpkg-deb -x "$deb" "$tmp/root"
  check "unpacked program runs" test "$(NO_UPDATE_CHECK=true "$tmp/root/usr/bin/quillforge" version)" = "$version"
  # The program as hardened as the package says: fortified calls, PIE,
  # relocations read-only and resolved at load time.
  readelf -dlW "$tmp/root/usr/bin/quillforge" >"$tmp/elf"
  check "PIE" grep -qE 'FLAGS_1.*PIE' "$tmp/elf"
  check "bind now" grep -qE 'FLAGS_1.*NOW' "$tmp/elf"
  check "relro" grep -q GNU_RELRO "$tmp/elf"
  check "fortified calls" grep -q '_chk' <<<"$(nm -D "$tmp/root/usr/bin/quillforge")"
  check "no .comment section" test -z "$(readelf -SW "$tmp/root/usr/bin/quillforge" | grep -F .comment)"

  # The copyright file in Debian's machine-readable form, with the licence's
  # text whole.
  copyright=$tmp/root/usr/share/doc/quillforge/copyright
  check "copyright: Format" grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright"
  check "copyright: Files" grep -qx 'Files: \*' "$copyright"
  check "copyright: Copyright" grep -qx 'Copyright: 2026 the quillforge authors' "$copyright"
  check "copyright: License" grep -qx 'License: Expat' "$copyright"
  sed -n '/^Permission/,$p' "$src/LICENSE" | sed 's/^$/./; s/^/ /' >"$tmp/licence-text"
  sed -n '/^ Permission/,$p' "$copyright" >"$tmp/copyright-text"
  check "copyright holds the licence" diff -u "$tmp/licence-text" "$tmp/copyright-text"
  zcat "$tmp/root/usr/share/doc/quillforge/changelog.gz" >"$tmp/changelog"
  check "changelog names the version" grep -qE "^quillforge \($version\) unstable; urgency=medium\$" "$tmp/changelog"
  check "changelog is signed by the Maintainer" grep -qF " -- $(field Maintainer)  " "$tmp/changelog"

  # lintian, as a distribution would run it: no error, no warning.
  if command -v lintian >/dev/null; then
    lintian -I -E --pedantic "$deb" >"$tmp/lintian" 2>&1 || true
    cat "$tmp/lintian"
    check "lintian: no errors or warnings" test -z "$(grep -E '^[EW]: ' "$tmp/lintian")"
  else
    echo "lintian is not installed (scripts/install-deps installs it): the package is not linted"
  fi

  # The tarball: the same program, pages and scripts under one folder, the
  # licence in place of Debian's copyright and changelog, and zsh's script
  # where zsh looks outside /usr.
  tarball=quillforge-${version}-linux-x64.tar.gz
  tar -tzf "$dist/$tarball" >"$tmp/tar-list"
  check "tarball: everything under quillforge-${version}-linux-x64/" \
    test -z "$(grep -v "^quillforge-${version}-linux-x64/" "$tmp/tar-list")"
  grep -v '/$' "$tmp/tar-list" | sed "s|^quillforge-${version}-linux-x64/|./usr/|" | sort >"$tmp/tar-files"
  grep -vE '/(copyright|changelog\.gz|lintian/overrides/quillforge)$' "$tmp/deb-files" |
    sed 's|/zsh/vendor-completions/|/zsh/site-functions/|' >"$tmp/want-tar"
  echo ./usr/share/doc/quillforge/LICENSE >>"$tmp/want-tar"
  check "tarball holds the same files" diff -u <(sort "$tmp/want-tar") "$tmp/tar-files"

  # The one-line install into ~/.local that docs/releasing.md gives, run in
  # the release folder with a home of its own.
  line=$(grep -E '^mkdir -p ~/\.local && tar -xzf quillforge-' "$src/docs/releasing.md" | head -n1)
  check "docs/releasing.md gives the ~/.local line" test -n "$line"
  line=${line//quillforge-1.0.0-linux-x64/quillforge-${version}-linux-x64}
  mkdir -p "$tmp/user"
  (cd "$dist" && env -i HOME="$tmp/user" PATH=/usr/bin:/bin bash -c "$line") ||
    check "the ~/.local line runs: $line" false
  local_bin=$tmp/user/.local/bin
  check "~/.local/bin/quillforge runs" \
    test "$(NO_UPDATE_CHECK=true "$local_bin/quillforge" version 2>/dev/null)" = "$version"
  check "~/.local holds the bash script where bash-completion looks" \
    test -f "$tmp/user/.local/share/bash-completion/completions/quillforge"
  check "~/.local holds the fish script where fish looks" \
    test -f "$tmp/user/.local/share/fish/vendor_completions.d/quillforge.fish"
  page=$(env -i HOME="$tmp/user" PATH="$local_bin:/usr/bin:/bin" man -w quillforge-posts-create 2>&1 || true)
  check "man finds the page from PATH (got: $page)" \
    test "$page" = "$tmp/user/.local/share/man/man1/quillforge-posts-create.1.gz"
  ;;

zip)
  folder=quillforge-${version}-windows-x64
  unzip -Z1 "$dist/$folder.zip" | sort >"$tmp/files"
  printf '%s\n' "$folder/" "$folder/LICENSE.txt" "$folder/README.txt" "$folder/quillforge.exe" \
    "$folder/quillforge.ps1" | sort >"$tmp/want"
  check "zip files" diff -u "$tmp/want" "$tmp/files"
  unzip -q "$dist/$folder.zip" -d "$tmp/zip"
  z=$tmp/zip/$folder
  # The texts with Windows line ends, every line.
  for f in LICENSE.txt README.txt; do
    check "$f: every line ends in CR LF" test -z "$(grep -n $'[^\r]$' "$z/$f"; grep -n '^$' "$z/$f")"
  done
  check "LICENSE.txt is the licence" cmp -s <(tr -d '\r' <"$z/LICENSE.txt") "$src/LICENSE"
  tr -d '\r' <"$z/README.txt" >"$tmp/readme"
  for want in "quillforge $version for Windows" '%LOCALAPPDATA%\Programs\quillforge' \
    "[Environment]::SetEnvironmentVariable('Path', [Environment]::GetEnvironmentVariable('Path', 'User') + \";\$env:LOCALAPPDATA\\Programs\\quillforge\", 'User')" \
    'quillforge configure --api-key YOUR_KEY' 'QUILLFORGE_API_KEY' 'quillforge update' \
    '. "$env:LOCALAPPDATA\Programs\quillforge\quillforge.ps1"' 'Add-Content $PROFILE'; do
    check "README.txt says: $want" grep -qF -- "$want" "$tmp/readme"
  done
  check "README.txt is not the developers' README" test -z "$(grep -E 'scripts/test|cmake|sudo' "$tmp/readme")"
  # The completion script: the program's own, asking the quillforge.exe
  # beside it first; nothing else changed.
  NO_UPDATE_CHECK=true "$dist/cli-linux-x64" completion powershell >"$tmp/generated.ps1"
  sed -n '/^Register-ArgumentCompleter/,$p' "$z/quillforge.ps1" |
    sed "s/& \$global:QuillforgeProgram '__complete'/\& 'quillforge' '__complete'/" >"$tmp/zip-tail.ps1"
  sed -n '/^Register-ArgumentCompleter/,$p' "$tmp/generated.ps1" >"$tmp/generated-tail.ps1"
  check "quillforge.ps1 is the program's script from Register-ArgumentCompleter on" \
    diff -u "$tmp/generated-tail.ps1" "$tmp/zip-tail.ps1"
  check "quillforge.ps1 starts as the program's script" \
    test "$(sed -n '/^# PowerShell completion/,/^Register/p' "$z/quillforge.ps1")" = \
    "$(sed -n '/^# PowerShell completion/,/^Register/p' "$tmp/generated.ps1")"
  check "quillforge.ps1 asks the program beside it" \
    grep -qF "\$global:QuillforgeProgram = Join-Path \$PSScriptRoot 'quillforge.exe'" "$z/quillforge.ps1"
  check "quillforge.ps1 calls that program" \
    grep -qF "& \$global:QuillforgeProgram '__complete' @words" "$z/quillforge.ps1"
  out=$(NO_UPDATE_CHECK=true wine "$z/quillforge.exe" version 2>"$tmp/err") || true
  check "quillforge.exe runs under Wine (got: $out $(cat "$tmp/err"))" test "$out" = "$version"
  # It carries the release's endpoint: the .test name never resolves.
  wine "$z/quillforge.exe" update >/dev/null 2>"$tmp/err" || true
  check "quillforge.exe asks $url/latest-version (got: $(cat "$tmp/err"))" \
    grep -qF "\"$url/latest-version\"" "$tmp/err"
  # Its version resource (what Explorer's Details tab shows) names the
  # version the program prints.
  x86_64-w64-mingw32-windres -i "$z/quillforge.exe" -O rc >"$tmp/rc"
  IFS=. read -r major minor patch <<<"$out"
  check "FILEVERSION is $out" grep -qE "^ *FILEVERSION $major, $minor, $patch, 0\$" "$tmp/rc"
  check "PRODUCTVERSION is $out" grep -qE "^ *PRODUCTVERSION $major, $minor, $patch, 0\$" "$tmp/rc"
  check "FileVersion is $out" grep -qF "VALUE \"FileVersion\", \"$out\"" "$tmp/rc"
  check "ProductVersion is $out" grep -qF "VALUE \"ProductVersion\", \"$out\"" "$tmp/rc"
  ;;

manifests)
  # No schema can be fetched here, so every field the package managers
  # require is checked, and the zip's address and SHA-256.
  zip=quillforge-${version}-windows-x64.zip
  sha=$(sha256sum "$dist/$zip" | cut -d' ' -f1)
  scoop=$dist/quillforge.json
  check "Scoop manifest is JSON" jq -e . "$scoop" >/dev/null
  jqv() { jq -r "$1" "$scoop"; }
  check "Scoop: version" test "$(jqv .version)" = "$version"
  check "Scoop: description" test -n "$(jqv '.description // empty')"
  check "Scoop: homepage" test "$(jqv .homepage)" = "$url"
  check "Scoop: license" test "$(jqv .license)" = MIT
  check "Scoop: url" test "$(jqv .url)" = "$url/$zip"
  check "Scoop: hash" test "$(jqv .hash)" = "$sha"
  check "Scoop: extract_dir" test "$(jqv .extract_dir)" = "quillforge-${version}-windows-x64"
  check "Scoop: bin" test "$(jqv .bin)" = quillforge.exe
  check "Scoop: checkver asks the endpoint" test "$(jqv .checkver.url)" = "$url/latest-version"
  check "Scoop: checkver reads the version" test "$(jqv .checkver.jsonpath)" = '$.version'
  check "Scoop: autoupdate url" test "$(jqv .autoupdate.url)" = "$url/quillforge-\$version-windows-x64.zip"
  check "Scoop: autoupdate extract_dir" test "$(jqv .autoupdate.extract_dir)" = 'quillforge-$version-windows-x64'
  check "Scoop: autoupdate hash from SHA256SUMS" test "$(jqv .autoupdate.hash.url)" = '$baseurl/SHA256SUMS'
  check "Scoop: no field it does not know" test "$(jq -r 'keys_unsorted | join(" ")' "$scoop")" = \
    "version description homepage license url hash extract_dir bin checkver autoupdate"
  # The SHA256SUMS line Scoop's autoupdate reads.
  check "SHA256SUMS names the zip" grep -qx "$sha  $zip" "$dist/SHA256SUMS"

  # winget: three files, each a flat list of "Key: value" lines but for the
  # installer's two lists.
  id=quillforge.quillforge
  value() { sed -n "s/^ *-\{0,1\} *$2: //p" "$dist/$1" | head -n1; }
  for f in "$id.yaml version" "$id.installer.yaml installer" "$id.locale.en-US.yaml defaultLocale"; do
    read -r file type <<<"$f"
    check "$file: PackageIdentifier" test "$(value "$file" PackageIdentifier)" = "$id"
    check "$file: PackageVersion" test "$(value "$file" PackageVersion)" = "$version"
    check "$file: ManifestType" test "$(value "$file" ManifestType)" = "$type"
    check "$file: ManifestVersion" test "$(value "$file" ManifestVersion)" = 1.6.0
    check "$file: names its schema" \
      grep -qx "# yaml-language-server: \$schema=https://aka.ms/winget-manifest.$type.1.6.0.schema.json" "$dist/$file"
    check "$file: no tabs" test -z "$(grep -P '\t' "$dist/$file")"
    check "$file: only keys of its kind (got: $(grep -oE '^ *-? *[A-Za-z0-9]+:' "$dist/$file" | tr -d ' -' | tr '\n' ' '))" \
      test -z "$(grep -vE '^(#|(PackageIdentifier|PackageVersion|DefaultLocale|ManifestType|ManifestVersion|InstallerType|NestedInstallerType|NestedInstallerFiles|Installers|PackageLocale|Publisher|PackageName|License|ShortDescription|Moniker):( |$)|  - (RelativeFilePath|Architecture): |    (PortableCommandAlias|InstallerUrl|InstallerSha256): )' "$dist/$file")"
  done
  check "version: DefaultLocale" test "$(value "$id.yaml" DefaultLocale)" = en-US
  inst=$id.installer.yaml
  check "installer: a zip" test "$(value "$inst" InstallerType)" = zip
  check "installer: holding a portable program" test "$(value "$inst" NestedInstallerType)" = portable
  check "installer: the program's path in the zip" \
    test "$(value "$inst" RelativeFilePath)" = "quillforge-${version}-windows-x64\\quillforge.exe"
  check "installer: the command's name" test "$(value "$inst" PortableCommandAlias)" = quillforge
  check "installer: x64" test "$(value "$inst" Architecture)" = x64
  check "installer: the zip's address" test "$(value "$inst" InstallerUrl)" = "$url/$zip"
  check "installer: the zip's SHA-256" test "$(value "$inst" InstallerSha256)" = "${sha^^}"
  loc=$id.locale.en-US.yaml
  check "locale: PackageLocale" test "$(value "$loc" PackageLocale)" = en-US
  for key in Publisher PackageName License ShortDescription; do
    check "locale: $key" test -n "$(value "$loc" "$key")"
  done
  check "locale: License" test "$(value "$loc" License)" = MIT
  ;;

preset)
  # Configuring only, in a folder of the test's own.
  flags=(-DQUILLFORGE_BUILD_TESTS=OFF -DQUILLFORGE_BUILD_TOOLS=OFF)
  openssl pkey -in "$signing_key" -pubout -out "$tmp/release.pub.pem"
  cmake -S "$src" --preset release -B "$tmp/b" "${flags[@]}" -DQUILLFORGE_UPDATE_BASE_URL="$url" \
    -DQUILLFORGE_UPDATE_PUBLIC_KEY_FILE="$tmp/release.pub.pem" >/dev/null
  settings=$tmp/b/generated/build_settings.h
  check "the first configure takes the endpoint" grep -qF "kUpdateBaseURL[] = \"$url\";" "$settings"
  cmake -S "$src" --preset release -B "$tmp/b" >/dev/null
  check "the next cmake --preset goes back to the development endpoint" \
    grep -qF 'kUpdateBaseURL[] = "__UPDATE_BASE_URL__";' "$settings"
  check "and to no release key" test -z "$(grep -F "$(sed -n 2p "$tmp/release.pub.pem")" "$settings")"
  ;;

dpkg)
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing a package with dpkg needs root"
    exit 77
  fi
  if dpkg-query -W quillforge >/dev/null 2>&1 || [ -e /usr/bin/quillforge ]; then
    echo "skipped: quillforge is installed on this machine already; it is left alone"
    exit 77
  fi
  deb=$dist/quillforge_${version}_amd64.deb
  trap 'dpkg -r quillforge >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
  dpkg -i "$deb" >"$tmp/dpkg-out" 2>&1 || { cat "$tmp/dpkg-out" >&2; exit 1; }
  sha256sum /usr/bin/quillforge >"$tmp/sum"
  # A notice is due: a fresh cache naming another version, so nothing asks
  # the (never resolving) endpoint.
  mkdir -p "$tmp/home/.config/quillforge"
  printf '{"last_check":"%s","latest_version":"9.9.9"}' "$(date +%Y-%m-%dT%H:%M:%S%:z)" \
    >"$tmp/home/.config/quillforge/update-check.json"
  run() { env -i HOME="$tmp/home" PATH=/usr/bin:/bin "$@"; }

  status=0
  run /usr/bin/quillforge update >"$tmp/out" 2>"$tmp/err" || status=$?
  check "update refused with status 1 (got $status)" test "$status" -eq 1
  check "update names the package manager (got: $(cat "$tmp/err"))" test "$(cat "$tmp/err")" = \
    "Error: quillforge was installed by the Debian package: update it with your package manager (sudo apt install --only-upgrade quillforge)"
  check "update prints nothing else" test ! -s "$tmp/out"
  check "the program is untouched" sha256sum --quiet -c "$tmp/sum"
  check "dpkg finds its files as it put them (got: $(dpkg -V quillforge 2>&1))" test -z "$(dpkg -V quillforge 2>&1)"
  check "nothing left beside the program" test -z "$(ls /usr/bin | grep '^quillforge\.')"
  run /usr/bin/quillforge posts list >/dev/null 2>"$tmp/err" || true
  check "the notice names the package manager's command (got: $(cat "$tmp/err"))" \
    grep -qxF 'Run `sudo apt install --only-upgrade quillforge` to update.' "$tmp/err"

  # The same program from the tarball updates itself.
  tar -xzf "$dist/quillforge-${version}-linux-x64.tar.gz" -C "$tmp"
  tarball_program=$tmp/quillforge-${version}-linux-x64/bin/quillforge
  check "the tarball's program is the package's" cmp -s "$tarball_program" /usr/bin/quillforge
  run "$tarball_program" posts list >/dev/null 2>"$tmp/err" || true
  check "the tarball's notice names update (got: $(cat "$tmp/err"))" \
    grep -qxF 'Run `quillforge update` to update.' "$tmp/err"
  run "$tarball_program" update >/dev/null 2>"$tmp/err" || true
  check "the tarball's program asks the endpoint (got: $(cat "$tmp/err"))" \
    grep -qF "\"$url/latest-version\"" "$tmp/err"

  dpkg -r quillforge >/dev/null
  check "removed again" test ! -e /usr/bin/quillforge
  ;;

bump)
  # Configuring only: the builds themselves are the release test's.
  mkdir -p "$tmp/src"
  tar -C "$src" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$tmp/src" -xf -
  sed -i 's/^project(quillforge VERSION [0-9.]* /project(quillforge VERSION 7.8.9 /' "$tmp/src/CMakeLists.txt"
  check "the copy's version is changed" grep -q '^project(quillforge VERSION 7.8.9 ' "$tmp/src/CMakeLists.txt"
  flags=(-DQUILLFORGE_BUILD_TESTS=OFF -DQUILLFORGE_BUILD_TOOLS=OFF)
  cmake -S "$tmp/src" --preset release -B "$tmp/linux" "${flags[@]}" \
    -DQUILLFORGE_WINDOWS_PROGRAM="$tmp/quillforge.exe" >/dev/null
  cmake -S "$tmp/src" --preset windows -B "$tmp/windows" "${flags[@]}" >/dev/null
  check "the program's version" grep -qF 'kVersion[] = "7.8.9";' "$tmp/linux/generated/build_settings.h"
  check "the Windows program's version" grep -qF 'kVersion[] = "7.8.9";' "$tmp/windows/generated/build_settings.h"
  check "the version resource's numbers" grep -qx 'FILEVERSION 7,8,9,0' "$tmp/windows/generated/quillforge.rc"
  check "the version resource's product numbers" grep -qx 'PRODUCTVERSION 7,8,9,0' "$tmp/windows/generated/quillforge.rc"
  check "the version resource's texts" test "$(grep -cF '"7.8.9"' "$tmp/windows/generated/quillforge.rc")" -eq 2
  check "the package's version" grep -qF 'set(CPACK_PACKAGE_VERSION "7.8.9")' "$tmp/linux/CPackConfig.cmake"
  check "the tarball's name" grep -qF 'set(CPACK_PACKAGE_FILE_NAME "quillforge-7.8.9-linux-x64")' \
    "$tmp/linux/CPackConfig.cmake"
  check "the zip's name" grep -qF 'quillforge-7.8.9-windows-x64.zip' "$tmp/linux/build.ninja"
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac
finish
