#!/usr/bin/env python3
"""What the real tovi-lsp answers about task files in a folder of their own.

    tests/lsp/answers_test.py --server build/tovi-lsp --tovi build/tovi [TEST...]

The diagnostics are compared with what tovi --check prints of the same text,
which the test writes to disk and checks with the real tovi; the answers to
navigation requests are compared with the places the files hold. Standard
library only; the Session comes from session_test.py.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session_test  # noqa: E402
from session_test import Session, change_range  # noqa: E402

TOVI = None

# A workspace: main.tovi, open with changes not saved, and lib.tovi, which
# it includes, on disk. Each has traps, one of them in an included file;
# CC is defined in lib.tovi first and again, never used, in main.tovi.
LIB = ('CC = cc\n'
       'task lib\n'
       '    print in lib\n'
       '    prnt oops\n')
MAIN = ('OUT = build   # where\n'
        'include lib.tovi\n'
        'CC = gcc\n'
        'task all\n'
        '    call lib\n'
        '    cmd $(CC) -o $(OUT)/hello hello.c\n'
        '    call nowhere\n')


def uri_of(path):
    return 'file://' + path


def check_report(folder, name):
    """tovi --check NAME run in folder: (path, line, severity, message,
    code) for each line it prints; a warning's code is its id."""
    run = subprocess.run([TOVI, '--check', name], cwd=folder,
                         capture_output=True, text=True)
    said = []
    for line in run.stdout.splitlines():
        match = re.match(
            r'(.*?):(?:(\d+):)? (warning|error): (.*?)(?: \[([a-z0-9-]+)\])?$',
            line)
        assert match, line
        path, number, kind, message, code = match.groups()
        said.append((os.path.join(folder, path), int(number or 0),
                     2 if kind == 'warning' else 1, message, code or ''))
    return sorted(said)


def served(diagnostics, folder, path):
    return [(os.path.join(folder, path), d['range']['start']['line'] + 1,
             d['severity'], d['message'], d.get('code', ''))
            for d in diagnostics]


