#!/usr/bin/env python3
"""Sessions with the real tovi-lsp, driven over pipes as an editor drives it.

    tests/lsp/session_test.py --server build/tovi-lsp [--wrapper CMD] [TEST...]

Each test starts a server of its own and talks to it through a Session:
request() and notify() send messages, reply() waits for the answer to a
request, diagnostics() for the next textDocument/publishDiagnostics of a
document, and ended() for the exit status. TEST names tests as unittest does
(Lifecycle, or Lifecycle.test_exit_without_shutdown); --wrapper starts the
server through a command (wine). Standard library only.
"""
import argparse
import json
import os
import select
import shlex
import subprocess
import sys
import tempfile
import time
import unittest

SERVER = None
WRAPPER = []
# How long a reply may take before the server counts as stuck: a guard
# against a hang, not a measure of speed (a 50 MB buffer under
# AddressSanitizer takes a few seconds).
PATIENCE = 300


def frame(body):
    """The bytes of a message: its header, then its body."""
    return b'Content-Length: %d\r\n\r\n' % len(body) + body


def frame_json(message):
    return frame(json.dumps(message, ensure_ascii=False).encode('utf-8'))


class Session:
    def __init__(self):
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            WRAPPER + [SERVER], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=self.stderr)
        os.set_blocking(self.process.stdin.fileno(), False)
        self.received = b''
        self.pending = []  # messages read while waiting for another
        self.next_id = 1

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except BrokenPipeError:
                pass
        self.stderr.close()

    def log(self):
        """What the server wrote to standard error."""
        self.stderr.seek(0)
        return self.stderr.read().decode('utf-8', 'replace')

    # Sending. Output is read while a large message is written, so that
    # neither side waits for the other with a full pipe.

    def send_bytes(self, data):
        stdin = self.process.stdin.fileno()
        stdout = self.process.stdout.fileno()
        view = memoryview(data)
        deadline = time.monotonic() + PATIENCE
        while view:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError('the server stopped reading its input')
            readable, writable, _ = select.select([stdout], [stdin], [], left)
            if readable:
                self._read_some()
            if writable:
                try:
                    view = view[os.write(stdin, view[:1 << 20]):]
                except BlockingIOError:
                    pass

    def send(self, message):
        self.send_bytes(frame_json(message))

    def request(self, method, params=None):
        """Sends a request; returns its id."""
        request_id = self.next_id
        self.next_id += 1
        message = {'jsonrpc': '2.0', 'id': request_id, 'method': method}
        if params is not None:
            message['params'] = params
        self.send(message)
        return request_id

    def notify(self, method, params=None):
        message = {'jsonrpc': '2.0', 'method': method}
        if params is not None:
            message['params'] = params
        self.send(message)

    def close_input(self):
        self.process.stdin.close()

    # Receiving.

    def _read_some(self, timeout=0, end_expected=False):
        """Reads what has come; false when nothing came, or the output
        ended as expected."""
        stdout = self.process.stdout.fileno()
        if not select.select([stdout], [], [], timeout)[0]:
            return False
        data = os.read(stdout, 1 << 20)
        if not data:
            if end_expected:
                return False
            raise AssertionError('the server closed its output; its log:\n'
                                 + self.log())
        self.received += data
        return True

    def _take_message(self):
        """The next whole message received, checked for its framing."""
        end = self.received.find(b'\r\n\r\n')
        if end < 0:
            return None
        headers = self.received[:end].split(b'\r\n')
        assert len(headers) == 1 and headers[0].startswith(b'Content-Length: '), \
            self.received[:end]
        length = int(headers[0][16:])
        if len(self.received) < end + 4 + length:
            return None
        body = self.received[end + 4:end + 4 + length]
        self.received = self.received[end + 4 + length:]
        message = json.loads(body.decode('utf-8'))
        assert message.get('jsonrpc') == '2.0', message
        return message

    def next_message(self, wanted):
        """The first message, pending or to come, for which wanted is true."""
        for i, message in enumerate(self.pending):
            if wanted(message):
                return self.pending.pop(i)
        deadline = time.monotonic() + PATIENCE
        while True:
            message = self._take_message()
            if message is not None:
                if wanted(message):
                    return message
                self.pending.append(message)
                continue
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(
                    'no message came; pending: %r; log:\n%s'
                    % (self.pending, self.log()))
            self._read_some(left)

    def reply(self, request_id):
        """The response to a request."""
        return self.next_message(lambda m: 'method' not in m
                                 and m.get('id') == request_id)

    def result(self, request_id):
        response = self.reply(request_id)
        assert 'error' not in response, response
        return response['result']

    def error_code(self, request_id):
        response = self.reply(request_id)
        assert 'result' not in response, response
        return response['error']['code']

    def diagnostics(self, uri):
        """The params of the next textDocument/publishDiagnostics for uri."""
        return self.next_message(
            lambda m: m.get('method') == 'textDocument/publishDiagnostics'
            and m['params']['uri'] == uri)['params']

    def ended(self):
        """The exit status, once the server has ended on its own."""
        try:
            return self.process.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            raise AssertionError('the server did not end')

    def unread(self):
        """Messages received and not yet taken."""
        while self._read_some(end_expected=True):
            pass
        messages = self.pending
        while True:
            message = self._take_message()
            if message is None:
                break
            messages.append(message)
        self.pending = []
        return messages

    # The steps that most tests take.

    def initialize(self, **params):
        params.setdefault('processId', None)
        params.setdefault('capabilities', {})
        result = self.result(self.request('initialize', params))
        self.notify('initialized', {})
        return result

    def open(self, uri, text, version=1):
        self.notify('textDocument/didOpen', {'textDocument': {
            'uri': uri, 'languageId': 'tovi', 'version': version,
            'text': text}})

    def change(self, uri, version, *changes):
        self.notify('textDocument/didChange', {
            'textDocument': {'uri': uri, 'version': version},
            'contentChanges': list(changes)})

    def hover(self, uri, line, character):
        return self.request('textDocument/hover', {
            'textDocument': {'uri': uri},
            'position': {'line': line, 'character': character}})

    def shut_down(self):
        """Shutdown, then exit; returns the exit status."""
        result = self.result(self.request('shutdown'))
        assert result is None, result
        self.notify('exit')
        return self.ended()


