#!/usr/bin/env python3
"""tovi.exe and tovi-lsp.exe with paths outside ASCII, under Wine.

    python3 tests/windows/paths_test.py --build BUILD_MINGW_DIR [TEST...]

Wine's environment (WINEPREFIX, a running wineserver, a UTF-8 locale) comes
from the caller, .ci/windows. Wine shows the Linux root as drive Z:, so a
folder made here is Z:\\tmp\\... to the programs. Standard library only;
the Session comes from tests/lsp/session_test.py.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from urllib.parse import quote

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                '..', 'lsp'))
import session_test  # noqa: E402
from session_test import Session  # noqa: E402

BUILD = None

# A folder in the ANSI code page (cp1252 under Wine's default locale) and
# names outside it, which only UTF-8 and UTF-16 hold.
FOLDER = 'Zo\u00eb \u0416'
INCLUDED = '\u00fcn\u00ef.tovi'


def windows_path(path):
    return 'Z:' + path.replace('/', '\\')


def tovi_without_manifest_code_page(folder):
    """A copy of tovi.exe as Windows before 1903 runs it: its manifest's
    activeCodePage unknown, so its ANSI code page is the system's."""
    with open(os.path.join(BUILD, 'tovi.exe'), 'rb') as exe:
        data = exe.read()
    assert data.count(b'</activeCodePage>') == 1, 'no activeCodePage element'
    copy = os.path.join(folder, 'tovi.exe')
    with open(copy, 'wb') as exe:
        exe.write(data.replace(b'activeCodePage', b'activeCodePagX'))
    return copy


class Run(unittest.TestCase):
    """A task file in a folder outside ASCII that includes a file named
    outside ASCII and runs a command that names it."""

    def test_a_task_file_in_a_folder_outside_ascii(self):
        scratch = os.path.realpath(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, scratch)
        inner = os.path.join(scratch, 'Zo\u00eb', '\u0416')
        os.makedirs(inner)
        with open(os.path.join(inner, INCLUDED), 'w', encoding='utf-8') as f:
            f.write('WHO = \u00fcn\u00ef \u0416\n')
        main = os.path.join(scratch, 'Zo\u00eb', 'main.tovi')
        with open(main, 'w', encoding='utf-8') as f:
            f.write('include Zo\u00eb/\u0416/%s\n'
                    'task all\n'
                    '    print hello from $(WHO)\n'
                    '    cmd type "Zo\u00eb\\\u0416\\%s"\n' % (INCLUDED, INCLUDED))
        expected = ('hello from \u00fcn\u00ef \u0416\n'
                    '[CMD] type "Zo\u00eb\\\u0416\\%s"\n'
                    'WHO = \u00fcn\u00ef \u0416\n' % INCLUDED)
        os.mkdir(os.path.join(scratch, 'bin'))
        programs = [
            ('tovi.exe', os.path.join(BUILD, 'tovi.exe')),
            ('without the manifest',
             tovi_without_manifest_code_page(os.path.join(scratch, 'bin'))),
        ]
        for name, exe in programs:
            for task_file in ('Zo\u00eb/main.tovi', windows_path(main)):
                with self.subTest(program=name, task_file=task_file):
                    run = subprocess.run(
                        ['wine', exe, task_file, 'all'], cwd=scratch,
                        stdin=subprocess.DEVNULL, capture_output=True,
                        timeout=300)
                    self.assertEqual(
                        run.stdout.decode('utf-8', 'replace')
                        .replace('\r\n', '\n'), expected)
                    self.assertEqual(run.returncode, 0)


class Server(unittest.TestCase):
    """tovi-lsp.exe serving a folder outside ASCII. lib/ünï.tovi is on disk
    only; lib/other.tovi is open with text of its own, which main.tovi's
    include line names in another spelling."""

    MAIN = ('include lib/%s\n'
            'include LIB/other.tovi\n'
            'task all\n'
            '    call other\n'
            '    print $(WHO)\n'
            '    prnt main\n' % INCLUDED)

    def setUp(self):
        self.folder = os.path.join(os.path.realpath(tempfile.mkdtemp()),
                                   FOLDER)
        self.addCleanup(shutil.rmtree, os.path.dirname(self.folder))
        os.makedirs(os.path.join(self.folder, 'lib'))
        with open(os.path.join(self.folder, 'lib', INCLUDED), 'w',
                  encoding='utf-8') as f:
            f.write('WHO = disk\n'
                    'task lib\n'
                    '    prnt lib\n')
        with open(os.path.join(self.folder, 'lib', 'other.tovi'), 'w') as f:
            f.write('task other\n    prnt disk\n')
        # What is on disk for main.tovi is not what the editor shows.
        with open(os.path.join(self.folder, 'main.tovi'), 'w') as f:
            f.write('task saved\n')

    def uri(self, drive, *names):
        """The URI of a file of the folder as a client spells it: VS Code
        writes file:///z%3A/..., Neovim file:///Z:/..."""
        path = '/'.join((self.folder,) + names)
        return 'file:///' + drive + quote(path, safe='/')

    def published(self, server, uris):
        """The diagnostics published for each of uris, by URI: changes that
        come together are published once the server has caught up, which
        may be after it has answered a request sent after them."""
        said = {}
        for uri in uris:
            params = server.diagnostics(uri)
            said[uri] = [(d['range']['start']['line'],
                          d['message'].split(' ')[0])
                         for d in params['diagnostics']]
        return said

    def definition(self, server, uri, line, character):
        return server.result(server.request('textDocument/definition', {
            'textDocument': {'uri': uri},
            'position': {'line': line, 'character': character}}))

    def test_diagnostics_and_definitions_in_the_clients_spelling(self):
        for drive in ('z%3A', 'Z:'):
            with self.subTest(drive=drive):
                server = Session()
                self.addCleanup(server.close)
                main = self.uri(drive, 'main.tovi')
                other = self.uri(drive, 'lib', 'other.tovi')
                on_disk = self.uri(drive, 'lib', INCLUDED)
                server.initialize(rootUri=self.uri(drive))
                server.open(other, 'task other\n    print buffer\n')
                server.open(main, self.MAIN)
                # The buffer of lib/other.tovi stands in for the file: its
                # trap on disk ('prnt disk') is never read.
                self.assertEqual(self.published(server,
                                                (other, main, on_disk)), {
                    other: [],
                    main: [(5, "'prnt")],
                    on_disk: [(2, "'prnt")],
                })
                found = self.definition(server, main, 3, 10)  # call other
                self.assertEqual((found['uri'], found['range']['start']),
                                 (other, {'line': 0, 'character': 5}))
                found = self.definition(server, main, 4, 14)  # $(WHO)
                self.assertEqual((found['uri'], found['range']['start']),
                                 (on_disk, {'line': 0, 'character': 0}))
                hover = server.result(server.request('textDocument/hover', {
                    'textDocument': {'uri': main},
                    'position': {'line': 0, 'character': 10}}))
                # The path as the server spells it: from the workspace
                # folder, its drive letter the client's.
                path = os.path.join(self.folder, 'lib', INCLUDED)
                self.assertEqual(hover['contents']['value'],
                                 '`%s:%s`' % (drive[0],
                                              path.replace('/', '\\')))
                self.assertEqual(server.shut_down(), 0)


def main():
    global BUILD
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    args, rest = parser.parse_known_args()
    BUILD = os.path.abspath(args.build)
    session_test.SERVER = os.path.join(BUILD, 'tovi-lsp.exe')
    session_test.WRAPPER = ['wine']
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
