#!/usr/bin/env python3
"""The real tovi-lsp under an editor's conditions: several workspace folders,
includes that are no regular file, buffers that are half typed or many
warnings long, errors inside included files, files that appear or change on
disk, includes shared by several documents, untitled buffers and bursts of
changes.

    tests/lsp/editor_test.py --server build/tovi-lsp [TEST...]

Standard library only; the Session comes from session_test.py.
"""
import argparse
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session_test  # noqa: E402
from session_test import Session, change_range  # noqa: E402


def uri_of(path):
    return 'file://' + path


def messages(diagnostics):
    return [(d['range']['start']['line'] + 1, d['severity'], d['message'])
            for d in diagnostics['diagnostics']]


class EditorTest(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.realpath(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.server = Session()
        self.addCleanup(self.server.close)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as out:
            out.write(text)
        return uri_of(path)

    def uri(self, name):
        return uri_of(os.path.join(self.folder, name))

    def start(self, **params):
        params.setdefault('rootUri', uri_of(self.folder))
        self.server.initialize(**params)

    def request(self, method, uri, line, character):
        return self.server.result(self.server.request(method, {
            'textDocument': {'uri': uri},
            'position': {'line': line, 'character': character}}))

    def watched(self, *changes):
        """Tells of files changed on disk: (name, type) pairs."""
        self.server.notify('workspace/didChangeWatchedFiles', {'changes': [
            {'uri': self.uri(name), 'type': kind} for name, kind in changes]})


class Folders(EditorTest):
    def test_each_document_reads_from_its_own_folder(self):
        """Two folders each hold main.tovi and the lib.tovi beside it: each
        main reads its own lib, whichever folder came first, and the
        innermost folder of nested ones counts."""
        for name in ('a', 'b', 'b/inner'):
            self.write(name + '/lib.tovi',
                       'task from_%s\n    print %s\n' % (name[-1], name))
            self.write(name + '/main.tovi',
                       'include lib.tovi\ntask all\n    call from_%s\n'
                       % name[-1])
        self.server.initialize(rootUri=None, capabilities={},
                               workspaceFolders=[
                                   {'uri': self.uri(name), 'name': name}
                                   for name in ('a', 'b', 'b/inner')])
        for name in ('b', 'b/inner', 'a'):
            with self.subTest(folder=name):
                main = self.uri(name + '/main.tovi')
                with open(os.path.join(self.folder, name, 'main.tovi')) as f:
                    self.server.open(main, f.read())
                self.assertEqual(messages(self.server.diagnostics(main)), [])
                target = self.request('textDocument/definition', main, 2, 10)
                self.assertEqual(target['uri'],
                                 self.uri(name + '/lib.tovi'))
        self.assertEqual(self.server.shut_down(), 0)

    def test_untitled_buffer_is_analysed_from_the_first_folder(self):
        self.write('lib.tovi', 'task lib\n    prnt x\n')
        self.start()
        uri = 'untitled:Untitled-1'
        self.server.open(uri, 'include lib.tovi\ntask t\n    cal lib\n')
        said = messages(self.server.diagnostics(uri))
        self.assertEqual(len(said), 1, said)
        self.assertEqual(said[0][:2], (3, 2))
        self.assertIn("'cal' looks like 'call'", said[0][2])
        self.assertEqual(self.server.shut_down(), 0)


class Includes(EditorTest):
    def test_no_regular_file_is_read(self):
        """A named pipe with no writer, a device that never ends and a
        folder are refused at once, each saying why; the server goes on
        answering."""
        os.mkfifo(os.path.join(self.folder, 'fifo'))
        os.mkdir(os.path.join(self.folder, 'folder'))
        text = ('include fifo\n'
                'include /dev/zero\n'
                'include folder\n'
                'include /dev/fd/0\n'
                'task t\n    print after\n')
        self.start()
        main = self.uri('main.tovi')
        self.server.open(main, text)
        said = messages(self.server.diagnostics(main))
        self.assertEqual([(line, severity) for line, severity, _ in said],
                         [(1, 1), (2, 1), (3, 1), (4, 1)])
        self.assertIn("'fifo': it is a named pipe, not a regular file",
                      said[0][2])
        self.assertIn('character device', said[1][2])
        self.assertIn('a folder', said[2][2])
        self.assertIsNotNone(self.request('textDocument/hover', main, 4, 6))
        self.assertEqual(self.server.shut_down(), 0)

    def test_error_inside_an_include_shows_at_the_include_line(self):
        self.write('lib.tovi', 'task lib\n    print $(NOPE)\n    prnt x\n')
        self.start()
        main = self.uri('main.tovi')
        self.server.open(main, 'task all\n    print a\ninclude lib.tovi\n')
        said = messages(self.server.diagnostics(main))
        self.assertEqual(said, [(3, 1, "the file included here holds an "
                                 "error, at lib.tovi:2: referenced an "
                                 "undefined variable 'NOPE'")])
        lib = messages(self.server.diagnostics(self.uri('lib.tovi')))
        self.assertEqual([(line, severity) for line, severity, _ in lib],
                         [(2, 1), (3, 2)])
        self.assertEqual(self.server.shut_down(), 0)

    def test_an_include_that_appears(self):
        """First missing, then a buffer, then a file on disk: each time the
        document that includes it is analysed again."""
        self.start()
        main = self.uri('main.tovi')
        self.server.open(main, 'include later.tovi\ntask all\n    call x\n')
        said = messages(self.server.diagnostics(main))
        self.assertEqual(said[0][:2], (1, 1))
        self.assertIn("'later.tovi': No such file or directory", said[0][2])

        later = self.uri('later.tovi')
        self.server.open(later, 'task x\n    print in the buffer\n')
        self.assertEqual(messages(self.server.diagnostics(main)), [])
        self.server.notify('textDocument/didClose',
                           {'textDocument': {'uri': later}})
        self.assertEqual(messages(self.server.diagnostics(main))[0][:2],
                         (1, 1))

        self.write('later.tovi', 'task x\n    print on disk\n')
        self.watched(('later.tovi', 1))
        self.assertEqual(messages(self.server.diagnostics(main)), [])
        self.assertEqual(self.server.shut_down(), 0)

    def test_a_file_changed_on_disk_is_read_again(self):
        self.write('lib.tovi', 'task lib\n    print fine\n')
        self.start()
        main = self.uri('main.tovi')
        self.server.open(main, 'include lib.tovi\n')
        self.assertEqual(messages(self.server.diagnostics(main)), [])
        self.assertEqual(
            messages(self.server.diagnostics(self.uri('lib.tovi'))), [])
        self.write('lib.tovi', 'task lib\n    prnt oops\n')
        self.watched(('lib.tovi', 2))
        lib = messages(self.server.diagnostics(self.uri('lib.tovi')))
        self.assertEqual([line for line, _, _ in lib], [2])
        self.assertEqual(self.server.shut_down(), 0)

    def test_a_shared_include_keeps_its_warnings_while_one_includes_it(self):
        self.write('lib.tovi', 'task lib\n    prnt oops\n')
        self.start()
        lib = self.uri('lib.tovi')
        first, second = self.uri('a.tovi'), self.uri('b.tovi')
        self.server.open(first, 'include lib.tovi\n')
        self.assertEqual(len(messages(self.server.diagnostics(lib))), 1)
        self.server.open(second, 'include lib.tovi\ntask b\n')
        self.server.notify('textDocument/didClose',
                           {'textDocument': {'uri': first}})
        self.server.notify('textDocument/didClose',
                           {'textDocument': {'uri': second}})
        # Nothing is said of lib.tovi until the last includer has gone.
        self.assertEqual(messages(self.server.diagnostics(lib)), [])
        self.assertEqual(self.server.shut_down(), 0)
        said_of_lib = [m for m in self.server.unread()
                       if m.get('method') == 'textDocument/publishDiagnostics'
                       and m['params']['uri'] == lib]
        self.assertEqual(said_of_lib, [])

    def test_watchers_are_registered_where_the_client_allows(self):
        self.start(capabilities={'workspace': {'didChangeWatchedFiles': {
            'dynamicRegistration': True}}})
        request = self.server.next_message(
            lambda m: m.get('method') == 'client/registerCapability')
        registration = request['params']['registrations'][0]
        self.assertEqual(registration['method'],
                         'workspace/didChangeWatchedFiles')
        self.server.send({'jsonrpc': '2.0', 'id': request['id'],
                          'result': None})
        self.assertEqual(self.server.shut_down(), 0)


class Buffers(EditorTest):
    def test_a_half_typed_line_keeps_the_rest(self):
        """An error in one line names that line alone: the warnings below it
        and the symbols and navigation of the whole file remain."""
        text = ('task build\n'
                '    print $(OU\n'
                '    prnt x\n'
                'task test\n'
                '    call build\n')
        self.start()
        main = self.uri('main.tovi')
        self.server.open(main, text)
        said = messages(self.server.diagnostics(main))
        self.assertEqual([(line, severity) for line, severity, _ in said],
                         [(2, 1), (3, 2)])
        symbols = self.server.result(self.server.request(
            'textDocument/documentSymbol', {'textDocument': {'uri': main}}))
        self.assertEqual([s['name'] for s in symbols], ['build', 'test'])
        self.assertEqual(
            self.request('textDocument/definition', main, 4, 10)['range'],
            {'start': {'line': 0, 'character': 5},
             'end': {'line': 0, 'character': 10}})
        self.assertEqual(self.server.shut_down(), 0)

    def test_many_warnings(self):
        count = 5000
        self.start()
        main = self.uri('main.tovi')
        self.server.open(main, '    print in no task\n' * count)
        said = messages(self.server.diagnostics(main))
        self.assertEqual([line for line, _, _ in said],
                         list(range(1, count + 1)))
        self.assertEqual(self.server.shut_down(), 0)

    def test_a_burst_of_changes_is_analysed_once(self):
        """Changes sent together are applied together and published once,
        for the latest version; a request among them is answered in order,
        from the text as its changes leave it."""
        self.start()
        main = self.uri('main.tovi')
        self.server.open(main, 'task t\n    print 1\n')
        self.assertEqual(self.server.diagnostics(main)['version'], 1)
        burst = 200
        messages_sent = []
        for version in range(2, burst + 2):
            messages_sent.append({'jsonrpc': '2.0',
                                  'method': 'textDocument/didChange',
                                  'params': {
                                      'textDocument': {'uri': main,
                                                       'version': version},
                                      'contentChanges': [change_range(
                                          (1, 0), (2, 0),
                                          '    prnt %d\n' % version)]}})
        hover_id = 9000
        messages_sent.append({'jsonrpc': '2.0', 'id': hover_id,
                              'method': 'textDocument/hover',
                              'params': {'textDocument': {'uri': main},
                                         'position': {'line': 0,
                                                      'character': 6}}})
        data = b''.join(session_test.frame_json(m) for m in messages_sent)
        self.server.send_bytes(data)
        hover = self.server.result(hover_id)
        self.assertIn('prnt %d' % (burst + 1), hover['contents']['value'])
        last = self.server.diagnostics(main)
        publishes = 1 + sum(
            1 for m in self.server.unread()
            if m.get('method') == 'textDocument/publishDiagnostics')
        self.assertEqual(last['version'], burst + 1)
        self.assertEqual(len(last['diagnostics']), 1)
        self.assertIn("'prnt %d'" % (burst + 1),
                      last['diagnostics'][0]['message'])
        # One, unless the system hands the burst over in parts and the
        # server catches up in between: never one a change.
        self.assertLess(publishes, burst // 4)
        self.assertEqual(self.server.shut_down(), 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--server', required=True)
    args, rest = parser.parse_known_args()
    session_test.SERVER = os.path.abspath(args.server)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
