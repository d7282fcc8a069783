#!/bin/sh
# What a newcomer gets in Vim after `cmake --install BUILD --prefix
# /usr/local`, the README's way: the Vim files go to
# PREFIX/share/vim/vimfiles, which Debian's Vim does not read, and the lines
# that the README gives for ~/.vimrc make a .tovi file open as the tovi
# file type, highlighted and indented as the file is. Vim starts as a user
# starts it (the system's vimrc, then ~/.vimrc), in a scratch HOME, with the
# install in a scratch prefix that stands for /usr/local. Exits 77, skipped,
# without Vim.
#
#   sh tests/editors/vim_install_test.sh VIM BUILD_DIR
set -eu
vim=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v "$vim" >/dev/null 2>&1; then
  echo "vim install: no $vim: skipped"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
  printf 'FAIL vim install: %s\n' "$*"
  failed=1
}

prefix=$scratch/usr/local
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || {
  cat "$scratch/install.log"
  exit 1
}
[ -f "$prefix/share/vim/vimfiles/ftdetect/tovi.vim" ] ||
  fail "no ftdetect/tovi.vim in $prefix/share/vim/vimfiles"
grep -q 'Vim reads' "$scratch/install.log" ||
  fail "the install says nothing of ~/.vimrc: $(cat "$scratch/install.log")"

# The README's lines for ~/.vimrc: the block that opens with the comment
# below, to its closing fence, for this prefix.
awk '
  /^" tovi.s Vim files, where cmake --install put them/ { taking = 1 }
  taking && /^```/ { exit }
  taking { print }
' "$source_dir/README.md" | sed "s|/usr/local|$prefix|g" >"$scratch/vimrc"
grep -q runtimepath "$scratch/vimrc" ||
  fail "no lines for ~/.vimrc found in README.md: $(cat "$scratch/vimrc")"

printf 'task build\n  print a\n' >"$scratch/two.tovi"
# opened VIMRC: what Vim says of two.tovi, opened with VIMRC as ~/.vimrc
# (none when it is empty): the file type, the syntax, the highlight group
# of "task", 'expandtab' and 'shiftwidth'.
opened() {
  rm -rf "${scratch:?}/home"
  mkdir "$scratch/home"
  [ -z "$1" ] || cp "$1" "$scratch/home/.vimrc"
  (cd "$scratch" && HOME=$scratch/home timeout 60 "$vim" --not-a-term -N -n \
    -i NONE -c 'redir! > said' \
    -c 'echo &ft get(b:, "current_syntax", "-") synIDattr(synID(1, 1, 1), "name") &et &sw' \
    -c 'redir END' -c 'qa!' two.tovi </dev/null >/dev/null 2>&1) || true
  sed '/^$/d' "$scratch/said" 2>/dev/null
}

echo "== without the README's lines, Vim does not read the prefix"
said=$(opened "")
case $said in
  tovi*) fail "a .tovi file is of type tovi without ~/.vimrc: $said" ;;
esac
echo "== with them: the file type, its highlighting and indentation"
said=$(opened "$scratch/vimrc")
[ "$said" = "tovi tovi toviTask 1 2" ] ||
  fail "with the README's ~/.vimrc, Vim said '$said'," \
    "expected 'tovi tovi toviTask 1 2'"

[ $failed -eq 0 ] && echo "vim install: all checks passed"
exit $failed
