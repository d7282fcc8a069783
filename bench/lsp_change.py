#!/usr/bin/env python3
"""bench/lsp_change.py: how long tovi-lsp takes to say what a change does.

    bench/lsp_change.py SERVER FILE [CHANGES]

Opens FILE (a task file, as an editor's buffer) in a session with SERVER,
then types CHANGES (default 20) one-character edits into its last line,
each a didChange, and times each from the message sent to the diagnostics
received. Prints one line: the lines of the buffer, the median and the
largest time in milliseconds, and the server's peak memory in KiB (Linux's
VmHWM). Standard library only; the session is tests/lsp/session_test.py's.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                '..', 'tests', 'lsp'))
import session_test  # noqa: E402


def peak_kib(pid):
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            if line.startswith('VmHWM:'):
                return int(line.split()[1])
    return 0


def main():
    server, path = sys.argv[1], sys.argv[2]
    changes = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    session_test.SERVER = os.path.abspath(server)
    session = session_test.Session()
    try:
        folder = os.path.dirname(os.path.abspath(path))
        uri = 'file://' + os.path.abspath(path)
        with open(path, encoding='utf-8', errors='replace') as f:
            text = f.read()
        lines = text.count('\n')
        session.initialize(rootUri='file://' + folder)
        session.open(uri, text)
        session.diagnostics(uri)
        times = []
        for version in range(2, changes + 2):
            edit = session_test.change_range((lines, 0), (lines, 0), 'x')
            start = time.monotonic()
            session.change(uri, version, edit)
            said = session.diagnostics(uri)
            times.append(time.monotonic() - start)
            assert said['version'] == version, said
        times.sort()
        median = times[len(times) // 2] * 1000
        print('%d %.1f %.1f %d' % (lines, median, times[-1] * 1000,
                                   peak_kib(session.process.pid)))
        session.shut_down()
    finally:
        session.close()


if __name__ == '__main__':
    main()
