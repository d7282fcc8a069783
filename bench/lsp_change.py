#!/usr/bin/env python3
"""bench/lsp_change.py: how long tovi-lsp takes to say what a change does.

    bench/lsp_change.py SERVER FILE [CHANGES]
    bench/lsp_change.py --edits ROUNDS --expect N --timeout S SERVER FILE
    bench/lsp_change.py --burst CHANGES --expect N --timeout S SERVER FILE
    bench/lsp_change.py --answers ROUNDS --timeout S SERVER FILE

Each opens FILE (a task file, as an editor's buffer) in a session of its own
with SERVER and waits for its diagnostics, then:

- without an option, types CHANGES (default 20) one-character edits into
  the last line, each a didChange, times each from the message sent to the
  diagnostics received, and prints one line: the lines of the buffer, the
  median and the largest time in milliseconds, and the server's peak memory
  in KiB (Linux's VmHWM);
- with --edits, makes ROUNDS rounds of edits at the top, in the middle and
  at the end of the buffer: at each place it types an `x` at the end of a
  comment or print line and takes it away again, so that the buffer says
  what FILE says after every second change. Each change is timed to the
  publishDiagnostics of its version, which must hold N diagnostics;
- with --burst, types CHANGES characters at the end of the middle line
  without waiting, then waits for the diagnostics of the last version,
  which must hold N, timed from the last change sent and from the first.
  Every publish that comes is counted, up to the reply to shutdown, and
  none may come for an older version after the last one.

- with --answers, times each request of the editor's other features
  (lenses, folds, links, highlight, tokens, hints, rename, workspace
  symbols, completion) ROUNDS times on the analysed buffer, each from the
  request sent to its reply, and as many times again right after a change
  at the end of the buffer that the request's answer must wait for. It
  prints a line for each request: its name, the median and the largest
  time idle, the median and the largest time after a change, in ms, and
  the size of the last reply in bytes. The requests at a name are left
  out when FILE holds no $(ROOT) or call. FILE should lie in a folder of
  its own: rename and workspace symbols read every task file of the
  folder.

--edits and --burst print one line: a status (ok; timeout, when the session took
longer than S seconds in all and was ended there; wrong, when a publish
held another number of diagnostics or came for a version out of order;
error), then for --edits the changes answered, the median time of those
and the largest time, the one left unanswered included, in ms, the peak
KiB and the ms to the first diagnostics after the open; for --burst the
changes sent, the time from the last one and from the first in ms, the
peak KiB, the ms after the open and the publishes of the burst; then what
went wrong, if anything. A time that did not end before the timeout is
printed as the time waited so far, nan where there is none. Standard
library only; the session is tests/lsp/session_test.py's, read here as it
arrives, each message stamped with the time its last byte was read.
"""
import argparse
import collections
import fcntl
import json
import os
import select
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                '..', 'tests', 'lsp'))
import session_test  # noqa: E402


class Timeout(Exception):
    pass


class TimedSession(session_test.Session):
    """A session that reads whole messages as they come, without parsing
    them, and keeps the time each one arrived: a burst of large publishes
    is read as fast as the server writes it."""

    def __init__(self, deadline):
        super().__init__()
        self.deadline = deadline
        self.received = bytearray()
        self.inbox = collections.deque()  # (arrival, body bytes)
        # A larger pipe, so that the server seldom waits for this reader.
        for stream in (self.process.stdin, self.process.stdout):
            try:
                fcntl.fcntl(stream.fileno(), fcntl.F_SETPIPE_SZ, 1 << 20)
            except (AttributeError, OSError):
                pass

    def _left(self):
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise Timeout()
        return left

    def send_bytes(self, data):
        stdin = self.process.stdin.fileno()
        stdout = self.process.stdout.fileno()
        view = memoryview(data)
        while view:
            readable, writable, _ = select.select([stdout], [stdin], [],
                                                  self._left())
            if readable:
                self._read_some()
            if writable:
                try:
                    view = view[os.write(stdin, view[:1 << 20]):]
                except BlockingIOError:
                    pass

    def _read_some(self, timeout=0, end_expected=False):
        stdout = self.process.stdout.fileno()
        if not select.select([stdout], [], [], timeout)[0]:
            return False
        data = os.read(stdout, 1 << 20)
        arrival = time.monotonic()
        if not data:
            if end_expected:
                return False
            raise AssertionError('the server closed its output; its log:\n'
                                 + self.log()[-2000:])
        self.received += data
        while True:
            end = self.received.find(b'\r\n\r\n')
            if end < 0:
                break
            header = bytes(self.received[:end])
            assert header.startswith(b'Content-Length: '), header
            length = int(header[16:])
            if len(self.received) < end + 4 + length:
                break
            self.inbox.append(
                (arrival, bytes(self.received[end + 4:end + 4 + length])))
            del self.received[:end + 4 + length]
        return True

    def _take_message(self):
        if not self.inbox:
            return None
        return json.loads(self.inbox.popleft()[1])

    def wait_raw(self):
        """The next message as (arrival, body), waiting until the
        deadline."""
        while not self.inbox:
            self._read_some(self._left())
        return self.inbox.popleft()


