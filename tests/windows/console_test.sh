#!/bin/sh
# tovi.exe on a console, under Wine: inside a pseudo-terminal Wine gives a
# program a real console, whose text reaches the terminal in the locale's
# character set (UTF-8 here). The end-to-end cases cannot show this: the
# harness hands tovi pipes.
#
#   sh tests/windows/console_test.sh BUILD_MINGW_DIR/tovi.exe
#
# Wine's environment (WINEPREFIX, a running wineserver) and a UTF-8 locale
# come from the caller, .ci/windows.
set -eu
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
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

# tovi.exe waits for a key when it is alone in its console at the end; from
# a command prompt it never is.
win_exe=$(winepath -w "$exe")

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

# alone STATUS ARGUMENTS...: runs tovi.exe as the only process of the
# terminal's console, as Explorer starts it for a double-click, a file
# dropped on it or a shortcut. It must show its usual output, then the
# prompt, and wait: the key goes in through a FIFO once the prompt shows.
alone() {
  expected_status=$1
  shift
  rm -f keys
  mkfifo keys
  timeout 120 script -q -e -c "wine '$exe' $*" /dev/null <keys >raw &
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
    fail "$*: ended without waiting for a key"
  fi
  exec 3>&-
  screen >actual
  # Its usual output, as into a pipe, then the prompt.
  {
    # shellcheck disable=SC2068  # the arguments, one word each
    wine "$exe" $@ </dev/null | tr -d '\r' || true
    echo "Press any key to close this window."
  } >expected
  cmp -s expected actual || fail "alone with '$*' printed:
$(cat actual)"
}

echo "== alone in its console with no arguments, it waits for a key"
alone 255
echo "== alone in its console with a file given, it waits for a key"
alone 0 order.txt all

echo "== from a command prompt it does not wait"
on_console "wine cmd /c '$win_exe'" >actual || true
grep -q 'No input file provided' actual || fail "from cmd printed: $(cat actual)"
! grep -q 'Press any key' actual || fail "waited for a key when started by cmd"
on_console "wine cmd /c '$win_exe' text.txt" >actual || true
grep -q 'no task provided' actual || fail "with a file printed: $(cat actual)"
! grep -q 'Press any key' actual || fail "waited for a key with a file given"

[ $failed -eq 0 ] && echo "console: all checks passed"
exit $failed
