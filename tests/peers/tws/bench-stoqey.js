#!/usr/bin/env node
// Measures @stoqey/ib 1.6.10 decoding the same OPEN_ORDER bytes as
// bench/tws_decode.cpp (bench/data/tws_open_order_v176.bin, server version
// 176): the payload is turned into text fields and decoded by its Decoder,
// which emits the openOrder event. Prints the time per message.
//
// Usage: node bench-stoqey.js [--iterations N]

'use strict';

const fs = require('fs');
const path = require('path');
const { Decoder } = require('@stoqey/ib/dist/core/io/decoder');

let iterations = 200000;
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) if (args[i] === '--iterations') iterations = Number(args[++i]);

const bytes = fs.readFileSync(path.join(__dirname, '..', '..', '..', 'bench', 'data', 'tws_open_order_v176.bin'));
const len = bytes.readUInt32BE(0);
const payload = bytes.subarray(4, 4 + len);

let decoded = 0;
let errors = 0;
const decoder = new Decoder({
  serverVersion: 176,
  emitEvent: (name) => {
    if (name === 'openOrder') decoded++;
  },
  emitError: () => errors++,
  emitInfo: () => {},
});

function once() {
  const tokens = payload.toString('utf8').split('\0');
  tokens.pop();
  decoder.enqueueMessage(tokens);
  decoder.process();
}

for (let i = 0; i < 20000; i++) once();  // warm-up
decoded = 0;
const start = process.hrtime.bigint();
for (let i = 0; i < iterations; i++) once();
const ns = Number(process.hrtime.bigint() - start);
if (errors || decoded !== iterations) {
  process.stderr.write(`@stoqey/ib decoded ${decoded} of ${iterations} with ${errors} errors\n`);
  process.exit(1);
}
process.stdout.write(JSON.stringify({ decoder: '@stoqey/ib 1.6.10', iterations, ns_per_message: ns / iterations }) + '\n');