def change_range(start, end, text):
    return {'range': {'start': {'line': start[0], 'character': start[1]},
                      'end': {'line': end[0], 'character': end[1]}},
            'text': text}


class SessionTest(unittest.TestCase):
    def setUp(self):
        self.server = Session()
        self.addCleanup(self.server.close)


class Lifecycle(SessionTest):
    def test_initialize_shutdown_exit(self):
        result = self.server.initialize()
        capabilities = result['capabilities']
        self.assertEqual(capabilities['textDocumentSync'],
                         {'openClose': True, 'change': 2,
                          'save': {'includeText': False}})
        self.assertEqual(capabilities['positionEncoding'], 'utf-16')
        self.assertEqual(result['serverInfo']['name'], 'tovi-lsp')
        self.assertEqual(self.server.shut_down(), 0)
        self.assertEqual(self.server.unread(), [])

    def test_utf8_when_the_client_offers_it(self):
        result = self.server.initialize(capabilities={'general': {
            'positionEncodings': ['utf-8', 'utf-16']}})
        self.assertEqual(result['capabilities']['positionEncoding'], 'utf-8')
        self.assertEqual(self.server.shut_down(), 0)

    def test_exit_without_shutdown(self):
        self.server.initialize()
        self.server.notify('exit')
        self.assertEqual(self.server.ended(), 1)

    def test_exit_before_initialize(self):
        self.server.notify('exit')
        self.assertEqual(self.server.ended(), 1)

    def test_end_of_input(self):
        self.server.initialize()
        self.server.close_input()
        self.assertEqual(self.server.ended(), 1)

    def test_end_of_input_after_shutdown(self):
        self.server.initialize()
        self.assertIsNone(self.server.result(self.server.request('shutdown')))
        self.server.close_input()
        self.assertEqual(self.server.ended(), 0)

    def test_requests_after_shutdown_are_refused(self):
        self.server.initialize()
        self.server.result(self.server.request('shutdown'))
        self.assertEqual(self.server.error_code(
            self.server.hover('file:///x.tovi', 0, 0)), -32600)
        self.server.notify('exit')
        self.assertEqual(self.server.ended(), 0)


class Documents(SessionTest):
    def test_diagnostics_follow_open_change_and_close(self):
        uri = 'file:///work/build.tovi'
        self.server.initialize()
        self.server.open(uri, 'task all\n    print \U0001D11E $(CC)\n')
        self.assertEqual(self.server.diagnostics(uri)['version'], 1)
        self.server.change(uri, 2, change_range((1, 9), (1, 9), 'x'))
        self.assertEqual(self.server.diagnostics(uri)['version'], 2)
        self.server.change(uri, 3, {'text': 'CC = cc\r\ntask all\r\n'})
        self.assertEqual(self.server.diagnostics(uri)['version'], 3)
        self.server.notify('textDocument/didClose',
                           {'textDocument': {'uri': uri}})
        closed = self.server.diagnostics(uri)
        self.assertEqual(closed['diagnostics'], [])
        self.assertNotIn('version', closed)
        self.assertEqual(self.server.shut_down(), 0)


