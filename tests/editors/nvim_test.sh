#!/bin/sh
# Neovim with editors/nvim, headless. Without TOVI_LSP, the plugin alone
# (nvim_plugin.lua): file type detection, and no server to start. With it,
# Neovim's own LSP client against that server (nvim_lsp.lua), in a copy of
# tests/editors/lsp; CTest passes the tovi-lsp beside the tovi it tests.
# Exits 77, skipped, without Neovim, or without a server at TOVI_LSP.
#
#   sh tests/editors/nvim_test.sh NVIM TOVI [TOVI_LSP]
set -eu
[ $# -eq 2 ] || [ $# -eq 3 ] || {
  echo "usage: nvim_test.sh NVIM TOVI [TOVI_LSP]" >&2
  exit 2
}
here=$(cd "$(dirname "$0")" && pwd)
TOVI_ROOT=$(cd "$here/../.." && pwd)
nvim=$1
if ! command -v "$nvim" >/dev/null 2>&1; then
  echo "nvim_test: no $nvim: skipped"
  exit 77
fi
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
TOVI=$(absolute "$2")
TOVI_LSP=""
if [ $# -eq 3 ]; then
  if [ ! -x "$3" ]; then
    echo "nvim_test: no language server at $3: skipped"
    exit 77
  fi
  TOVI_LSP=$(absolute "$3")
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/work"
if [ -n "$TOVI_LSP" ]; then
  cp "$here"/lsp/*.tovi "$scratch/work/"
  TOVI_TEST_SCRIPT=$here/nvim_lsp.lua
  TOVI_TEST_RUNTIME=$TOVI_ROOT/editors/vim,$TOVI_ROOT/editors/nvim
else
  mkdir "$scratch/work/bin" "$scratch/work/empty"
  printf '#!/bin/sh\nexec cat >/dev/null\n' >"$scratch/work/bin/tovi-lsp"
  chmod +x "$scratch/work/bin/tovi-lsp"
  TOVI_TEST_SCRIPT=$here/nvim_plugin.lua
  # Detection is editors/nvim's own.
  TOVI_TEST_RUNTIME=$TOVI_ROOT/editors/nvim
fi
TOVI_TEST_LOG=$scratch/log
: >"$TOVI_TEST_LOG"
export TOVI TOVI_LSP TOVI_TEST_LOG TOVI_TEST_SCRIPT TOVI_TEST_RUNTIME

status=0
(cd "$scratch/work" && "$nvim" --headless -u NONE -i NONE -n \
  --cmd 'let &runtimepath = $TOVI_TEST_RUNTIME . "," . &runtimepath' \
  -c 'execute "luafile" fnameescape($TOVI_TEST_SCRIPT)' </dev/null) ||
  status=1
cat "$TOVI_TEST_LOG"
exit $status