def published_version(body, uri):
    """The version of a publishDiagnostics for uri, False for any other
    message. A large body is not parsed: its params' version is the last
    "version" key in it (diagnostics hold none), and a publish without one
    gives None."""
    if len(body) < 1 << 16:
        message = json.loads(body)
        params = message.get('params') or {}
        if (message.get('method') != 'textDocument/publishDiagnostics'
                or params.get('uri') != uri):
            return False
        return params.get('version')
    if (b'"textDocument/publishDiagnostics"' not in body
            or json.dumps(uri).encode() not in body):
        return False
    at = len(body)
    while True:
        at = body.rfind(b'"version"', 0, at)
        if at < 0:
            return None
        if body[at - 1:at] != b'\\':
            break
    rest = body[at + 9:at + 40].lstrip(b' \t\r\n:').split(b',')[0]
    try:
        return int(rest.split(b'}')[0].strip())
    except ValueError:  # null
        return None


def peak_kib(pid):
    try:
        with open('/proc/%d/status' % pid) as status:
            for line in status:
                if line.startswith('VmHWM:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def open_buffer(session, path):
    """Opens path; returns its uri, text and the ms to its diagnostics."""
    folder = os.path.dirname(os.path.abspath(path))
    uri = 'file://' + os.path.abspath(path)
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    session.initialize(rootUri='file://' + folder)
    start = time.monotonic()
    session.open(uri, text)
    return uri, text, wait_version(session, uri, 1)[0] - start


def wait_version(session, uri, version, stray=None):
    """Waits for the publish of uri's version; returns (arrival, body).
    Publishes of other versions that come first are put in stray."""
    while True:
        arrival, body = session.wait_raw()
        said = published_version(body, uri)
        if said is False:
            session.pending.append(json.loads(body))
        elif said == version:
            return arrival, body
        elif stray is not None:
            stray.append(said)


def diagnostics_in(body):
    return len(json.loads(body)['params']['diagnostics'])


def edit_line(lines, target):
    """The line nearest target, from it downwards first, where an `x` at the
    end changes no diagnostic: a comment, or a print line at the margin."""
    order = list(range(target, len(lines))) + list(range(target - 1, -1, -1))
    for i in order:
        if lines[i].startswith('#') or lines[i].startswith('print '):
            return i
    raise SystemExit('%s: no comment or print line to edit' % target)


def ms(seconds):
    return seconds * 1000


def run_edits(session, path, rounds, expect):
    uri, text, open_time = open_buffer(session, path)
    lines = text.split('\n')
    count = text.count('\n')
    places = [edit_line(lines, t) for t in (0, count // 2, count - 1)]
    times, wrong = [], []
    version = 1
    pending_since = None
    waited = 0  # by a change still unanswered at the timeout
    try:
        for _ in range(rounds):
            for line in places:
                column = len(lines[line])
                for change in (
                        session_test.change_range((line, column),
                                                  (line, column), 'x'),
                        session_test.change_range((line, column),
                                                  (line, column + 1), '')):
                    version += 1
                    stray = []
                    pending_since = time.monotonic()
                    session.change(uri, version, change)
                    arrival, body = wait_version(session, uri, version, stray)
                    times.append(arrival - pending_since)
                    pending_since = None
                    if stray:
                        wrong.append('version %d came with %s' %
                                     (version, stray))
                    said = diagnostics_in(body)
                    if said != expect:
                        wrong.append('version %d: %d diagnostics, not %d' %
                                     (version, said, expect))
        status = 'wrong' if wrong else 'ok'
    except Timeout:
        status = 'timeout'
        if pending_since is not None:
            waited = time.monotonic() - pending_since
            wrong.insert(0, 'no diagnostics for version %d after %.0f ms'
                         % (version, ms(waited)))
        else:
            wrong.insert(0, 'timed out')
    kib = peak_kib(session.process.pid)
    median = ms(statistics.median(times)) if times else float('nan')
    worst = ms(max(times + [waited])) if times or waited else float('nan')
    return status, '%d %.1f %.1f %d %.1f' % (
        len(times), median, worst, kib, ms(open_time)), wrong


def run_burst(session, path, changes, expect):
    uri, text, open_time = open_buffer(session, path)
    lines = text.split('\n')
    line = edit_line(lines, text.count('\n') // 2)
    column = len(lines[line])
    wrong = []
    sent = 0
    first = last = None
    published = []  # versions published after the burst began
    try:
        first = time.monotonic()
        for k in range(changes):
            session.change(uri, k + 2, session_test.change_range(
                (line, column + k), (line, column + k), 'x'))
            sent += 1
        last = time.monotonic()
        arrival, body = wait_version(session, uri, changes + 1, published)
        published.append(changes + 1)
        said = diagnostics_in(body)
        if said != expect:
            wrong.append('%d diagnostics, not %d' % (said, expect))
        # What else comes before the reply to shutdown.
        session_test.PATIENCE = max(1, session.deadline - time.monotonic())
        request = session.request('shutdown')
        kib = peak_kib(session.process.pid)
        session.reply(request)
        later = [published_version(json.dumps(m).encode(), uri)
                 for m in session.pending]
        later = [v for v in later if v is not False]
        session.pending = []
        published += later
        if later:
            wrong.append('after the last version came %s' % later)
        status = 'wrong' if wrong else 'ok'
        return status, '%d %.1f %.1f %d %.1f %d' % (
            sent, ms(arrival - last), ms(arrival - first), kib,
            ms(open_time), len(published)), wrong
    except Timeout:
        now = time.monotonic()
        kib = peak_kib(session.process.pid)
        # What came by then, without waiting any longer.
        while session._read_some():
            pass
        while session.inbox:
            said = published_version(session.inbox.popleft()[1], uri)
            if said is not False:
                published.append(said)
        wrong.insert(0, '%d of %d changes sent; the newest version '
                     'published by then: %s' % (
                         sent, changes,
                         max([v for v in published if v is not None],
                             default='none')))
        return 'timeout', '%d %.1f %.1f %d %.1f %d' % (
            sent, ms(now - last) if last else float('nan'),
            ms(now - first) if first else float('nan'), kib,
            ms(open_time), len(published)), wrong


def run_typing(session, path, changes):
    """The first form: typing into the last line."""
    uri, text, _ = open_buffer(session, path)
    count = text.count('\n')
    times = []
    for version in range(2, changes + 2):
        edit = session_test.change_range((count, 0), (count, 0), 'x')
        start = time.monotonic()
        session.change(uri, version, edit)
        times.append(wait_version(session, uri, version)[0] - start)
    times.sort()
    print('%d %.1f %.1f %d' % (count, ms(times[len(times) // 2]),
                               ms(times[-1]),
                               peak_kib(session.process.pid)))
    session_test.PATIENCE = max(1, session.deadline - time.monotonic())
    session.shut_down()


def run_answers(session, path, rounds):
    uri, text, _ = open_buffer(session, path)
    lines = text.split('\n')
    count = text.count('\n')

    def find(pattern, after=''):
        for number, line in enumerate(lines):
            at = line.find(pattern)
            if at >= 0:
                return number, at + len(after)
        return None  # the requests at such a place are left out

    reference = find('$(ROOT)', '$(R')
    call = find('call t', 'call t')
    middle = count // 2
    window = {'start': {'line': middle, 'character': 0},
              'end': {'line': middle + 100, 'character': 0}}
    everything = {'start': {'line': 0, 'character': 0},
                  'end': {'line': count + 1, 'character': 0}}

    def at(place):
        return place and {'line': place[0], 'character': place[1]}
    requests = [
        ('codeLens', 'textDocument/codeLens', {}),
        ('foldingRange', 'textDocument/foldingRange', {}),
        ('documentLink', 'textDocument/documentLink', {}),
        ('documentHighlight', 'textDocument/documentHighlight',
         {'position': at(reference)}),
        ('semanticTokens/full', 'textDocument/semanticTokens/full', {}),
        ('semanticTokens/range', 'textDocument/semanticTokens/range',
         {'range': window}),
        ('inlayHint', 'textDocument/inlayHint', {'range': everything}),
        ('prepareRename', 'textDocument/prepareRename',
         {'position': at(reference)}),
        ('rename', 'textDocument/rename',
         {'position': at(reference), 'newName': 'BASE'}),
        ('workspace/symbol', 'workspace/symbol', {'query': 't1'}),
        ('completion $(', 'textDocument/completion',
         {'position': at(reference)}),
        ('completion call', 'textDocument/completion',
         {'position': at(call)}),
    ]
    version = 1
    column = len(lines[count - 1]) if count else 0
    for name, method, params in requests:
        if 'position' in params and params['position'] is None:
            continue
        if method != 'workspace/symbol':
            params = dict(params, textDocument={'uri': uri})
        idle, changed = [], []
        size = 0
        for _ in range(rounds):
            for times, change in ((idle, False), (changed, True)):
                if change:
                    # An x typed at the end and taken away, turn about.
                    version += 1
                    edit = session_test.change_range(
                        (count - 1, column), (count - 1, column), 'x') \
                        if version % 2 == 0 else session_test.change_range(
                            (count - 1, column), (count - 1, column + 1), '')
                    session.change(uri, version, edit)
                start = time.monotonic()
                request = session.request(method, params)
                while True:
                    arrival, body = session.wait_raw()
                    message = json.loads(body)
                    if message.get('id') == request and 'method' not in message:
                        break
                if 'error' in message:
                    raise SystemExit('%s: %s' % (name, message['error']))
                times.append(arrival - start)
                size = len(body)
                if change:
                    # Its diagnostics follow the reply: the next request
                    # finds the server idle.
                    wait_version(session, uri, version)
        print('%s %.1f %.1f %.1f %.1f %d' % (
            name.replace(' ', '_'), ms(statistics.median(idle)),
            ms(max(idle)), ms(statistics.median(changed)), ms(max(changed)),
            size))
    session_test.PATIENCE = max(1, session.deadline - time.monotonic())
    session.shut_down()


def main():
    parser = argparse.ArgumentParser(
        usage=__doc__.split('\n\n')[1].strip('\n'))
    parser.add_argument('--edits', type=int, metavar='ROUNDS')
    parser.add_argument('--burst', type=int, metavar='CHANGES')
    parser.add_argument('--answers', type=int, metavar='ROUNDS')
    parser.add_argument('--expect', type=int, default=0)
    parser.add_argument('--timeout', type=float, default=300)
    parser.add_argument('server')
    parser.add_argument('file')
    parser.add_argument('changes', type=int, nargs='?', default=20)
    args = parser.parse_args()

    session_test.SERVER = os.path.abspath(args.server)
    session_test.PATIENCE = args.timeout
    session = TimedSession(time.monotonic() + args.timeout)
    try:
        if args.answers is not None:
            run_answers(session, args.file, args.answers)
            return
        if args.edits is None and args.burst is None:
            run_typing(session, args.file, args.changes)
            return
        try:
            if args.edits is not None:
                status, figures, wrong = run_edits(session, args.file,
                                                   args.edits, args.expect)
                if status == 'ok':
                    session_test.PATIENCE = max(
                        1, session.deadline - time.monotonic())
                    session.shut_down()
            else:
                status, figures, wrong = run_burst(session, args.file,
                                                   args.burst, args.expect)
        except Timeout:
            status, wrong = 'timeout', ['timed out before the first change']
            figures = '0 nan nan %d nan' % peak_kib(session.process.pid)
            if args.burst is not None:
                figures += ' 0'
        except AssertionError as e:
            status, wrong = 'error', [str(e).split('\n')[0]]
            figures = '0 nan nan %d nan' % peak_kib(session.process.pid)
            if args.burst is not None:
                figures += ' 0'
        print(status, figures, '; '.join(wrong))
    finally:
        session.close()


if __name__ == '__main__':
    main()
