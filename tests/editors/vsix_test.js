// The .vsix that editors/vscode/build-vsix makes, unpacked (with cmake -E
// tar, which reads zip files): its extension.js loads there, with the
// language client and all the client needs taken from the .vsix itself, and
// it holds none of the packages that only build or test the extension.
// Only "vscode", which VS Code provides, is a stand-in.
//
//   node tests/editors/vsix_test.js TOVI.vsix
'use strict';
const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const Module = require('module');
const os = require('os');
const path = require('path');

const vsix = path.resolve(process.argv[2]);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tovi-vsix-'));
process.on('exit', () => fs.rmSync(scratch, {recursive: true, force: true}));
childProcess.execFileSync('cmake', ['-E', 'tar', 'xf', vsix], {cwd: scratch});
const extension = path.join(scratch, 'extension');
const manifest =
    JSON.parse(fs.readFileSync(path.join(extension, 'package.json'), 'utf8'));

// Packages are looked for in the .vsix alone: not in editors/vscode, nor
// anywhere above the scratch folder.
const modules = path.join(extension, 'node_modules');
const devOnly = Object.keys(manifest.devDependencies || {})
                    .filter((name) => fs.existsSync(path.join(modules, name)));
assert.deepStrictEqual(devOnly, [], 'packages for building only in the .vsix');

// Whatever the client asks of "vscode" as it loads: a function that gives
// the same again.
const anything = new Proxy(function() {}, {
  get: (target, key) => key === 'prototype' ? {} :
      key === Symbol.toPrimitive               ? () => '' :
                                                 anything,
  apply: () => anything,
  construct: () => ({}),
});
const realLoad = Module._load;
Module._load = function(request, ...rest) {
  return request === 'vscode' ? anything : realLoad.call(this, request, ...rest);
};
const main = require(path.join(extension, manifest.main));
assert.strictEqual(typeof main.activate, 'function');
const resolved = require.resolve('vscode-languageclient/node', {paths: [extension]});
assert.ok(resolved.startsWith(modules + path.sep), `the client is ${resolved}`);
const {LanguageClient} = require(resolved);
for (const method of ['start', 'stop']) {
  assert.strictEqual(typeof LanguageClient.prototype[method], 'function', method);
}
console.log(`vsix: ${path.basename(vsix)} holds the extension and the ` +
            `language client ${require(path.join(modules, 'vscode-languageclient', 'package.json')).version}`);
