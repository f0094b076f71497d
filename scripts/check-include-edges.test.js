#!/usr/bin/env node
// The include check's own test: copies the tree the check reads (the
// CMakeLists.txt files, docs/ARCHITECTURE.md, the scanned sources) into a
// temporary folder, puts one include into one file of the copy, and runs the
// check on the copy. Each row says what the check must answer: the line it
// prints for the planted include, or a pass. Exits 1 when any row differs.

'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const root = path.resolve(__dirname, '..');
const check = path.join(__dirname, 'check-include-edges.js');
const copied = ['docs/ARCHITECTURE.md', 'core/src', 'tui/src', 'fuzz', 'tests/support'];

// file: where the include goes (as its second line); include: the line put
// there; wants: the line the check prints for it, or null when the check
// must pass.
const cases = [
  {
    what: 'a folderless quoted include of a header of the own folder',
    file: 'core/src/model/state.cpp',
    include: '#include "result.hpp"',
    wants: 'core/src/model/state.cpp:2: includes "result.hpp" without its folder, which finds ' +
      'core/src/model/result.hpp only next to the file; name it from its include root: "model/result.hpp"',
  },
  {
    what: 'a relative include of a header of another folder',
    file: 'core/src/dxtrade/wire.hpp',
    include: '#include "../model/records_json.hpp"',
    wants: 'core/src/dxtrade/wire.hpp:2: includes "../model/records_json.hpp", a relative path; ' +
      'name it from its include root: "model/records_json.hpp"',
  },
  {
    what: 'an angle-bracket include of a layer the module may not use',
    file: 'core/src/dxtrade/frame.cpp',
    include: '#include <diagnostics/diag.hpp>',
    wants: 'core/src/dxtrade/frame.cpp:2: includes core/src/diagnostics/diag.hpp (dxtrade_push → diagnostics, not allowed)',
  },
  {
    what: 'a folderless include that the compiler finds next to the file, not the root header of that name',
    file: 'tui/src/ui/widgets.cpp',
    include: '#include "keys.hpp"',
    wants: 'tui/src/ui/widgets.cpp:2: includes "keys.hpp" without its folder, which finds ' +
      'tui/src/ui/keys.hpp only next to the file; name it from its include root: "ui/keys.hpp"',
  },
  {
    what: 'an angle-bracket include through a root that only the tests\' CMakeLists.txt gives',
    file: 'core/src/model/state.cpp',
    include: '#include <support/temp_dir.hpp>',
    wants: 'core/src/model/state.cpp:2: includes tests/support/temp_dir.hpp, which belongs to no module',
  },
  {
    what: 'an angle-bracket include of an allowed header',
    file: 'core/src/dxtrade/frame.cpp',
    include: '#include <model/result.hpp>',
    wants: null,
  },
];

function copyTree(to) {
  for (const file of ['CMakeLists.txt', 'tests/CMakeLists.txt', 'bench/CMakeLists.txt', 'fuzz/CMakeLists.txt']) {
    fs.mkdirSync(path.dirname(path.join(to, file)), { recursive: true });
    fs.copyFileSync(path.join(root, file), path.join(to, file));
  }
  for (const rel of copied) fs.cpSync(path.join(root, rel), path.join(to, rel), { recursive: true });
}

function runCheck(tree) {
  const run = spawnSync(process.execPath, [check, tree], { encoding: 'utf8' });
  return { status: run.status, out: `${run.stdout}${run.stderr}` };
}

function main() {
  const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'include-edges-test-'));
  const failures = [];
  try {
    copyTree(tree);
    const clean = runCheck(tree);
    if (clean.status !== 0) failures.push(`the copied tree, unchanged, does not pass:\n${clean.out}`);
    for (const c of cases) {
      const file = path.join(tree, c.file);
      const before = fs.readFileSync(file, 'utf8');
      const lines = before.split('\n');
      lines.splice(1, 0, c.include);
      fs.writeFileSync(file, lines.join('\n'));
      const got = runCheck(tree);
      fs.writeFileSync(file, before);
      const printed = got.out.split('\n');
      if (c.wants === null && got.status !== 0) {
        failures.push(`${c.what}: the check fails, but should pass:\n${got.out}`);
      } else if (c.wants !== null && (got.status !== 1 || !printed.includes(c.wants))) {
        failures.push(`${c.what}: wanted exit 1 and the line\n  ${c.wants}\ngot exit ${got.status}:\n${got.out}`);
      }
    }
  } finally {
    fs.rmSync(tree, { recursive: true, force: true });
  }
  for (const f of failures) console.log(f);
  console.log(`include check's own test: ${cases.length + 1} rows, ${failures.length} failed`);
  process.exit(failures.length ? 1 : 0);
}

main();
