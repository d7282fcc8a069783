#!/usr/bin/env python3
"""Writes fuzz inputs made from the end-to-end cases into a directory.

    fuzz/seed-corpus.py tests/e2e fuzz/corpus

Each run of a case whose task file is one of the case's own files becomes an
input in tovi_fuzzer's format: the task name and the arguments after it (a
dry run's too), the task file and the case's next file, with paths renamed to main.txt and inc.txt and every '/' turned
into '_' (the target skips inputs holding '/'). Files that a setup script
generates are not seen; most are far over the fuzzer's input size anyway.
"""
import os
import sys

ESCAPES = {'\\': b'\\', 'r': b'\r', 'n': b'\n', 't': b'\t', 'v': b'\v',
           'f': b'\f', '0': b'\0', '\n': b''}


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != '\\':
            out += c.encode()
            i += 1
            continue
        nxt = text[i + 1]
        if nxt == 'x':
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out += ESCAPES[nxt]
            i += 2
    return bytes(out)


def split_args(text):
    """The harness's split: blanks separate, quotes group."""
    args, i = [], 0
    while True:
        while i < len(text) and text[i] == ' ':
            i += 1
        if i == len(text):
            return args
        arg = b''
        while i < len(text) and text[i] != ' ':
            if text[i] in '"\'':
                close = text.index(text[i], i + 1)
                inner = text[i + 1:close]
                arg += unescape(inner) if text[i] == '"' else inner.encode()
                i = close + 1
            else:
                arg += text[i].encode()
                i += 1
        args.append(arg)


def parse_case(path):
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    if lines and lines[-1] == '':
        lines.pop()
    files, runs = {}, []
    i = 0
    while i < len(lines) and not lines[i].startswith('---'):
        i += 1
    while i < len(lines):
        header = split_args(lines[i][3:])
        end = i + 1
        while end < len(lines) and not (lines[end].startswith('--- ')
                                         or lines[end] == '---'):
            end += 1
        body = ''.join(line + '\n' for line in lines[i + 1:end])
        data = unescape(body) if b'escaped' in header else body.encode()
        if header and header[0] == b'file':
            files[header[1]] = data
        elif header and header[0] == b'run':
            runs.append(split_args(lines[i][7:]))
        i = end
    return files, runs


def make_inputs(files, runs):
    for args in runs:
        dry_run = args[:1] == [b'--dry-run']
        if dry_run:
            args = args[1:]
        if not args or args[0] not in files:
            continue
        main_path = args[0]
        others = [p for p in files if p != main_path]
        inc_path = others[0] if others else None

        def rename(data):
            if inc_path:
                data = data.replace(inc_path, b'inc.txt')
            return data.replace(main_path, b'main.txt').replace(b'/', b'_')

        words = [arg.replace(b'/', b'_') for arg in args[1:]]
        if dry_run:
            words = [b'--dry-run'] + words
        name = b'\0'.join(words) if words else b'\0'
        data = name + b'\n' + rename(files[main_path])
        if inc_path:
            if not data.endswith(b'\n'):
                data += b'\n'  # the "--- inc.txt" line must start a line
            data += b'--- inc.txt\n' + rename(files[inc_path])
        yield data


def main():
    cases_dir, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    seen = set()
    for root, _, names in sorted(os.walk(cases_dir)):
        for case in sorted(n for n in names if n.endswith('.case')):
            path = os.path.join(root, case)
            stem = os.path.relpath(path, cases_dir)[:-5].replace('/', '-')
            files, runs = parse_case(path)
            for k, data in enumerate(make_inputs(files, runs)):
                if data in seen:
                    continue
                seen.add(data)
                with open(os.path.join(out_dir, f'seed-{stem}-{k}'), 'wb') as f:
                    f.write(data)
    print(f'{len(seen)} inputs', file=sys.stderr)


if __name__ == '__main__':
    main()
