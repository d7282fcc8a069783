#!/bin/sh
# The installer, under Wine: makes the .zip of BUILD_MINGW_DIR (cpack) and
# the installer from it with packaging/msi/build-msi, installs it into a
# fresh Wine prefix, checks the installed files against the .zip's, runs
# tovi by its bare name from a fresh cmd, installs a rebuild of the same
# version, then a newer version, each of which must replace the one
# installed, and an older one, which must be refused, and checks its entry
# among the installed programs and its Start-menu folder; then uninstalls
# it and checks that the program, its PATH entry and the folder are gone. Last, a tree configured without
# mandoc must make no .zip, and build-msi must refuse a .zip without the
# manual; each says why.
#
#   sh tests/windows/msi_test.sh BUILD_MINGW_DIR
#
# WINEDEBUG and the locale come from the caller, .ci/windows; the prefix is
# BUILD_MINGW_DIR/wine-msi, made anew for each run.
set -eu
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
  printf 'FAIL msi: %s\n' "$*"
  failed=1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# The build renders the manual (tovi.html) with mandoc, found when the tree
# is configured: a tree configured without it is configured again once it
# is there.
if ! command -v mandoc >/dev/null 2>&1; then
  sh "$source_dir/.ci/apt-install" --no-install-recommends mandoc
  cmake "$build" >/dev/null
fi
cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$scratch/cpack" \
  >"$scratch/cpack.log" || {
  cat "$scratch/cpack.log"
  exit 1
}
zip=$scratch/cpack/tovi-$version-windows-x86_64.zip
mkdir "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$zip")
sh "$source_dir/packaging/msi/build-msi" "$zip" "$scratch/tovi.msi"
sh "$source_dir/packaging/msi/build-msi" "$zip" "$scratch/rebuild.msi"
# A newer version: the same files under a higher version, which build-msi
# reads from the .zip's name.
newer=$((${version%%.*} + 1)).0
cp "$zip" "$scratch/tovi-$newer-windows-x86_64.zip"
sh "$source_dir/packaging/msi/build-msi" \
  "$scratch/tovi-$newer-windows-x86_64.zip" "$scratch/newer.msi"

property() {
  msiinfo export "$1" Property | tr -d '\r' | sed -n "s/^$2\t//p"
}

echo "== the package's version is the project's"
product_version=$(property "$scratch/tovi.msi" ProductVersion)
[ "$product_version" = "$version" ] ||
  fail "ProductVersion is '$product_version', expected '$version'"
# A rebuild is another product of the same version: that is the case that
# must replace the one installed.
[ "$(property "$scratch/tovi.msi" ProductCode)" != \
  "$(property "$scratch/rebuild.msi" ProductCode)" ] ||
  fail "two builds have the same ProductCode"

# Wine's installer takes the value out of PATH on uninstall whether the
# package asks for it or not: that the package asks ('-'), for the system's
# PATH ('*'), appending ("[~];"), is read from its Environment table.
entry=$(msiinfo export "$scratch/tovi.msi" Environment | grep '^PATH' |
  tr -d '\r')
[ "$entry" = "$(printf 'PATH\t=-*PATH\t[~];[INSTALLDIR]\tProgram')" ] ||
  fail "the package's PATH entry is '$entry'"

# A prefix of its own, so that what the installer leaves behind (see below)
# never reaches the next run. Its services are started before anything
# whose output is read, as in .ci/windows, so that they hold no pipe open.
WINEPREFIX=$build/wine-msi
# Nor do the Start-menu shortcuts reach the desktop of the machine: Wine
# would make a menu entry of each in the user's home.
WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
export WINEPREFIX WINEDLLOVERRIDES
rm -rf "$WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p
trap 'wineserver -k || true; rm -rf "$scratch" "$WINEPREFIX"' EXIT
wineboot </dev/null >/dev/null 2>&1

