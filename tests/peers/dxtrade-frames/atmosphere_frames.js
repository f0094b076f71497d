#!/usr/bin/env node
// Feeds push-channel frames to a real atmosphere.js client and prints what it
// yields, so that our own frame splitting can be compared with it.
//
// Usage: node atmosphere_frames.js <corpus.json>
// The corpus is a JSON array of entries, each a frame text or an array of
// frame texts (one push message split over several WebSocket messages); the
// first must be the Atmosphere handshake ("<len>|<uuid>|<heartbeat>|X|"). A
// tiny WebSocket server on 127.0.0.1 sends each frame as one text message
// (an entry's frames back to back), followed by a marker message, to an
// atmosphere.js client (websocket transport, tracked message lengths,
// protocol enabled: the settings the push channel uses).
// Output on stdout, one JSON line:
//   {"uuid": "<tracking id the client took>", "frames": [[message, ...], ...]}
// where each inner list holds the messages the client delivered for that
// entry, in order, as its onMessage callback received them.
'use strict';

const fs = require('fs');
const path = require('path');
const { WebSocketServer } = require('ws');
const atmosphere = require('atmosphere.js');

const MARKER = '{"type":"__frame_end__"}';
const framed = (m) => `${m.length}|${m}`;  // JavaScript string length: UTF-16 code units

const corpus = JSON.parse(fs.readFileSync(process.argv[2] || path.join(__dirname, 'corpus.json'), 'utf8'));
const frames = [];
let current = [];

const deadline = setTimeout(() => {
  process.stderr.write('atmosphere_frames: timed out\n');
  process.exit(2);
}, 10000);

const server = new WebSocketServer({ host: '127.0.0.1', port: 0 }, () => {
  const port = server.address().port;
  const request = {
    url: `http://127.0.0.1:${port}/client/connector`,
    transport: 'websocket',
    fallbackTransport: 'websocket',
    trackMessageLength: true,
    enableProtocol: true,
    reconnect: false,
    maxReconnectOnClose: 0,
    logLevel: 'error',
    contentType: 'text/x-gwt-rpc; charset=UTF-8',
  };
  request.onMessage = (response) => {
    const body = response.responseBody;
    if (body === MARKER) {
      frames.push(current);
      current = [];
      if (frames.length === corpus.length) finish();
      return;
    }
    current.push(body);
  };
  request.onError = (response) => {
    process.stderr.write(`atmosphere_frames: client error ${JSON.stringify(response.reasonPhrase)}\n`);
  };
  const socket = atmosphere.subscribe(request);

  function finish() {
    clearTimeout(deadline);
    process.stdout.write(JSON.stringify({ uuid: socket.getUUID(), frames }) + '\n');
    // Exit at once: closing the client properly is not what is checked here.
    process.exit(0);
  }
});

server.on('connection', (ws) => {
  // The handshake goes alone: the client reads its protocol data from the
  // first message. Its marker follows as the next message.
  for (const entry of corpus) {
    for (const frame of [].concat(entry)) ws.send(frame);
    ws.send(framed(MARKER));
  }
});
