// tasks.js: the tasks of the task files in the workspace, for Run Task.
// Each is "tovi FILE TASK", run in the folder that include paths start
// from; the names are those that "tovi FILE" lists.
'use strict';
const childProcess = require('child_process');
const path = require('path');
const vscode = require('vscode');

const TYPE = 'tovi';
// A listing that takes longer is waiting for input: an included pipe or
// terminal, which Run Task must not wait for.
const LIST_TIMEOUT_MS = 10000;

// The task names of a listing: "tovi FILE" prints the usage, then
// "Tasks:" and a "  - NAME" line for each task, in the order of the file.
// A name is all the rest of its line, blanks at its end included (they
// belong to the name); a name that two tasks bear runs the first, and an
// empty one would be a blank entry in the list. A listing without "Tasks:"
// (a load error) names none.
function parseListing(output) {
  const names = [];
  let inList = false;
  // The Windows C runtime ends lines with CR LF; no name holds a CR.
  for (const line of output.split('\n').map((l) => l.replace(/\r$/, ''))) {
    if (!inList) {
      inList = line === 'Tasks:';
    } else if (line.startsWith('  - ')) {
      const name = line.slice(4);
      if (name !== '' && !names.includes(name)) names.push(name);
    }
  }
  return names;
}

// The folder that include paths start from: the workspace folder, or the
// setting tovi.server.workingDirectory, relative to it when relative.
function runFolder(folder) {
  const setting =
      vscode.workspace.getConfiguration('tovi').get('server.workingDirectory');
  return setting ? path.resolve(folder.uri.fsPath, setting) :
                   folder.uri.fsPath;
}

function toviProgram() {
  return vscode.workspace.getConfiguration('tovi').get('path') || 'tovi';
}

function makeTask(folder, file, name, definition) {
  const task = new vscode.Task(
      definition, folder, `${name} - ${file}`, TYPE,
      new vscode.ProcessExecution(
          toviProgram(), [file, name], {cwd: runFolder(folder)}),
      []);
  task.detail = `tovi ${file} ${name}`;
  return task;
}

// Runs "tovi FILE" in cwd and gives the names it lists. It exits with 255
// after listing; a load error or a missing tovi goes to the output channel
// and lists nothing.
function listTasks(file, cwd, output) {
  return new Promise((resolve) => {
    childProcess.execFile(
        toviProgram(), [file], {cwd: cwd, timeout: LIST_TIMEOUT_MS},
        (error, stdout) => {
          const names = parseListing(String(stdout));
          if (names.length === 0 && error) {
            const said = String(stdout).split('\n')[0] || error.message;
            output.appendLine(`tovi ${file}: ${said}`);
          }
          resolve(names);
        });
  });
}

async function provideTasks(output) {
  const tasks = [];
  for (const folder of vscode.workspace.workspaceFolders || []) {
    const cwd = runFolder(folder);
    const uris = await vscode.workspace.findFiles(
        new vscode.RelativePattern(folder, '**/*.tovi'), '**/node_modules/**');
    const files = uris.map((uri) => path.relative(cwd, uri.fsPath)).sort();
    for (const file of files) {
      for (const name of await listTasks(file, cwd, output)) {
        tasks.push(makeTask(folder, file, name, {type: TYPE, file, task: name}));
      }
    }
  }
  return tasks;
}

// A tovi task of tasks.json: its file and task are all it needs.
function resolveTask(task) {
  const {file, task: name} = task.definition;
  if (typeof file !== 'string' || typeof name !== 'string') return undefined;
  const folder = task.scope && task.scope.uri ?
      task.scope :
      (vscode.workspace.workspaceFolders || [])[0];
  if (!folder) return undefined;
  // VS Code matches the resolved task by its definition object.
  return makeTask(folder, file, name, task.definition);
}

function registerTaskProvider(output) {
  return vscode.tasks.registerTaskProvider(TYPE, {
    provideTasks: () => provideTasks(output),
    resolveTask: resolveTask,
  });
}

module.exports = {parseListing, provideTasks, resolveTask, registerTaskProvider};
