#!/bin/sh
# tovi.exe's version information, read back from the built program: what
# Properties > Details shows. The version must be project()'s, the copyright
# LICENSE's.
#
#   sh tests/windows/version_test.sh BUILD_MINGW_DIR
set -eu
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
failed=0
fail() {
  printf 'FAIL version: %s\n' "$*"
  failed=1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
copyright=$(grep -m1 '^Copyright ' "$source_dir/LICENSE")

# windres reads the resource section of a program back as resource script.
resources=$(x86_64-w64-mingw32-windres -i "$build/tovi.exe" -O rc) ||
  fail "cannot read the resources of $build/tovi.exe"
value() {
  printf '%s\n' "$resources" |
    sed -n "s/^ *VALUE \"$1\", \"\\(.*\\)\"\$/\\1/p"
}
check() {
  actual=$(value "$1")
  [ "$actual" = "$2" ] || fail "$1 is '$actual', expected '$2'"
}
check ProductName tovi
check OriginalFilename tovi.exe
check FileVersion "$version"
check ProductVersion "$version"
check LegalCopyright "$copyright"
[ -n "$(value FileDescription)" ] || fail "no FileDescription"

# The numeric version, which Windows compares: 1.2 is 1, 2, 0, 0.
quad=$(printf '%s.0.0.0' "$version" | cut -d. -f1-4 | tr . ,)
numbers=$(printf '%s\n' "$resources" | sed -n 's/^ *FILEVERSION //p' | tr -d ' ')
[ "$numbers" = "$quad" ] || fail "FILEVERSION is '$numbers', expected '$quad'"

# The manifest that makes UTF-8 the program's code page is there too.
printf '%s\n' "$resources" | grep -q 'activeCodePage.*>UTF-8<' ||
  fail "no manifest with the UTF-8 code page"

[ $failed -eq 0 ] && echo "version: $version, all checks passed"
exit $failed