class Workspace(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.realpath(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        with open(os.path.join(self.folder, 'lib.tovi'), 'w') as lib:
            lib.write(LIB)
        # What is on disk for main.tovi is not what the editor shows.
        with open(os.path.join(self.folder, 'main.tovi'), 'w') as main:
            main.write('task saved\n')
        self.server = Session()
        self.addCleanup(self.server.close)
        self.main = uri_of(os.path.join(self.folder, 'main.tovi'))
        self.lib = uri_of(os.path.join(self.folder, 'lib.tovi'))

    def start(self, text=MAIN, **params):
        params.setdefault('rootUri', uri_of(self.folder))
        self.server.initialize(**params)
        self.server.open(self.main, text)
        return self.server.diagnostics(self.main)

    def request(self, method, uri, line, character, **more):
        params = {'textDocument': {'uri': uri},
                  'position': {'line': line, 'character': character}}
        params.update(more)
        return self.server.result(self.server.request(method, params))

    def assert_check_says(self, text, main, lib):
        """The diagnostics are tovi --check's of the same text."""
        copy = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, copy)
        shutil.copy(os.path.join(self.folder, 'lib.tovi'), copy)
        with open(os.path.join(copy, 'main.tovi'), 'w') as out:
            out.write(text)
        expected = [(path.replace(copy, self.folder), line, severity,
                     message, code) for path, line, severity, message, code
                    in check_report(copy, 'main.tovi')]
        self.assertEqual(
            sorted(served(main['diagnostics'], self.folder, 'main.tovi') +
                   served(lib['diagnostics'], self.folder, 'lib.tovi')),
            expected)
        return expected


def applied(text, edits):
    """text with LSP TextEdits made (ASCII text: characters are bytes)."""
    lines = text.split('\n')
    for edit in sorted(edits, key=lambda e: (e['range']['start']['line'],
                                             e['range']['start']['character']),
                       reverse=True):
        start, end = edit['range']['start'], edit['range']['end']
        head = '\n'.join(lines[:start['line']] + [lines[start['line']][:start['character']]])
        tail = '\n'.join([lines[end['line']][end['character']:]] + lines[end['line'] + 1:])
        lines = (head + edit['newText'] + tail).split('\n')
    return '\n'.join(lines)


# Task files with a trap of each row that has a fix (one file apiece where
# mending one would change what another is).
FIXABLE = [
    'task all\n    call build\n    call fmt \ntask build:\n    print b\n'
    'task test: build\n    print t\ntask lint - style checks\n'
    '    print l\ntask ok \n    print o\n',
    'Task all\n    print a\ntask b\n    prnt b\n    Cmd true\n',
    '-include x.tovi\ntask all\n    print a\n',
    'task all\n    print a\nprint b\n',
    'CC := gcc\nexport LD=ld\nPAD = x   \nNAME = n\ntask all\n'
    '    print ${NAME}\n    cmd echo ${NAME}\n',
    'task all\n    call tools\n    print built\ntask tools\n'
    '    cmd true\n    exit 0\n',
    'task all\n    print 1.2 > out/v.txt\n',
    'task all\n    cmd for f in *.o; do strip $$f; done\n'
    '    cmd source env.sh && make\n    cmd mkdir -p s/{bin,lib}\n'
    '    cmd echo "issue \\#42"\n    cmd echo a#b\n',
]


class QuickFixes(Workspace):
    """Each fix, applied in the editor, takes its warning away and brings
    none; so does an allow comment; source.fixAll makes every safe fix."""

    def places(self, params):
        """The warnings, by line and id (a fix may bring an error, as
        '-include x.tovi' mended to an include of a file that is missing)."""
        return sorted((d['range']['start']['line'], d['code'])
                      for d in params['diagnostics'] if 'code' in d)

    def edit_to(self, uri, version, text):
        self.server.change(uri, version, {'text': text})
        return self.places(self.server.diagnostics(uri))

    def actions(self, uri, text, only=None):
        params = {'textDocument': {'uri': uri},
                  'range': {'start': {'line': 0, 'character': 0},
                            'end': {'line': text.count('\n'), 'character': 0}},
                  'context': {'diagnostics': []}}
        if only:
            params['context']['only'] = only
        return self.server.result(
            self.server.request('textDocument/codeAction', params))

    def setUp(self):
        super().setUp()
        self.start()

    def test_each_fix_and_allow(self):
        version = 1
        tried = set()
        for number, text in enumerate(FIXABLE):
            uri = uri_of(os.path.join(self.folder, 'fix%d.tovi' % number))
            self.server.open(uri, text)
            before = self.places(self.server.diagnostics(uri))
            for action in self.actions(uri, text):
                if action['kind'] != 'quickfix':
                    continue
                fixed = action['diagnostics'][0]
                place = (fixed['range']['start']['line'], fixed['code'])
                mended = applied(text, action['edit']['changes'][uri])
                version += 1
                after = self.edit_to(uri, version, mended)
                version += 1
                self.assertEqual(self.edit_to(uri, version, text), before)
                with self.subTest(text=text, action=action['title']):
                    allow = action['title'].startswith('Allow ')
                    # An allow comment moves the lines below it down one.
                    moved = [(line - 1 if allow and line > place[0] else line,
                              code) for line, code in after]
                    left = list(before)
                    left.remove(place)
                    self.assertNotIn(place, moved, mended)
                    for said in moved:
                        self.assertIn(said, left, mended)
                    if not allow:
                        tried.add(place[1])
        rows = {'task-colon', 'task-prerequisites', 'task-description',
                'task-blanks', 'task-misspelt', 'no-command', 'include-habit',
                'margin-command', 'make-assign', 'shell-assign',
                'value-blanks', 'braces-in-print', 'braces-in-cmd',
                'exit-in-called-task', 'print-redirect', 'call-blanks',
                'make-dollar', 'bash-only', 'brace-expansion',
                'quoted-backslash-hash', 'hash-in-cmd'}
        self.assertEqual(rows - tried, set())

    def test_fix_all_makes_every_safe_fix(self):
        text = FIXABLE[4]
        uri = uri_of(os.path.join(self.folder, 'all.tovi'))
        self.server.open(uri, text)
        self.server.diagnostics(uri)
        actions = self.actions(uri, text, only=['source.fixAll'])
        self.assertEqual([a['kind'] for a in actions], ['source.fixAll'])
        mended = applied(text, actions[0]['edit']['changes'][uri])
        self.assertEqual(mended, 'CC = gcc\nLD=ld\nPAD = x\nNAME = n\n'
                         'task all\n    print $(NAME)\n    cmd echo $(NAME)\n')
        self.assertEqual(self.edit_to(uri, 2, mended), [])


class Formatting(Workspace):
    """textDocument/formatting is tovi --fmt's layout of the buffer."""

    def test_the_buffer_in_the_layout_of_tovi_fmt(self):
        self.start()
        text = 'OUT   =   build\ninclude   lib.tovi\ntask   all\n  call lib\n\n\n'
        self.server.change(self.main, 2, {'text': text})
        edits = self.server.result(self.server.request(
            'textDocument/formatting',
            {'textDocument': {'uri': self.main},
             'options': {'tabSize': 4, 'insertSpaces': True}}))
        self.assertEqual(len(edits), 1)
        self.assertEqual(edits[0]['range'],
                         {'start': {'line': 0, 'character': 0},
                          'end': {'line': 6, 'character': 0}})
        # What tovi --fmt makes of the same text, with lib.tovi beside it.
        copy = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, copy)
        shutil.copy(os.path.join(self.folder, 'lib.tovi'), copy)
        run = subprocess.run([TOVI, '--fmt', '-'], cwd=copy, input=text,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(edits[0]['newText'], run.stdout)
        # In the layout: nothing to do.
        self.server.change(self.main, 3, {'text': run.stdout})
        self.assertIsNone(self.server.result(self.server.request(
            'textDocument/formatting', {'textDocument': {'uri': self.main},
                                        'options': {'tabSize': 4,
                                                    'insertSpaces': True}})))


class Diagnostics(Workspace):
    def test_what_check_says_of_the_buffer_as_it_changes(self):
        main = self.start()
        lib = self.server.diagnostics(self.lib)
        self.assertNotIn('version', lib)
        said = self.assert_check_says(MAIN, main, lib)
        # Warnings in both files, and none about the text on disk.
        self.assertEqual({path for path, *_ in said},
                         {os.path.join(self.folder, 'main.tovi'),
                          os.path.join(self.folder, 'lib.tovi')})

        # An error comes in with a change, as an error, after the warnings
        # before it; the next change takes it away.
        broken = MAIN + '    print $(date)\n'
        self.server.change(self.main, 2, change_range((7, 0), (7, 0),
                                                      '    print $(date)\n'))
        main = self.server.diagnostics(self.main)
        self.assertEqual(main['version'], 2)
        # lib.tovi's diagnostics are as they were: they are not sent again.
        said = self.assert_check_says(broken, main, lib)
        self.assertIn((os.path.join(self.folder, 'main.tovi'), 8, 1,
                       "referenced an undefined variable 'date'", ''), said)

        self.server.change(self.main, 3, {'text': 'task fine\n'})
        main = self.server.diagnostics(self.main)
        self.assertEqual((main['version'], main['diagnostics']), (3, []))
        # lib.tovi is no longer read: what was said of it is taken back.
        self.assertEqual(self.server.diagnostics(self.lib)['diagnostics'], [])
        self.assertEqual(self.server.shut_down(), 0)

    def test_an_open_include_is_read_from_its_buffer(self):
        self.start()
        self.server.diagnostics(self.lib)
        self.server.open(self.lib, 'CC = cc\ntask lib\n    print fixed\n')
        lib = self.server.diagnostics(self.lib)
        self.assertEqual(lib['version'], 1)
        self.assertEqual(lib['diagnostics'], [])
        # main.tovi's own diagnostics did not change: nothing is sent again.
        self.assertEqual(
            [m for m in self.server.unread()
             if m.get('method') == 'textDocument/publishDiagnostics'], [])
        # The definition of 'call lib' is in the buffer's line 2.
        found = self.request('textDocument/definition', self.main, 4, 10)
        self.assertEqual(found['uri'], self.lib)
        self.assertEqual(found['range']['start'], {'line': 1, 'character': 5})
        self.assertEqual(self.server.shut_down(), 0)

    def test_includes_start_from_the_folder_chosen(self):
        os.mkdir(os.path.join(self.folder, 'sub'))
        os.rename(os.path.join(self.folder, 'lib.tovi'),
                  os.path.join(self.folder, 'sub', 'lib.tovi'))
        main = self.start(initializationOptions={'workingDirectory': 'sub'})
        self.assertEqual([d['severity'] for d in main['diagnostics']
                          if d['severity'] == 1], [])
        self.assertEqual(self.server.shut_down(), 0)


class Navigation(Workspace):
    def test_definition(self):
        self.start()
        cases = [
            # $(CC): the first definition, in lib.tovi, not main.tovi's.
            ((5, 8), self.lib, (0, 0), (0, 2)),
            ((5, 22), self.main, (0, 0), (0, 3)),   # $(OUT)
            ((4, 11), self.lib, (1, 5), (1, 8)),    # call lib
            ((2, 1), self.lib, (0, 0), (0, 2)),     # CC = gcc, never used
        ]
        for (line, character), uri, start, end in cases:
            with self.subTest(line=line, character=character):
                found = self.request('textDocument/definition', self.main,
                                     line, character)
                self.assertEqual(found['uri'], uri)
                self.assertEqual(found['range'], {
                    'start': {'line': start[0], 'character': start[1]},
                    'end': {'line': end[0], 'character': end[1]}})
        include = self.request('textDocument/definition', self.main, 1, 10)
        self.assertEqual(include['uri'], self.lib)
        self.assertIsNone(self.request('textDocument/definition', self.main,
                                       6, 12))  # call nowhere
        self.assertEqual(self.server.shut_down(), 0)

    def test_hover(self):
        self.start()
        cc = self.request('textDocument/hover', self.main, 5, 9)
        text = cc['contents']['value']
        self.assertIn('`CC` = `cc`', text)
        self.assertIn('lib.tovi:1', text)
        self.assertIn('main.tovi:3', text)  # the one that never wins
        self.assertEqual(cc['range']['start'], {'line': 5, 'character': 8})
        lib = self.request('textDocument/hover', self.main, 4, 10)
        self.assertIn('print in lib', lib['contents']['value'])
        self.assertIsNone(self.request('textDocument/hover', self.main, 3, 1))
        self.assertEqual(self.server.shut_down(), 0)

    def test_hover_in_plain_text_to_a_client_that_takes_only_that(self):
        self.start(capabilities={'textDocument': {'hover': {
            'contentFormat': ['plaintext']}}})
        cc = self.request('textDocument/hover', self.main, 5, 9)['contents']
        self.assertEqual(cc['kind'], 'plaintext')
        self.assertIn("'CC' = 'cc'", cc['value'])
        self.assertNotIn('`', cc['value'])
        lib = self.request('textDocument/hover', self.main, 4, 10)['contents']
        self.assertIn('    print in lib', lib['value'])
        self.assertEqual(self.server.shut_down(), 0)

    def test_document_symbols(self):
        """A hierarchy to a client that shows one, else a flat list."""
        expected = [('all', 12, 3, 6), ('OUT', 13, 0, 0), ('CC', 13, 2, 2)]
        for hierarchical in (True, False):
            with self.subTest(hierarchical=hierarchical):
                self.server = Session()
                self.addCleanup(self.server.close)
                self.start(capabilities={'textDocument': {'documentSymbol': {
                    'hierarchicalDocumentSymbolSupport': hierarchical}}})
                symbols = self.server.result(self.server.request(
                    'textDocument/documentSymbol',
                    {'textDocument': {'uri': self.main}}))
                ranges = [s['range'] if hierarchical else
                          s['location']['range'] for s in symbols]
                self.assertEqual(
                    [(s['name'], s['kind'], r['start']['line'],
                      r['end']['line']) for s, r in zip(symbols, ranges)],
                    expected)
                self.assertEqual(
                    all('selectionRange' in s for s in symbols), hierarchical)
                self.assertEqual(self.server.shut_down(), 0)

    def test_completion(self):
        text = MAIN + '    call \n    $(\n    \ntas\n\tcall\t\n'
        self.start(text)
        cases = [
            ((7, 9), {'lib', 'all'}),
            ((11, 6), {'lib', 'all'}),  # a TAB after call, as a run reads it
            ((8, 6), {'OUT', 'CC'}),
            ((9, 4), {'print', 'call', 'cmd', 'exit'}),
            ((10, 3), {'task', 'include'}),
        ]
        for (line, character), labels in cases:
            with self.subTest(line=line):
                items = self.request('textDocument/completion', self.main,
                                     line, character)
                self.assertEqual({item['label'] for item in items}, labels)
        self.assertEqual(self.server.shut_down(), 0)

    def test_references(self):
        self.start()
        places = self.request('textDocument/references', self.main, 5, 9,
                              context={'includeDeclaration': True})
        self.assertEqual(
            sorted((p['uri'], p['range']['start']['line']) for p in places),
            sorted([(self.lib, 0), (self.main, 2), (self.main, 5)]))
        calls = self.request('textDocument/references', self.main, 4, 10,
                             context={'includeDeclaration': False})
        self.assertEqual([(p['uri'], p['range']['start']['line'])
                          for p in calls], [(self.main, 4)])
        self.assertEqual(self.server.shut_down(), 0)


class Columns(Workspace):
    # A reference after text outside ASCII: e-acute is 1 UTF-16 unit and 2
    # bytes, the G clef 2 units (a surrogate pair) and 4 bytes.
    TEXT = 'CC = cc\ntask all\n    print \u00e9\U0001D11E $(CC)\n'

    def reference_at(self, character):
        hover = self.request('textDocument/hover', self.main, 2, character)
        return hover and hover['range']

    def test_utf16_by_default(self):
        self.start(self.TEXT)
        self.assertEqual(self.reference_at(14),
                         {'start': {'line': 2, 'character': 14},
                          'end': {'line': 2, 'character': 19}})
        self.assertIsNone(self.reference_at(12))
        self.assertEqual(self.server.shut_down(), 0)

    def test_utf8_when_offered(self):
        self.start(self.TEXT, capabilities={'general': {
            'positionEncodings': ['utf-8']}})
        self.assertEqual(self.reference_at(17),
                         {'start': {'line': 2, 'character': 17},
                          'end': {'line': 2, 'character': 22}})
        self.assertIsNone(self.reference_at(13))
        self.assertEqual(self.server.shut_down(), 0)


class Features(unittest.TestCase):
    """Each request once, on two workspace folders: a (the root), where
    main.tovi is open and includes lib.tovi, which other.tovi includes too,
    and b; each answer compared whole."""

    MAIN = ('# The build of the workspace,\n# in two comment lines.\n'
            'OUT = build\ninclude lib.tovi\ntask all\n    call lib\n'
            '    cmd $(CC) -o $(OUT)/hello hello.c\n    prnt oops\n'
            '    cmd tovi main.tovi lib\nprint stray\n')
    FILES = {
        'a/lib.tovi': 'task lib\n    print in lib\nCC = cc\n',
        'a/other.tovi': 'include lib.tovi\ntask other\n    call lib\n',
        'a/sub/deep.tovi': 'task deep\n',
        'a/main.tovi': 'task saved\n',  # not what the editor shows
        'b/b.tovi': 'LIBRARY = b\nNAME = bee\ntask $(NAME)\n'
                    '    print $(LIBRARY)\ntask caller\n    call bee\n',
    }

    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)
        for name, text in self.FILES.items():
            path = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as out:
                out.write(text)
        self.server = Session()
        self.addCleanup(self.server.close)
        a, b = (uri_of(os.path.join(self.root, f)) for f in 'ab')
        self.capabilities = self.server.initialize(
            rootUri=a, workspaceFolders=[{'uri': a, 'name': 'a'},
                                         {'uri': b, 'name': 'b'}]
        )['capabilities']
        self.main = self.uri('a/main.tovi')
        self.server.open(self.main, self.MAIN)
        self.server.diagnostics(self.main)

    def uri(self, name):
        return uri_of(os.path.join(self.root, name))

    def ask(self, method, uri=None, **params):
        if uri is not False:
            params['textDocument'] = {'uri': uri or self.main}
        return self.server.result(self.server.request(method, params))

    def refusal(self, method, uri=None, **params):
        params['textDocument'] = {'uri': uri or self.main}
        reply = self.server.reply(self.server.request(method, params))
        self.assertEqual(reply['error']['code'], -32803, reply)
        return reply['error']['message']

    def test_answers(self):
        def at(line, character):
            return {'line': line, 'character': character}

        def span(line, start, end):
            return {'start': at(line, start), 'end': at(line, end)}

        def edit(line, start, end, text):
            return {'range': span(line, start, end), 'newText': text}

        # The capabilities are those served below, and the older ones.
        self.assertEqual(sorted(self.capabilities), sorted([
            'positionEncoding', 'textDocumentSync', 'workspace',
            'definitionProvider', 'hoverProvider', 'documentSymbolProvider',
            'referencesProvider', 'completionProvider', 'codeLensProvider',
            'renameProvider', 'documentLinkProvider', 'foldingRangeProvider',
            'documentHighlightProvider', 'workspaceSymbolProvider',
            'semanticTokensProvider', 'inlayHintProvider',
            'codeActionProvider', 'documentFormattingProvider']))
        self.assertEqual(self.capabilities['codeActionProvider'],
                         {'codeActionKinds': ['quickfix', 'source.fixAll']})
        self.assertEqual(self.capabilities['semanticTokensProvider']['legend'],
                         {'tokenTypes': ['function', 'variable', 'keyword',
                                         'string', 'comment'],
                          'tokenModifiers': ['declaration']})

        argument = {'uri': self.main, 'file': 'main.tovi', 'task': 'all',
                    'folder': os.path.join(self.root, 'a'), 'line': 4,
                    'lastLine': 8}
        self.assertEqual(self.ask('textDocument/codeLens'), [
            {'range': span(4, 5, 8), 'command': {
                'title': title, 'command': command, 'arguments': [argument]}}
            for title, command in (('Run', 'tovi.run'),
                                   ('Dry run', 'tovi.dryRun'))])
        self.assertEqual(self.ask('textDocument/foldingRange'), [
            {'startLine': 0, 'endLine': 1, 'kind': 'comment'},
            {'startLine': 4, 'endLine': 8}])
        self.assertEqual(self.ask('textDocument/documentLink'), [
            {'range': span(3, 8, 16), 'target': self.uri('a/lib.tovi'),
             'tooltip': os.path.join(self.root, 'a', 'lib.tovi')}])
        # Five numbers a token: line and start (from the token before),
        # length, type (function, variable, keyword, string, comment: a line
        # that never runs) and modifiers (1: where it is defined).
        self.assertEqual(self.ask('textDocument/semanticTokens/full'), {
            'data': [2, 0, 3, 1, 1,     # OUT =
                     1, 0, 7, 2, 0,     # include
                     0, 8, 8, 3, 0,     # lib.tovi
                     1, 0, 4, 2, 0,     # task
                     0, 5, 3, 0, 1,     # all
                     1, 4, 4, 2, 0,     # call
                     0, 5, 3, 0, 0,     # lib
                     1, 4, 3, 2, 0,     # cmd
                     0, 4, 5, 1, 0,     # $(CC)
                     0, 9, 6, 1, 0,     # $(OUT)
                     1, 4, 9, 4, 0,     # prnt oops: no command
                     1, 4, 3, 2, 0,     # cmd
                     1, 0, 11, 4, 0]})  # print stray: at the margin
        self.assertEqual(self.ask('textDocument/semanticTokens/range',
                                  range={'start': at(6, 0),
                                         'end': at(6, 40)}),
                         {'data': [6, 4, 3, 2, 0, 0, 4, 5, 1, 0,
                                   0, 9, 6, 1, 0]})
        self.assertEqual(self.ask('textDocument/inlayHint',
                                  range={'start': at(0, 0), 'end': at(20, 0)}),
                         [{'position': at(6, 13), 'label': '= cc',
                           'paddingLeft': True,
                           'tooltip': 'CC, defined at lib.tovi:3'},
                          {'position': at(6, 23), 'label': '= build',
                           'paddingLeft': True,
                           'tooltip': 'OUT, defined at main.tovi:3'}])
        self.assertEqual(self.ask('textDocument/documentHighlight',
                                  position=at(2, 1)),
                         [{'range': span(2, 0, 3), 'kind': 3},
                          {'range': span(6, 17, 23), 'kind': 2}])

        # Rename: of the task lib, from its call, in lib.tovi, the call,
        # the cmd line that runs it, and other.tovi, which is not open but
        # includes lib.tovi too; of CC, in lib.tovi and here.
        self.assertEqual(self.ask('textDocument/prepareRename',
                                  position=at(5, 10)),
                         {'range': span(5, 9, 12), 'placeholder': 'lib'})
        self.assertEqual(
            self.ask('textDocument/rename', position=at(5, 10),
                     newName='library'),
            {'changes': {
                self.uri('a/lib.tovi'): [edit(0, 5, 8, 'library')],
                self.main: [edit(5, 9, 12, 'library'),
                            edit(8, 23, 26, 'library')],
                self.uri('a/other.tovi'): [edit(2, 9, 12, 'library')]}})
        self.assertEqual(
            self.ask('textDocument/rename', position=at(6, 10),
                     newName='COMPILER'),
            {'changes': {self.uri('a/lib.tovi'): [edit(2, 0, 2, 'COMPILER')],
                         self.main: [edit(6, 10, 12, 'COMPILER')]}})
        refused = [
            ((5, 10), 'a=b', "'a=b' cannot be a task name: '=' would make "
                             "each call of it a definition"),
            ((5, 10), 'all', "'lib' is not renamed to 'all': a task named "
                             "'all' is already defined, at main.tovi:5"),
            ((5, 10), 'x y', "'lib' is not renamed to 'x y': the command at "
                             "main.tovi:9 would need 'x y' quoted another "
                             "way: rename it there by hand"),
            ((2, 1), 'CC', "'OUT' is not renamed to 'CC': a variable named "
                           "'CC' is already defined, at lib.tovi:3"),
            ((2, 1), 'taskname', "'taskname' cannot be a variable name: a "
                                 "definition that starts with 'task' is read "
                                 "as that statement"),
            ((2, 1), 'A)', "'A)' cannot be a variable name: ')' would end "
                           "each reference to it"),
        ]
        for (line, character), name, message in refused:
            with self.subTest(name=name):
                self.assertEqual(self.refusal('textDocument/rename',
                                              position=at(line, character),
                                              newName=name), message)
        b = self.uri('b/b.tovi')
        with open(os.path.join(self.root, 'b', 'b.tovi')) as text:
            self.server.open(b, text.read())
        # A header made by a reference: the reference's variable is what
        # is renamed there, and the task is not renamed from its call.
        self.assertEqual(self.ask('textDocument/prepareRename', b,
                                  position=at(2, 8)),
                         {'range': span(2, 7, 11), 'placeholder': 'NAME'})
        self.assertEqual(
            self.refusal('textDocument/rename', b, position=at(5, 10),
                         newName='b2'),
            "'bee' is not renamed to 'b2': the task name at b.tovi:3 is made "
            "by a reference: rename it there by hand")

        # Completion: each item replaces the word under the cursor.
        def item(label, kind, detail, word, documentation=None):
            made = {'label': label, 'kind': kind, 'detail': detail,
                    'textEdit': {'range': word, 'newText': label}}
            if documentation:
                made['documentation'] = {'kind': 'markdown',
                                         'value': documentation}
            return made
        self.assertEqual(
            self.ask('textDocument/completion', position=at(6, 11)),
            [item('OUT', 6, 'build', span(6, 10, 12),
                  '`OUT` = `build`\n\nDefined at main.tovi:3, the '
                  'definition that wins.'),
             item('CC', 6, 'cc', span(6, 10, 12),
                  '`CC` = `cc`\n\nDefined at lib.tovi:3, the definition '
                  'that wins.')])
        self.assertEqual(
            self.ask('textDocument/completion', position=at(5, 10)),
            [item('lib', 3, 'task, lib.tovi:1', span(5, 9, 12),
                  'task `lib`, lib.tovi:1\n\n```tovi\nprint in lib\n```'),
             item('all', 3, 'task, main.tovi:5', span(5, 9, 12),
                  'task `all`, main.tovi:5\n\n```tovi\ncall lib\n'
                  'cmd cc -o build/hello hello.c\nprnt oops\n'
                  'cmd tovi main.tovi lib\n```')])
        self.assertEqual(
            self.ask('textDocument/completion', position=at(3, 9)),
            [item(name, kind, what, span(3, 8, 16)) for name, kind, what in (
                ('lib.tovi', 17, 'file'), ('main.tovi', 17, 'file'),
                ('other.tovi', 17, 'file'), ('sub/', 19, 'folder'))])
        self.assertEqual(
            [(i['label'], i['textEdit']['range']) for i in self.ask(
                'textDocument/completion', position=at(7, 6))],
            [(word, span(7, 4, 8)) for word in ('print', 'call', 'cmd',
                                                 'exit')])

        # Symbols of both folders, open or not: names that hold l, then b.
        def symbol(name, kind, uri, line, start, end, container):
            return {'name': name, 'kind': kind, 'containerName': container,
                    'location': {'uri': uri, 'range': span(line, start, end)}}
        self.assertEqual(self.ask('workspace/symbol', False, query='lb'), [
            symbol('lib', 12, self.uri('a/lib.tovi'), 0, 5, 8, 'lib.tovi'),
            symbol('LIBRARY', 13, b, 0, 0, 7, 'b.tovi')])
        self.assertEqual(
            [s['name'] for s in self.ask('workspace/symbol', False,
                                         query='DEE')], ['deep'])
        self.assertEqual(self.server.shut_down(), 0)


def main():
    global TOVI
    parser = argparse.ArgumentParser()
    parser.add_argument('--server', required=True)
    parser.add_argument('--tovi', required=True)
    args, rest = parser.parse_known_args()
    session_test.SERVER = os.path.abspath(args.server)
    TOVI = os.path.abspath(args.tovi)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
