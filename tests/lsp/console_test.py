#!/usr/bin/env python3
"""tovi-lsp started by hand: with a terminal as its standard input it says
once, on standard error, what it is and how an editor starts it, then
serves as usual; with a pipe, as an editor starts it, it says nothing.

    tests/lsp/console_test.py --server build/tovi-lsp

POSIX only (a pseudo-terminal); tests/windows/console_test.sh shows the
same of tovi-lsp.exe on a console. Standard library only.
"""
import argparse
import json
import os
import pty
import select
import subprocess
import sys
import tempfile
import time
import tty

NOTICE = b'tovi-lsp: this is the language server for tovi task files'


def frame(message):
    body = json.dumps(message).encode('utf-8')
    return b'Content-Length: %d\r\n\r\n' % len(body) + body


SESSION = (frame({'jsonrpc': '2.0', 'id': 1, 'method': 'initialize',
                  'params': {'processId': None, 'rootUri': None,
                             'capabilities': {}}}) +
           frame({'jsonrpc': '2.0', 'method': 'initialized', 'params': {}}) +
           frame({'jsonrpc': '2.0', 'id': 2, 'method': 'shutdown'}) +
           frame({'jsonrpc': '2.0', 'method': 'exit'}))


def run(server, on_terminal):
    """Runs a whole session with the server and returns its status, what it
    wrote on standard output and on standard error."""
    errors = tempfile.TemporaryFile()
    if on_terminal:
        # A raw terminal passes the protocol's bytes as they are (a cooked
        # one would turn each CR into a LF).
        leader, follower = pty.openpty()
        tty.setraw(follower)
        process = subprocess.Popen([server], stdin=follower,
                                   stdout=subprocess.PIPE, stderr=errors)
        os.close(follower)
        os.write(leader, SESSION)
    else:
        process = subprocess.Popen([server], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=errors)
        process.stdin.write(SESSION)
        process.stdin.close()
    # The server reads a terminal to its end only when it is told to exit.
    output = b''
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 1)
        if ready:
            got = os.read(process.stdout.fileno(), 65536)
            if not got:
                break
            output += got
    status = process.wait(timeout=60)
    if on_terminal:
        os.close(leader)
    errors.seek(0)
    return status, output, errors.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--server', required=True)
    server = parser.parse_args().server
    failures = []

    status, output, errors = run(server, on_terminal=True)
    if errors.count(NOTICE) != 1:
        failures.append('on a terminal, standard error held the notice %d '
                        'times: %r' % (errors.count(NOTICE), errors))
    for words in (b'an\neditor starts', b'start the command tovi-lsp',
                  b'tovi-lsp(1)', b'Ctrl-C ends it'):
        if words not in errors:
            failures.append('on a terminal, the notice lacks %r: %r' %
                            (words, errors))
    # It served: the answers to initialize and shutdown, then exit 0.
    for answer in (b'"id":1', b'"capabilities"', b'"id":2'):
        if answer not in output:
            failures.append('on a terminal, no %r in the output: %r' %
                            (answer, output[:300]))
    if status != 0:
        failures.append('on a terminal, status %d after shutdown and exit' %
                        status)

    status, output, errors = run(server, on_terminal=False)
    if NOTICE in errors:
        failures.append('over a pipe, standard error held the notice: %r' %
                        errors)
    if b'"id":2' not in output or status != 0:
        failures.append('over a pipe, status %d, output %r' %
                        (status, output[:300]))

    for failure in failures:
        print('FAIL lsp console: ' + failure)
    if failures:
        return 1
    print('lsp console: the notice on a terminal only, and both sessions '
          'served')
    return 0


if __name__ == '__main__':
    sys.exit(main())
