#!/bin/sh
# The installer, under Wine: builds tovi.msi with packaging/msi/build-msi,
# installs it into a fresh Wine prefix, runs tovi by its bare name from a
# fresh cmd, uninstalls it and checks that the program and its PATH entry
# are gone.
#
#   sh tests/windows/msi_test.sh BUILD_MINGW_DIR
#
# WINEDEBUG and the locale come from the caller, .ci/windows; the prefix is
# BUILD_MINGW_DIR/wine-msi, made anew for each run.
set -eu
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
failed=0
fail() {
  printf 'FAIL msi: %s\n' "$*"
  failed=1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
sh "$source_dir/packaging/msi/build-msi" "$build" "$scratch/tovi.msi"

echo "== the package's version is the project's"
product_version=$(msiinfo export "$scratch/tovi.msi" Property |
  sed -n 's/^ProductVersion\t//p' | tr -d '\r')
[ "$product_version" = "$version" ] ||
  fail "ProductVersion is '$product_version', expected '$version'"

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
export WINEPREFIX
rm -rf "$WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p
trap 'wineserver -k || true; rm -rf "$scratch" "$WINEPREFIX"' EXIT
wineboot </dev/null >/dev/null 2>&1

msi=$(winepath -w "$scratch/tovi.msi")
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

echo "== before: no tovi on PATH"
before=$(registry_path)
no_tovi "before the install"

echo "== install: tovi runs by its bare name"
wine msiexec /i "$msi" /qn </dev/null || fail "msiexec /i: status $?"
for file in tovi.exe README.md LICENSE.txt; do
  [ -f "$folder/$file" ] || fail "no $file in Program Files\\tovi"
done
case $(system_path) in
  *'C:\Program Files\tovi\') ;;
  *) fail "PATH after the install: $(system_path)" ;;
esac
[ "$(run_tovi)" = "tovi v$version" ] ||
  fail "tovi --version printed: $(run_tovi)"

echo "== uninstall: the program and its PATH entry are gone"
wine msiexec /x "$msi" /qn </dev/null || fail "msiexec /x: status $?"
[ ! -e "$folder" ] || fail "Program Files\\tovi is still there"
no_tovi "after the uninstall"
# Wine's installer leaves the ';' it added before the folder behind (and
# Wine's cmd then stops its search of PATH at that empty entry); the value
# is otherwise what it was.
after=$(registry_path)
[ "$(printf '%s' "$after" | sed 's/;$//')" = "$before" ] ||
  fail "the system PATH was '$before' and is now '$after'"

[ $failed -eq 0 ] && echo "msi: all checks passed"
exit $failed
