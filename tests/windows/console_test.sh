#!/bin/sh
# tovi.exe on a console, under Wine: inside a pseudo-terminal Wine gives a
# program a real console, whose text reaches the terminal in the locale's
# character set (UTF-8 here). The end-to-end cases cannot show this: the
# harness hands tovi pipes.
#
#   sh tests/windows/console_test.sh BUILD_MINGW_DIR/tovi.exe
#
# Wine's environment (WINEPREFIX, a running wineserver) and a UTF-8 locale
# come from the caller, .ci/windows, and so does mingw-w64, which builds
# launcher.c beside this script.
set -eu
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
failed=0
fail() {
  printf 'FAIL console: %s\n' "$*"
  failed=1
}

# Runs a command line in a pseudo-terminal; what the terminal shows, without
# Wine's cursor and title sequences and without CRs, goes to standard output,
# and its status is the command's.
on_console() {
  status=0
  timeout 120 script -q -e -c "$1" /dev/null </dev/null >raw || status=$?
  screen
  return $status
}
screen() {
  sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1b\][^\x07]*\x07//g' raw | tr -d '\r'
}

win_exe=$(winepath -w "$exe")
# The same launcher as explorer.exe, the parent that tovi.exe waits for a
# key under, and as launcher.exe, any other: each starts tovi.exe alone in
# the console.
x86_64-w64-mingw32-gcc -O2 -o explorer.exe "$here/launcher.c"
cp explorer.exe launcher.exe

echo "== text on a console arrives as UTF-8, bytes that are not UTF-8 as U+FFFD"
printf 'task all\n    print Grüße Ж\n    print bad \377\303 end\n' >text.txt
printf 'Grüße Ж\nbad \357\277\275\357\277\275 end\n' >expected
on_console "wine cmd /c '$win_exe' text.txt all" >actual || fail "status $?"
cmp -s expected actual || fail "text.txt printed:
$(od -c actual)"

echo "== tovi's text and a command's output keep their order"
printf 'task all\n    print one\n    cmd echo two\n    print three\n' >order.txt
printf 'one\n[CMD] echo two\ntwo\nthree\n' >expected
on_console "wine cmd /c '$win_exe' order.txt all" >actual || fail "status $?"
cmp -s expected actual || fail "order.txt printed:
$(od -c actual)"

echo "== text of more than 4 KiB keeps its characters whole"
# 120 lines of 42 bytes, each an 'a' and 20 two-byte characters: the 4096th
# byte of the output is the first of a character. (A task holds 64 lines.)
awk 'BEGIN {
  print "task all\n    call half\n    call half\ntask half"
  for (i = 1; i <= 60; i++) {
    line = "a"
    for (k = 0; k < 20; k++) line = line "é"
    print "    print " line
  }
}' >long.txt
awk 'BEGIN { for (i = 1; i <= 120; i++) print "aéééééééééééééééééééé" }' \
  >expected
on_console "wine cmd /c '$win_exe' long.txt all" >actual || fail "status $?"
! grep -q "$(printf '\357\277\275')" actual || fail "long.txt printed U+FFFD"
cmp -s expected actual || fail "long.txt printed:
$(diff expected actual | head -5)"

