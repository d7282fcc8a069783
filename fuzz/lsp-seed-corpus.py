#!/usr/bin/env python3
"""Writes lsp_fuzzer's seed inputs, sessions a client could send, into a
directory (run by hand):

    fuzz/lsp-seed-corpus.py fuzz/lsp-corpus

Each input is a byte stream and the control byte (see lsp_fuzzer.cpp).
"""
import json
import os
import sys

PRE_INITIALIZED = 0x10
UTF8 = 0x20
WINDOWS = 0x40


def frame(body):
    if not isinstance(body, bytes):
        body = json.dumps(body, ensure_ascii=False).encode('utf-8')
    return b'Content-Length: %d\r\n\r\n' % len(body) + body


def request(id_, method, params=None):
    message = {'jsonrpc': '2.0', 'id': id_, 'method': method}
    if params is not None:
        message['params'] = params
    return frame(message)


def notify(method, params=None):
    message = {'jsonrpc': '2.0', 'method': method}
    if params is not None:
        message['params'] = params
    return frame(message)


def initialize(utf8=False):
    encodings = ['utf-8', 'utf-16'] if utf8 else ['utf-16']
    return request(1, 'initialize', {
        'processId': None, 'rootUri': 'file:///w',
        'capabilities': {'general': {'positionEncodings': encodings}},
        'initializationOptions': {'workingDirectory': 'sub'}}) + \
        notify('initialized', {})


def at(uri, line, character):
    return {'textDocument': {'uri': uri},
            'position': {'line': line, 'character': character}}


def change(uri, version, start, end, text):
    return notify('textDocument/didChange', {
        'textDocument': {'uri': uri, 'version': version},
        'contentChanges': [{'range': {
            'start': {'line': start[0], 'character': start[1]},
            'end': {'line': end[0], 'character': end[1]}}, 'text': text}]})


def open_document(uri, text, version=1):
    return notify('textDocument/didOpen', {'textDocument': {
        'uri': uri, 'languageId': 'tovi', 'version': version, 'text': text}})


TASKS = ('CC = cc\r\ninclude inc.tovi\ntask all\r    print \U0001D11E\u00e9 '
         '$(CC)\n    call build\ntask build\n\tcmd $(CC) -o x x.c\n')
URI = 'file:///w/build.tovi'


def every_request(uri):
    return b''.join(request(10 + i, method, at(uri, 3, 14))
                    for i, method in enumerate([
                        'textDocument/definition', 'textDocument/hover',
                        'textDocument/documentSymbol',
                        'textDocument/completion',
                        'textDocument/references']))


SEEDS = {
    'session-utf16': (
        initialize() + open_document(URI, TASKS) +
        change(URI, 2, (3, 11), (3, 12), 'x') +
        change(URI, 3, (0, 0), (1, 0), '') +
        notify('textDocument/didChange', {
            'textDocument': {'uri': URI, 'version': 4},
            'contentChanges': [{'text': 'task a\n'}, {'range': {
                'start': {'line': 0, 'character': 6},
                'end': {'line': 0, 'character': 6}}, 'text': '\r\n\tcall a'}]}) +
        every_request(URI) +
        notify('textDocument/didClose', {'textDocument': {'uri': URI}}) +
        request(2, 'shutdown') + notify('exit'), 0),
    'session-utf8': (
        initialize(utf8=True) + open_document(URI, TASKS) +
        change(URI, 2, (3, 14), (3, 16), '') + every_request(URI) +
        request(2, 'shutdown') + notify('exit'), 3),
    'pre-initialized-windows': (
        open_document('file:///c%3A/w/a%20b.tovi', TASKS) +
        change('file:///c%3A/w/a%20b.tovi', 2, (9, 9), (0, 0), 'z') +
        open_document('file://host/share/x.tovi', 'x\x00\x1a\r') +
        notify('textDocument/didClose',
               {'textDocument': {'uri': 'file:///C:/w/a%20b.tovi'}}),
        PRE_INITIALIZED | WINDOWS | 7),
    'lifecycle': (
        request(1, 'textDocument/hover', at(URI, 0, 0)) +
        notify('textDocument/didOpen', {}) + initialize() +
        request(2, 'initialize', {}) + request(3, 'shutdown') +
        request(4, 'textDocument/hover', at(URI, 0, 0)) + notify('exit') +
        request(5, 'shutdown'), 1),
    'bad-framing': (
        b'Content-Type: x\r\n\r\n{}' + b'Content-Length: 2x\r\n\r\n{}' +
        b'Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}' +
        b'Content-Length: 5\n\n{}' + b'content-length:\t40 \r\n\r\n' +
        request(2, 'shutdown') + b'Content-Length: 999\r\n\r\n{"a":' +
        notify('exit'), PRE_INITIALIZED | 2),
    'bad-json-rpc': (
        frame(b'not json') + frame(b'[{"jsonrpc":"2.0","id":1}]') +
        frame(b'{"jsonrpc":"1.0","id":2,"method":"m"}') +
        frame(b'{"jsonrpc":"2.0","id":1.5,"method":"m"}') +
        frame(b'{"jsonrpc":"2.0","id":3,"method":"m","params":"p"}') +
        frame(b'{"jsonrpc":"2.0","id":4,"result":null}') +
        frame(b'{"jsonrpc":"2.0","method":"\xff"}') +
        request(5, '$/unknown') + notify('$/cancelRequest', {'id': 5}) +
        request(6, 'textDocument/definition', {'position': {'line': -1}}) +
        request(7, 'textDocument/references', at(URI, 2147483647, 0)),
        PRE_INITIALIZED),
    'deep-json': (frame(b'[' * 2400 + b']' * 2400) +
                  frame(b'{"a":' * 450 + b'1' + b'}' * 450), 0),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (stream, control) in SEEDS.items():
        with open(os.path.join(out, 'seed-' + name), 'wb') as f:
            f.write(stream + bytes([control]))


if __name__ == '__main__':
    main()
