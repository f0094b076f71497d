#!/usr/bin/env node
// Checks every #include of the project's own sources against the layer map
// in docs/ARCHITECTURE.md (the fenced block marked "layer-map"): each file
// belongs to the first module whose pattern matches its path, and may include
// only files of its own module and of the modules listed after "->". Prints
// one line per wrong edge ("file:line: includes path (module a → module b,
// not allowed)") and exits 1 when there is any; quiet otherwise but for a
// summary.
//
// Within one folder the parts (the files of one name: x.hpp, x.cpp) include
// one another one way: a cycle between parts of a folder ("tui/src: parts
// include one another in a cycle: actions → connection → actions") fails the
// check as well.
//
// Includes are read as the compiler reads them: quoted and angle-bracket
// ones alike. A name is looked up in the include roots the build gives its
// targets (the target_include_directories of the CMakeLists.txt files), and
// only there: an include of a project header that names it without its
// folder (found next to the including file, or a different file there than
// through the roots) or by a relative path ("../model/x.hpp") fails the check
// with the file and the line, since it names a header the layer map cannot
// place the way the build does. An include that resolves to no file of the
// tree (a system or generated header) is not checked.
//
// Usage: check-include-edges.js [TREE] (the project's own tree by default).

'use strict';

const fs = require('fs');
const path = require('path');

const root = path.resolve(process.argv[2] || path.join(__dirname, '..'));
const mapFile = path.join(root, 'docs', 'ARCHITECTURE.md');
const scanned = ['core/src', 'tui/src', 'fuzz'];
const sourceExt = /\.(cpp|hpp|h|inc)$/;
const skippedDirs = new Set(['.git', 'node_modules']);

// The CMakeLists.txt files of the tree, relative to the root (build folders,
// which hold no CMakeLists.txt of ours but copies of many, are left out).
function cmakeFiles(dir = '', out = []) {
  for (const entry of fs.readdirSync(path.join(root, dir), { withFileTypes: true })) {
    const rel = path.posix.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (!skippedDirs.has(entry.name) && !fs.existsSync(path.join(root, rel, 'CMakeCache.txt'))) cmakeFiles(rel, out);
    } else if (entry.name === 'CMakeLists.txt') {
      out.push(rel);
    }
  }
  return out;
}