folder="$WINEPREFIX/drive_c/Program Files/tovi"
# Wine's cmd ends with 0 when it finds no such program: a run is told by
# what it prints. Each `wine cmd` is a fresh process, which reads the
# system's environment as the installer left it.
run_tovi() {
  wine cmd /c tovi --version </dev/null 2>&1 | tr -d '\r'
}
no_tovi() {
  case $(run_tovi) in
    *"tovi v"*) fail "tovi runs $1" ;;
  esac
}
system_path() {
  wine cmd /c 'echo %PATH%' </dev/null | tr -d '\r'
}
registry_path() {
  wine reg query \
    'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
    /v PATH </dev/null | tr -d '\r' | sed -n 's/^ *PATH *REG_EXPAND_SZ *//p'
}
# Wine's installer leaves the ';' it added before the folder behind on
# uninstall (and Wine's cmd then stops its search of PATH at that empty
# entry, so that after an upgrade tovi is no longer found by its bare name
# there): PATH values are compared without their empty entries.
path_entries() {
  printf '%s' "$1" | tr ';' '\n' | grep -v '^$' | tr '\n' ';'
}
# The product codes of the installed programs named tovi, as Windows lists
# them (Settings, Apps).
installed() {
  wine uninstaller --list </dev/null | tr -d '\r' |
    sed -n 's/^\([^|]*\)|||tovi$/\1/p'
}
# install_msi MSI: installs it, which must replace whatever tovi was installed,
# and checks that it is the one tovi installed, with the .zip's files and
# its folder once on PATH.
install_msi() {
  wine msiexec /i "$(winepath -w "$scratch/$1")" /qn </dev/null ||
    fail "msiexec /i $1: status $?"
  code=$(property "$scratch/$1" ProductCode)
  [ "$(installed)" = "$code" ] ||
    fail "after $1, the installed programs named tovi are:" \
      "$(installed | tr '\n' ' ')(expected $code only)"
  # The .zip's files, byte for byte: tovi.exe stripped, the guide, the
  # manuals, the licence under one name, the examples.
  for file in tovi.exe tovi-lsp.exe README.txt LICENSE.txt tovi.html \
    tovi-lsp.html examples/hello.tovi examples/release.tovi \
    examples/dist.tovi; do
    [ -f "$scratch/zip/$file" ] || fail "the .zip holds no $file"
    [ -f "$folder/$file" ] || fail "$1 installed no $file"
  done
  diff -r "$scratch/zip" "$folder" >&2 ||
    fail "$1 installed other files than the .zip holds"
  [ "$(path_entries "$(registry_path)")" = \
    "$(path_entries "$before")C:\\Program Files\\tovi\\;" ] ||
    fail "the system PATH after $1: $(registry_path)"
}

echo "== before: no tovi on PATH"
before=$(registry_path)
no_tovi "before the install"

echo "== install: the .zip's files, tovi runs by its bare name"
install_msi tovi.msi
case $(system_path) in
  *'C:\Program Files\tovi\') ;;
  *) fail "PATH after the install: $(system_path)" ;;
esac
[ "$(run_tovi)" = "tovi v$version" ] ||
  fail "tovi --version printed: $(run_tovi)"

echo "== a rebuild of the same version, then a newer one, replace it"
install_msi rebuild.msi
install_msi newer.msi

echo "== its entry among the installed programs"
# uninstall_value NAME: a value of the entry, as the registry shows it.
uninstall_value() {
  wine reg query \
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code" \
    /v "$1" </dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
code=$(property "$scratch/newer.msi" ProductCode)
[ "$(uninstall_value InstallLocation)" = 'C:\Program Files\tovi\' ] ||
  fail "the entry's InstallLocation is '$(uninstall_value InstallLocation)'"
[ "$(uninstall_value NoModify)" = 0x1 ] || fail "the entry offers Modify"
# In KiB, the files of the .zip (Windows works it out itself, and writes it
# as EstimatedSize; Wine does not).
kib=$(((($(find "$scratch/zip" -type f -exec cat {} + | wc -c) + 1023) / 1024)))
[ "$(uninstall_value Size)" = "$kib" ] ||
  fail "the entry's Size is '$(uninstall_value Size)', expected $kib"
# The icon: tovi.exe's own, kept by the installer for the entry.
icon=$(wine reg query 'HKLM\Software\Classes\Installer\Products' /s /v \
  ProductIcon </dev/null | tr -d '\r' |
  sed -n 's/^ *ProductIcon *REG_SZ *//p')
case $icon in
  *"$code"*) cmp -s "$(winepath -u "$icon")" "$source_dir/windows/tovi.ico" ||
    fail "the entry's icon $icon is not windows/tovi.ico" ;;
  *) fail "the entry has no icon: '$icon'" ;;
