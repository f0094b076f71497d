#!/usr/bin/env node
// Checks the fake DXtrade server against an independent Atmosphere client:
// atmosphere.js 2.3.2 (the version whose framework string our push channel
// sends) subscribes to /client/connector with the protocol handshake and
// message-length tracking on, and must receive the server's pushed messages
// whole and in order, its tracking id, and the answers to a REST subscription
// and to a message it pushes itself.
//
// Exit code 0 when every check holds; otherwise the failures go to stderr.

'use strict';

const path = require('path');
const http = require('http');
const { spawn } = require('child_process');

const atmosphere = require('atmosphere.js');
// atmosphere.js opens its socket with `new WebSocket(url)`; the session
// cookie is added here the way a browser sends it with the upgrade request.
const LegacyWebSocket = require('atmosphere.js/node_modules/ws');

const failures = [];
function check(cond, what) {
  if (!cond) failures.push(what);
}

function finish(server) {
  if (server) server.kill('SIGTERM');
  if (failures.length) {
    for (const f of failures) process.stderr.write(`FAIL: ${f}\n`);
    process.exit(1);
  }
  process.stdout.write('atmosphere.js check passed\n');
  process.exit(0);
}

function request(port, method, urlPath, headers, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers,
                                    body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

function cookiesOf(res, jar) {
  for (const c of res.headers['set-cookie'] || []) {
    const pair = c.split(';')[0];
    const eq = pair.indexOf('=');
    jar[pair.slice(0, eq).trim()] = pair.slice(eq + 1).trim();
  }
}

function cookieHeader(jar) {
  return Object.entries(jar).map(([k, v]) => `${k}=${v}`).join('; ');
}

async function main() {
  const server = spawn(process.execPath, [path.join(__dirname, 'server.js')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let buf = '';
    server.stdout.on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) resolve(parseInt(buf, 10));
    });
    server.on('exit', () => reject(new Error('server exited')));
  });
  // The server never outlives this check, whatever ends it.
  process.on('exit', () => server.kill('SIGTERM'));
  process.on('uncaughtException', (e) => {
    failures.push(`uncaught: ${e && e.message}`);
    finish(server);
  });
  const timer = setTimeout(() => {
    failures.push('timed out waiting for the push messages');
    finish(server);
  }, 15000);

  // Log in the way the web page does.
  const jar = {};
  const page = await request(port, 'GET', '/', {});
  cookiesOf(page, jar);
  const csrf = /name="csrf" content="([^"]*)"/.exec(page.body)[1];
  const login = await request(port, 'POST', '/api/auth/login',
    { 'Content-Type': 'application/json; charset=UTF-8', 'X-Requested-With': 'XMLHttpRequest', Cookie: cookieHeader(jar) },
    JSON.stringify({ password: 'secret', username: 'trader' }));
  cookiesOf(login, jar);
  check(JSON.parse(login.body).loginInfoTO.successful === true, 'login succeeds');

  global.WebSocket = function (url) {
    return new LegacyWebSocket(url, { headers: { Cookie: cookieHeader(jar) } });
  };
  global.window.WebSocket = global.WebSocket;

  const received = [];
  let socket;
  let opened = false;
  const phase = { subscribed: false, pushed: false };

  const onAllExpected = async () => {
    const types = received.map((m) => m.type);
    const initial = ['ACCOUNTS', 'INSTRUMENTS', 'ACCOUNT_METRICS', 'POSITIONS', 'ORDERS',
                     'CMEG_DEFAULT_BROKERAGE_ROUTING', 'USER_SETTINGS', 'SHORT_LOCATE_DESTINATIONS',
                     'SHORT_LOCATE_ORDER'];
    if (!phase.subscribed && types.length >= initial.length) {
      phase.subscribed = true;
      check(JSON.stringify(types.slice(0, initial.length)) === JSON.stringify(initial),
            `initial messages in order, got ${types.join(',')}`);
      const instruments = received.find((m) => m.type === 'INSTRUMENTS');
      check(instruments && instruments.body.some((i) => i.description === 'Société Générale SA'),
            'a message with non-ASCII text arrives intact');
      const accounts = received[0];
      check(accounts.body.currentAccount && accounts.body.currentAccount.id === 'P-1001', 'current account');
      const res = await request(port, 'PUT', '/api/marketdata', {
        'Content-Type': 'application/json; charset=UTF-8', 'X-Requested-With': 'XMLHttpRequest',
        'X-CSRF-Token': csrf, Cookie: cookieHeader(jar),
      }, JSON.stringify({ symbolsToAdd: ['AAPL'], symbolsToRemove: [] }));
      check(res.status === 200, `subscription accepted (${res.status})`);
      return;
    }
    if (phase.subscribed && !phase.pushed && types.includes('QUOTE') && types.includes('TRADE')) {
      phase.pushed = true;
      const quote = received.find((m) => m.type === 'QUOTE');
      check(quote.body[0].symbol === 'AAPL' && quote.body[0].bid === 100, 'quote body intact');
      socket.push(JSON.stringify({ body: { settings: { CHECK: 'yes' } }, type: 'SAVE_USER_SETTINGS' }));
      return;
    }
    if (phase.pushed) {
      const settings = received.filter((m) => m.type === 'USER_SETTINGS').pop();
      if (settings && settings.body.settings.CHECK === 'yes') {
        clearTimeout(timer);
        check(opened, 'onOpen was called');
        check(/^[0-9a-f-]{36}$/.test(socket.getUUID ? String(socket.getUUID()) : ''), 'tracking id taken from the handshake');
        socket.close();
        finish(server);
      }
    }
  };

  socket = atmosphere.subscribe({
    url: `http://127.0.0.1:${port}/client/connector`,
    transport: 'websocket',
    fallbackTransport: 'websocket',
    contentType: 'text/x-gwt-rpc; charset=UTF-8',
    trackMessageLength: true,
    enableProtocol: true,
    reconnectInterval: 0,
    maxReconnectOnClose: 0,
    logLevel: 'error',
    headers: { sessionState: 'dx-new', 'guest-mode': 'false' },
    onOpen: () => { opened = true; },
    onError: (r) => { failures.push(`atmosphere error ${r.status} ${r.reasonPhrase || ''}`); },
    onMessage: (response) => {
      const parts = response.messages && response.messages.length ? response.messages : [response.responseBody];
      for (const text of parts) {
        if (!text) continue;
        try {
          received.push(JSON.parse(text));
        } catch (e) {
          failures.push(`message is not one whole JSON envelope: ${text.slice(0, 120)}`);
        }
      }
      onAllExpected().catch((e) => { failures.push(String(e)); finish(server); });
    },
  });
}

main().catch((e) => {
  failures.push(String(e && e.stack || e));
  finish(null);
});