// The commands of a CMake file: name, arguments (quotes taken off), the
// function they stand in (if any). Enough of the language for the calls
// that name include folders.
function cmakeCommands(text) {
  const commands = [];
  const re = /^\s*([A-Za-z_][\w]*)\s*\(/gm;
  let fn = null;
  let m;
  while ((m = re.exec(text))) {
    let depth = 1;
    let at = re.lastIndex;
    while (at < text.length && depth) {
      if (text[at] === '(') depth++;
      else if (text[at] === ')') depth--;
      at++;
    }
    const body = text.slice(re.lastIndex, at - 1).replace(/#[^\n]*/g, '');
    const args = (body.match(/"[^"]*"|[^\s()]+/g) || []).map((a) => a.replace(/^"|"$/g, ''));
    const name = m[1].toLowerCase();
    if (name === 'function') fn = args[0];
    else if (name === 'endfunction') fn = null;
    commands.push({ name, args, fn });
    re.lastIndex = at;
  }
  return commands;
}

// The include roots the build gives: every folder of the tree that a
// target_include_directories names, with ${CMAKE_SOURCE_DIR},
// ${CMAKE_CURRENT_SOURCE_DIR} and, inside a function, the parsed argument
// ${ARG_X} (each value given to X where the function is called) put in.
// Folders of the build tree (${CMAKE_BINARY_DIR}: generated headers) are no
// roots of the sources. A folder named in a way this cannot read fails the
// check rather than being left out.
function includeRoots() {
  const roots = [];
  const calls = [];
  const wanted = [];
  for (const file of cmakeFiles()) {
    const dir = path.posix.dirname(file) === '.' ? '' : path.posix.dirname(file);
    for (const cmd of cmakeCommands(fs.readFileSync(path.join(root, file), 'utf8'))) {
      calls.push(cmd);
      if (cmd.name !== 'target_include_directories') continue;
      for (const arg of cmd.args.slice(1)) {
        if (/^(PUBLIC|PRIVATE|INTERFACE|SYSTEM|BEFORE|AFTER)$/.test(arg)) continue;
        if (arg.includes('${CMAKE_BINARY_DIR}') || arg.includes('${CMAKE_CURRENT_BINARY_DIR}')) continue;
        const folder = arg.replace('${CMAKE_SOURCE_DIR}', '.').replace('${CMAKE_CURRENT_SOURCE_DIR}', dir || '.');
        wanted.push({ folder, fn: cmd.fn, file });
      }
    }
  }
  for (const { folder, fn, file } of wanted) {
    const param = /\$\{ARG_(\w+)\}/.exec(folder);
    let folders = [folder];
    if (param) {
      folders = [];
      for (const call of calls.filter((c) => fn && c.name === fn.toLowerCase())) {
        const i = call.args.indexOf(param[1]);
        if (i >= 0 && i + 1 < call.args.length) folders.push(folder.replace(param[0], call.args[i + 1]));
      }
    }
    for (const f of folders) {
      if (f.includes('${')) throw new Error(`${file}: cannot read the include folder ${f}`);
      const rel = path.posix.normalize(f).replace(/\/$/, '');
      if (rel.startsWith('..')) throw new Error(`${file}: include folder ${f} lies outside the tree`);
      if (!roots.includes(rel)) roots.push(rel);
    }
  }
  if (!roots.length) throw new Error('no include folder found in the CMakeLists.txt files');
  return roots;
}

// "module: pattern pattern … -> module module …"; a pattern is a path
// relative to the root whose "*" matches any run of characters but "/".
function readMap() {
  const text = fs.readFileSync(mapFile, 'utf8');
  const block = /```text layer-map\n([\s\S]*?)```/.exec(text);
  if (!block) throw new Error(`${mapFile}: no \`\`\`text layer-map block`);
  const modules = [];
  for (const raw of block[1].split('\n')) {
    const line = raw.replace(/#.*$/, '').trim();
    if (!line) continue;
    const m = /^([\w-]+):\s*(.*?)\s*->\s*(.*)$/.exec(line);
    if (!m) throw new Error(`layer map: cannot read "${raw}"`);
    const patterns = m[2].split(/\s+/).filter(Boolean).map((p) =>
      new RegExp('^' + p.split('*').map((s) => s.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('[^/]*') + '$'));
    modules.push({ name: m[1], patterns, allowed: new Set(m[3].split(/\s+/).filter(Boolean)) });
  }
  const names = new Set(modules.map((mod) => mod.name));
  for (const mod of modules) {
    for (const dep of mod.allowed) {
      if (!names.has(dep)) throw new Error(`layer map: ${mod.name} names unknown module ${dep}`);
    }
  }
  return modules;
}

function moduleOf(modules, rel) {
  return modules.find((mod) => mod.patterns.some((re) => re.test(rel)));
}

function walk(dir, out) {
  const abs = path.join(root, dir);
  if (!fs.existsSync(abs)) return;
  for (const entry of fs.readdirSync(abs, { withFileTypes: true })) {
    const rel = path.posix.join(dir, entry.name);
    if (entry.isDirectory()) walk(rel, out);
    else if (sourceExt.test(entry.name)) out.push(rel);
  }
}

function isFile(rel) {
  const abs = path.join(root, rel);
  return fs.existsSync(abs) && fs.statSync(abs).isFile();
}

// The file of the tree an include names, as the build finds it (through the
// roots alone), or a fault when it names a project header in a way that
// only works from the including file's folder.
function resolveInclude(roots, fromRel, name) {
  const viaRoots = roots.map((r) => path.posix.normalize(path.posix.join(r, name))).find(isFile) || null;
  const besideRel = path.posix.normalize(path.posix.join(path.posix.dirname(fromRel), name));
  const beside = !besideRel.startsWith('..') && isFile(besideRel) ? besideRel : null;
  const fromRoot = (rel) => {
    const r = roots.find((base) => rel.startsWith(base + '/'));
    return r ? rel.slice(r.length + 1) : rel;
  };
  if (name.split('/').some((part) => part === '.' || part === '..')) {
    const target = beside || viaRoots;
    if (target) return { fault: `includes "${name}", a relative path; name it from its include root: "${fromRoot(target)}"` };
    return { target: null };
  }
  if (beside && beside !== viaRoots) {
    return { fault: `includes "${name}" without its folder, which finds ${beside} only next to the file; name it from its include root: "${fromRoot(beside)}"` };
  }
  return { target: viaRoots };
}

// The part a file belongs to: its folder and its name without the extension.
function partOf(rel) {
  return { folder: path.posix.dirname(rel), name: path.posix.basename(rel).replace(sourceExt, '') };
}

// Every cycle of the part graph of each folder, one per strongly connected
// group of parts (Tarjan), each written as a path through the group that
// comes back to its first part.
function partCycles(partEdges) {
  const cycles = [];
  for (const [folder, graph] of partEdges) {
    let counter = 0;
    const index = new Map();
    const low = new Map();
    const stack = [];
    const onStack = new Set();
    const connect = (v) => {
      index.set(v, counter);
      low.set(v, counter);
      counter++;
      stack.push(v);
      onStack.add(v);
      for (const w of graph.get(v) || []) {
        if (!index.has(w)) {
          connect(w);
          low.set(v, Math.min(low.get(v), low.get(w)));
        } else if (onStack.has(w)) {
          low.set(v, Math.min(low.get(v), index.get(w)));
        }
      }
      if (low.get(v) !== index.get(v)) return;
      const group = new Set();
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        group.add(w);
      } while (w !== v);
      if (group.size > 1) cycles.push(`${folder}: parts include one another in a cycle: ${cycleThrough(graph, group)}`);
    };
    for (const v of [...graph.keys()].sort()) {
      if (!index.has(v)) connect(v);
    }
  }
  return cycles;
}

// A shortest path from the group's first part (by name) back to itself,
// staying inside the group: "a → b → a".
function cycleThrough(graph, group) {
  const start = [...group].sort()[0];
  const previous = new Map();
  const queue = [start];
  while (queue.length) {
    const v = queue.shift();
    for (const w of [...(graph.get(v) || [])].sort()) {
      if (!group.has(w)) continue;
      if (w === start) {
        const path = [start];
        for (let at = v; at !== start; at = previous.get(at)) path.unshift(at);
        path.unshift(start);
        return path.join(' → ');
      }
      if (!previous.has(w)) {
        previous.set(w, v);
        queue.push(w);
      }
    }
  }
  return start;
}

function main() {
  const modules = readMap();
  const roots = includeRoots();
  const files = [];
  for (const dir of scanned) walk(dir, files);
  const faults = [];
  const partEdges = new Map();  // folder → part → the parts of the folder it includes
  let edges = 0;
  for (const rel of files) {
    const from = moduleOf(modules, rel);
    if (!from) {
      faults.push(`${rel}: belongs to no module of the layer map`);
      continue;
    }
    const lines = fs.readFileSync(path.join(root, rel), 'utf8').split('\n');
    lines.forEach((line, i) => {
      const m = /^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)/.exec(line);
      if (!m) return;
      const { target, fault } = resolveInclude(roots, rel, m[1] || m[2]);
      if (fault) {
        faults.push(`${rel}:${i + 1}: ${fault}`);
        return;
      }
      if (!target) return;
      edges++;
      const to = moduleOf(modules, target);
      if (!to) {
        faults.push(`${rel}:${i + 1}: includes ${target}, which belongs to no module`);
      } else if (to.name !== from.name && !from.allowed.has(to.name)) {
        faults.push(`${rel}:${i + 1}: includes ${target} (${from.name} → ${to.name}, not allowed)`);
      }
      const a = partOf(rel);
      const b = partOf(target);
      if (a.folder === b.folder && a.name !== b.name) {
        if (!partEdges.has(a.folder)) partEdges.set(a.folder, new Map());
        const graph = partEdges.get(a.folder);
        if (!graph.has(a.name)) graph.set(a.name, new Set());
        graph.get(a.name).add(b.name);
      }
    });
  }
  faults.push(...partCycles(partEdges));
  for (const f of faults) console.log(f);
  console.log(`include edges: ${files.length} files, ${edges} includes, ${faults.length} wrong`);
  process.exit(faults.length ? 1 : 0);
}

main();