class BadInput(SessionTest):
    """Each kind of bad input, then a request that must be served."""

    def assert_served(self):
        response = self.server.reply(self.server.hover('file:///x.tovi', 0, 0))
        self.assertIn('result', response)

    def test_request_before_initialize(self):
        self.assertEqual(self.server.error_code(
            self.server.hover('file:///x.tovi', 0, 0)), -32002)
        self.server.initialize()
        self.assert_served()
        self.assertEqual(self.server.shut_down(), 0)

    def test_bad_messages(self):
        self.server.initialize()
        self.server.send_bytes(frame(b'{"jsonrpc":"2.0","id":'))
        error = self.server.next_message(lambda m: 'error' in m)
        self.assertEqual(error['error']['code'], -32700)
        self.assertIsNone(error['id'])
        self.assert_served()

        # JSON text is UTF-8: a body that is not is no JSON.
        self.server.send_bytes(frame(
            b'{"jsonrpc":"2.0","method":"x","params":{"t":"\xff\xfe"}}'))
        self.assertEqual(self.server.next_message(
            lambda m: 'error' in m)['error']['code'], -32700)
        self.assert_served()

        self.assertEqual(self.server.error_code(
            self.server.request('no/such/method', {})), -32601)
        self.server.notify('$/no/such/notification', {})
        self.assert_served()
        self.assertEqual(self.server.shut_down(), 0)
        self.assertEqual(self.server.unread(), [])

    def test_bad_framing(self):
        self.server.initialize()
        # A notification: what is made of it asks for no answer.
        body = b'{"jsonrpc":"2.0","method":"$/x","params":{}}'
        cases = [
            b'Content-Type: application/vscode-jsonrpc\r\n\r\n' + body,
            b'Content-Length: twelve\r\n\r\n' + body,
            b'Content-Length: %d\r\n\r\n' % (len(body) - 7) + body,
            b'Content-Length: 99999999999999999999999\r\n\r\n' + body,
            b'Content-Length: %d\r\n\r\n' % len(body) * 2 + body,
            body,
            bytes(range(256)) * 64,
            b'Content-Length: 5\n\n' + body,
        ]
        for case in cases:
            with self.subTest(case=case[:60]):
                self.server.send_bytes(case)
                self.assert_served()
        # Too long: the message runs into the next one, which starts its
        # header, and ends there; both are answered.
        request = b'{"jsonrpc":"2.0","id":900,"method":"no/such/method"}'
        self.server.send_bytes(
            b'Content-Length: %d\r\n\r\n' % (len(request) + 500) + request)
        self.assert_served()
        self.assertEqual(self.server.error_code(900), -32601)
        self.assertIn('skipped', self.server.log())
        self.assertEqual(self.server.shut_down(), 0)

    def test_large_and_binary_buffers(self):
        self.server.initialize()
        uri = 'file:///work/large.tovi'
        line = '    print ' + 'x' * 69 + '\n'
        text = 'task big\n' + line * (50 * 1000 * 1000 // len(line))
        self.server.open(uri, text)
        self.assertEqual(self.server.diagnostics(uri)['version'], 1)
        last = text.count('\n')
        self.server.change(uri, 2, change_range((last, 0), (last, 0),
                                                '    call big\n'))
        self.assertEqual(self.server.diagnostics(uri)['version'], 2)
        self.assert_served()

        # Every byte value as a character, NUL and the controls too, which
        # JSON carries as \u escapes; characters outside the BMP; U+FFFD,
        # which an editor shows for bytes that are not UTF-8.
        binary = ''.join(map(chr, range(256))) + '\U0001F600\uFFFD'
        uri = 'file:///work/binary.tovi'
        self.server.open(uri, binary * 20000)
        self.assertEqual(self.server.diagnostics(uri)['version'], 1)
        self.server.change(uri, 2, change_range((3, 5), (40, 2), binary))
        self.assertEqual(self.server.diagnostics(uri)['version'], 2)
        self.assert_served()
        self.assertEqual(self.server.shut_down(), 0)


def main():
    global SERVER, WRAPPER
    parser = argparse.ArgumentParser()
    parser.add_argument('--server', required=True)
    parser.add_argument('--wrapper', default='')
    args, rest = parser.parse_known_args()
    SERVER = os.path.abspath(args.server)
    WRAPPER = shlex.split(args.wrapper)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