# waits STATUS LAUNCHER ARGUMENTS...: runs tovi.exe through LAUNCHER, a
# program in the scratch folder, as the only process of the terminal's
# console. It must show its usual output, then the prompt, and wait: the key
# goes in through a FIFO once the prompt shows.
waits() {
  expected_status=$1
  launcher=$2
  shift 2
  rm -f keys
  mkfifo keys
  timeout 120 script -q -e -c "wine $launcher '$win_exe' $*" /dev/null \
    <keys >raw &
  pid=$!
  exec 3>keys
  tries=0
  until grep -q 'Press any key' raw 2>/dev/null || [ $tries -ge 240 ]; do
    sleep 0.5
    tries=$((tries + 1))
  done
  # Without the wait the process would be gone well before this.
  sleep 2
  if kill -0 $pid 2>/dev/null; then
    printf x >&3
    status=0
    wait $pid || status=$?
    [ $status -eq "$expected_status" ] ||
      fail "$*: status $status after the key, expected $expected_status"
  else
    fail "$launcher $*: ended without waiting for a key"
  fi
  exec 3>&-
  screen >actual
  # Its usual output, as into a pipe, then what it is, where the guide is
  # (tovi.exe's folder), and the prompt.
  {
    usual "$@"
    echo "tovi is a command-line program. In a Command Prompt: tovi FILE TASK"
    printf 'The guide is README.txt, in %s.\n' "$(winepath -w "$(dirname "$exe")")"
    echo "Press any key to close this window."
  } >expected
  cmp -s expected actual || fail "$launcher with '$*' printed:
$(cat actual)"
}
# usual ARGUMENTS...: what tovi.exe prints into a pipe.
usual() {
  # shellcheck disable=SC2068  # the arguments, one word each
  wine "$exe" $@ </dev/null | tr -d '\r' || true
}
# never_waits LAUNCH ARGUMENTS...: runs tovi.exe alone in the terminal's
# console, started by LAUNCH: it must end by itself, with its usual output
# and no prompt.
never_waits() {
  launch=$1
  shift
  on_console "$launch '$win_exe' $*" >actual || true
  usual "$@" >expected
  cmp -s expected actual || fail "$launch with '$*' printed:
$(cat actual)"
}

echo "== started by Explorer, alone in its console, it waits for a key"
waits 255 explorer.exe
waits 0 explorer.exe order.txt all

echo "== alone in its console, started by anything else, it does not wait"
# A pseudo-console made for it, as a VS Code task or a launcher makes one,
# and a program that leaves the console to it.
never_waits wine
never_waits wine order.txt all
never_waits "wine launcher.exe"
never_waits "wine launcher.exe" order.txt all

echo "== from a command prompt it does not wait"
on_console "wine cmd /c '$win_exe'" >actual || true
grep -q 'No input file provided' actual || fail "from cmd printed: $(cat actual)"
! grep -q 'Press any key' actual || fail "waited for a key when started by cmd"
on_console "wine cmd /c '$win_exe' text.txt" >actual || true
grep -q 'no task provided' actual || fail "with a file printed: $(cat actual)"
! grep -q 'Press any key' actual || fail "waited for a key with a file given"

echo "== tovi-lsp.exe on a console says once what it is, and waits"
lsp=$(dirname "$exe")/tovi-lsp.exe
rm -f keys
mkfifo keys
# (script says on standard error that it was ended, as it is below.)
timeout 120 script -q -e -c "wine '$(winepath -w "$lsp")'" /dev/null \
  <keys >raw 2>/dev/null &
pid=$!
exec 3>keys
tries=0
until grep -q 'Ctrl-C ends it' raw 2>/dev/null || [ $tries -ge 240 ]; do
  sleep 0.5
  tries=$((tries + 1))
done
sleep 1
kill -0 $pid 2>/dev/null || fail "tovi-lsp.exe on a console ended by itself"
screen >actual
[ "$(grep -c 'tovi-lsp: this is the language server' actual)" -eq 1 ] ||
  fail "tovi-lsp.exe on a console printed:
$(cat actual)"
grep -q 'tovi-lsp.html, beside tovi-lsp.exe' actual ||
  fail "tovi-lsp.exe on a console names no manual: $(cat actual)"
kill $pid 2>/dev/null || true
exec 3>&-
wait $pid 2>/dev/null || true
# Started as an editor starts it, with no console, it says nothing.
wine "$lsp" </dev/null >/dev/null 2>errors || true
! grep -q 'tovi-lsp: this is' errors ||
  fail "tovi-lsp.exe without a console said: $(cat errors)"

[ $failed -eq 0 ] && echo "console: all checks passed"
exit $failed