esac

# Where a list of installed programs reads the icon from the entry itself
# (Wine's does): tovi.exe's, whose first icon is tovi.ico (version_test.sh).
[ "$(uninstall_value DisplayIcon)" = 'C:\Program Files\tovi\tovi.exe,0' ] ||
  fail "the entry's DisplayIcon is '$(uninstall_value DisplayIcon)'"

echo "== the Start menu: the guide and the manuals"
# The folder of all users; Wine's installer puts it in the installing
# user's.
menu() {
  for programs in "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" \
    "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs; do
    [ ! -d "$programs/tovi" ] || printf '%s\n' "$programs/tovi"
  done
}
if [ -z "$(menu)" ]; then
  fail "no Start-menu folder tovi"
else
  for shortcut in "tovi guide:README.txt" "tovi manual:tovi.html" \
    "tovi-lsp manual:tovi-lsp.html"; do
    link="$(menu)/${shortcut%%:*}.lnk"
    # A shell link holds its target's path as text.
    if [ ! -f "$link" ]; then
      fail "no shortcut ${shortcut%%:*} in the Start menu"
    elif ! strings -a "$link" |
      grep -qxF "C:\\Program Files\\tovi\\${shortcut#*:}"; then
      fail "the shortcut ${shortcut%%:*} opens no ${shortcut#*:}:" \
        "$(strings -a "$link" | tr '\n' ' ')"
    fi
  done
fi

echo "== an older one is refused"
if wine msiexec /i "$(winepath -w "$scratch/rebuild.msi")" /qn </dev/null; then
  fail "msiexec /i of an older version over $newer succeeded"
fi
[ "$(installed)" = "$(property "$scratch/newer.msi" ProductCode)" ] ||
  fail "after the older one, the installed programs named tovi are:" \
    "$(installed | tr '\n' ' ')"

echo "== uninstall: the program and its PATH entry are gone"
wine msiexec /x "$(winepath -w "$scratch/newer.msi")" /qn </dev/null ||
  fail "msiexec /x: status $?"
[ ! -e "$folder" ] || fail "Program Files\\tovi is still there"
[ -z "$(installed)" ] || fail "tovi is still among the installed programs"
[ -z "$(menu)" ] || fail "the Start-menu folder is still there: $(menu)"
no_tovi "after the uninstall"
after=$(registry_path)
[ "$(path_entries "$after")" = "$(path_entries "$before")" ] ||
  fail "the system PATH was '$before' and is now '$after'"

echo "== no .zip without the manual"
cmake -S "$source_dir" -B "$scratch/nomandoc" -DTOVI_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw-w64.cmake" \
  -DTOVI_MANDOC= >/dev/null
if (cd "$scratch/nomandoc" && cpack -G ZIP) >"$scratch/nomandoc.log" 2>&1; then
  fail "cpack made a .zip in a tree configured without mandoc"
fi
grep -q 'No tovi.html, the manual' "$scratch/nomandoc.log" ||
  fail "cpack, configured without mandoc, said: $(cat "$scratch/nomandoc.log")"

echo "== build-msi says what a .zip lacks"
mkdir "$scratch/nomanual"
(cd "$scratch/zip" && cmake -E tar cf "$scratch/nomanual/tovi-$version-windows-x86_64.zip" \
  --format=zip LICENSE.txt README.txt tovi.exe tovi-lsp.exe examples)
if sh "$source_dir/packaging/msi/build-msi" \
  "$scratch/nomanual/tovi-$version-windows-x86_64.zip" "$scratch/nomanual.msi" \
  2>"$scratch/nomanual.err"; then
  fail "build-msi made an installer of a .zip without tovi.html"
fi
grep -q 'lacks.* tovi.html.*mandoc' "$scratch/nomanual.err" ||
  fail "build-msi, given no tovi.html, said: $(cat "$scratch/nomanual.err")"

[ $failed -eq 0 ] && echo "msi: all checks passed"
exit $failed
