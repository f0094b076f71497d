#!/usr/bin/env node
// Checks every quoted #include of the project's own sources against the layer
// map in docs/ARCHITECTURE.md (the fenced block marked "layer-map"): each file
// belongs to the first module whose pattern matches its path, and may include
// only files of its own module and of the modules listed after "->". Prints
// one line per wrong edge ("file: includes path (module a → module b, not
// allowed)") and exits 1 when there is any; quiet otherwise but for a summary.
//
// Within one folder the parts (the files of one name: x.hpp, x.cpp) include
// one another one way: a cycle between parts of a folder ("tui/src: parts
// include one another in a cycle: actions → connection → actions") fails the
// check as well.
//
// A quoted include is resolved as the compiler resolves it: next to the file
// first, then in the include roots core/src and tui/src. An include that
// resolves to no file of the tree (a generated header) is not checked.

'use strict';

const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..');
const mapFile = path.join(root, 'docs', 'ARCHITECTURE.md');
const includeRoots = ['core/src', 'tui/src'];
const scanned = ['core/src', 'tui/src', 'fuzz'];
const sourceExt = /\.(cpp|hpp|h|inc)$/;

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

function resolveInclude(fromRel, target) {
  for (const base of [path.posix.dirname(fromRel), ...includeRoots]) {
    const rel = path.posix.normalize(path.posix.join(base, target));
    if (fs.existsSync(path.join(root, rel))) return rel;
  }
  return null;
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
      const m = /^\s*#\s*include\s+"([^"]+)"/.exec(line);
      if (!m) return;
      const target = resolveInclude(rel, m[1]);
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
