// The VS Code problem matcher "tovi" of editors/vscode/package.json, applied
// as VS Code applies it: its regexp on each line of check-report.txt, then
// the file, line, severity, message and code groups it names must give the
// entry that check-report.tsv holds for that line (a warning's code is its
// id in brackets at the end; an error has none).
//
//   node tests/editors/problem_matcher_test.js
'use strict';
const fs = require('fs');
const path = require('path');

const root = path.join(__dirname, '..', '..');
const manifest = JSON.parse(
    fs.readFileSync(path.join(root, 'editors/vscode/package.json'), 'utf8'));
const matchers = (manifest.contributes.problemMatchers || [])
                     .filter((m) => m.name === 'tovi');
if (matchers.length !== 1) {
  console.error(`problem matcher: ${matchers.length} matchers named tovi`);
  process.exit(1);
}
const pattern = matchers[0].pattern;
const regexp = new RegExp(pattern.regexp);

const lines = fs.readFileSync(path.join(__dirname, 'check-report.txt'), 'utf8')
                  .split('\n')
                  .filter((line) => line !== '');
const expected =
    fs.readFileSync(path.join(__dirname, 'check-report.tsv'), 'utf8')
        .split('\n')
        .filter((line) => line !== '')
        .map((line) => line.split('\t'));

let failures = 0;
if (lines.length !== expected.length) {
  console.error(`${lines.length} report lines, ${expected.length} expected`);
  failures++;
}
lines.forEach((line, i) => {
  const match = regexp.exec(line);
  // VS Code takes the severity's text case-insensitively. A report on a
  // whole file (one that cannot be read) has no line: 0 here.
  const got = match && [
    match[pattern.file], match[pattern.line] || '0',
    (match[pattern.severity] || '').toLowerCase(), match[pattern.message],
    match[pattern.code] || ''
  ];
  if (!got || JSON.stringify(got) !== JSON.stringify(expected[i])) {
    console.error(`${line}\n    read as ${JSON.stringify(got)}, not ${
        JSON.stringify(expected[i])}`);
    failures++;
  }
});
console.log(`problem matcher: ${lines.length} report lines checked, ${
    failures} failures`);
process.exit(failures ? 1 : 0);
