#!/bin/sh
# The Vim runtime files of editors/vim, in Vim without a terminal: the syntax
# on the annotated samples (vim_syntax.vim), the compiler's errorformat and
# :make (vim_compiler.vim), the indent file and the include settings
# (vim_indent.vim). Exits 77, skipped, without Vim.
#
#   sh tests/editors/vim_test.sh [VIM [TOVI]]   (default: vim; nvim runs them
#                                               too)
#
# :make runs TOVI --check when it is given, else a stand-in that reports
# what tovi would.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
TOVI_ROOT=$(cd "$here/../.." && pwd)
vim=${1:-vim}
if ! command -v "$vim" >/dev/null 2>&1; then
  echo "vim_test: no $vim: skipped"
  exit 77
fi

TOVI_TEST_DIR=$(mktemp -d)
trap 'rm -rf "$TOVI_TEST_DIR"' EXIT
TOVI_TEST_LOG=$TOVI_TEST_DIR/log
export TOVI_ROOT TOVI_TEST_DIR TOVI_TEST_LOG

# What :make runs: tovi, or a stand-in that reports tovi's warning on the
# file it is given, and only when that file comes as the one argument after
# --check.
mkdir "$TOVI_TEST_DIR/bin"
if [ $# -ge 2 ]; then
  ln -s "$(cd "$(dirname "$2")" && pwd)/$(basename "$2")" \
    "$TOVI_TEST_DIR/bin/tovi"
else
  cat >"$TOVI_TEST_DIR/bin/tovi" <<'EOF'
#!/bin/sh
[ $# -eq 2 ] && [ "$1" = --check ] && [ -f "$2" ] &&
  printf "%s:2: warning: 'make x' is none of print, call, cmd and exit: it is skipped when task 't' runs [no-command]\n" "$2"
EOF
  chmod +x "$TOVI_TEST_DIR/bin/tovi"
fi
printf 'task t\n    make x\n' >"$TOVI_TEST_DIR/my tasks.tovi"

status=0
for script in vim_syntax.vim vim_compiler.vim vim_indent.vim; do
  # Relative names in the report stay relative to where Vim runs.
  (cd "$TOVI_TEST_DIR" && PATH="$TOVI_TEST_DIR/bin:$PATH" \
    "$vim" -N -u NONE -i NONE -n -es -S "$here/$script" </dev/null) ||
    status=1
done
cat "$TOVI_TEST_LOG"
exit $status
