#!/usr/bin/env node
// A front of a DXtrade server that speaks HTTP/2 (offered by ALPN, as HTTPS
// servers do) and HTTP/1.1, reads every request whole and records it, and
// then, for the paths below, acts as a server that carried the request out
// and lost the answer: over HTTP/2 it refuses the request's stream
// (RST_STREAM REFUSED_STREAM) or sends a GOAWAY whose last stream id is 0
// and closes the connection, either of which tells a client the request was
// not processed and invites it to send it again; over HTTP/1.1 it closes the
// connection without an answer.
//
// Usage: node refusing_front.js CERT KEY
// Listens on 127.0.0.1 with an ephemeral port and prints the port number as
// the first line on stdout.
//
//   /refuse/...                  refused stream (HTTP/2)
//   /goaway/...                  GOAWAY, last stream id 0, then closed (HTTP/2)
//   .../api/prospectiveMetrics/...
//                                answered 200 with a pre-check's JSON, so
//                                that an order goes on to its own request
//   GET /__test/requests         every recorded request as a JSON array
//                                (method, path, httpVersion), not recorded

'use strict';

const http2 = require('http2');
const fs = require('fs');

const [cert, key] = process.argv.slice(2);
const records = [];

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

async function handle(req, res) {
  const path = new URL(req.url, 'https://x').pathname;
  if (req.method === 'GET' && path === '/__test/requests') {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(JSON.stringify(records));
  }
  const body = await readBody(req);
  records.push({ method: req.method, path, httpVersion: req.httpVersion, body });
  if (path.includes('/api/prospectiveMetrics/')) {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(JSON.stringify({ resultingBP: 1000, estimatedBPEffect: -1, metrics: { potentialDayTrader: false } }));
  }
  const refuse = path.startsWith('/refuse/');
  const goaway = path.startsWith('/goaway/');
  if (!refuse && !goaway) {
    res.writeHead(404, { 'content-type': 'application/json' });
    return res.end('{"error":"no such path"}');
  }
  if (req.httpVersion !== '2.0') return req.socket.destroy();
  if (refuse) return req.stream.close(http2.constants.NGHTTP2_REFUSED_STREAM);
  const session = req.stream.session;
  session.goaway(http2.constants.NGHTTP2_NO_ERROR, 0);
  setTimeout(() => session.destroy(), 10);
}

const server = http2.createSecureServer(
  { cert: fs.readFileSync(cert), key: fs.readFileSync(key), allowHTTP1: true }, handle);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
