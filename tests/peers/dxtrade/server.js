#!/usr/bin/env node
// A fake DXtrade web trading server for the tests: the login page with its
// CSRF meta tag, the sign-in XHR with session cookies, the REST endpoints
// under /api/ (each checks the session cookie, the CSRF token and the XHR
// marker and is recorded), and the Atmosphere WebSocket push channel at
// /client/connector (protocol handshake frame, length-prefixed messages).
//
// Usage: node server.js [--tls CERT KEY] [--mode MODE] [--user U] [--password P]
//                       [--current ACCOUNT] [--no-routes] [--ws-redirects N] [--extras]
//                       [--push-cert CERT KEY]
// (--extras: the push channel also sends a ping and a binary frame before its
// snapshot, which a client must answer and ignore. --refuse-settings: the
// user-settings PUT answers 500. --settings-moved: the user-settings PUT is
// redirected (307) to a path that answers 500. --push-cert, with --tls: the
// first connection after each sign-in, the push channel's, gets this
// certificate; REST keeps the server's own.)
// Listens on 127.0.0.1 with an ephemeral port and prints the port number as
// the first line on stdout.
//
// Modes:
//   normal          everything answers
//   close-mid-sync  the push channel closes right after the ACCOUNTS message
//   never-answer    connections are accepted and never answered
//   ws-never-answer HTTP answers; the WebSocket upgrade is never answered
//   ws-silent       the push channel opens and never sends anything
//   no-current      ACCOUNTS carries no current account
//
// Test endpoints (not checked): GET /__test/requests gives every recorded
// REST request and push-channel event as a JSON array; POST /__test/push
// sends its body (one envelope) on every open push channel; POST
// /__test/close-push closes every open push channel; /__test/echo
// answers with the request's headers; /__test/redirect?n=N redirects N
// times; /__test/gzip answers with a gzip-compressed body; /__test/bad-gzip
// claims gzip and sends bytes that are not; every path under /__test/broken/
// (or /__test/broken-400/) answers 200 (or 400) and drops the connection in
// the middle of the body; every path under /__test/deep/ answers 200 with a
// JSON value nested 100000 levels deep; /__test/endless answers 200 with a
// body that goes on (up to 256 MiB, a safety stop); /__test/gzip-bomb answers
// with a small gzip body that inflates to 128 MiB of zeros; /__test/drop
// reads the request and drops the connection without answering (recorded as
// kind "drop").
//
// POST /__test/server-switch?accountId=ID moves every session to that account
// on the server's own initiative, pushing ACCOUNT_SWITCHED, ACCOUNTS and the
// account's figures, positions and orders as a confirmed switch does.
//
// POST /__test/control merges its JSON object into the test controls, which
// change later requests:
//   drop: [paths]       requests to these /api/ paths are recorded, then the
//                       connection is dropped without an answer
//   refuse: {path: n}   requests to these /api/ paths are recorded, then
//                       answered with status n
//   slow: {path: ms}    answers to these /api/ paths send their head at once
//                       and their body a piece at a time, the last piece ms
//                       milliseconds later
//   ignoreSwitch        the account switch answers 200 and changes nothing
//   switchErrorBody     the account switch answers 200 with a JSON error body
//                       and changes nothing
//   refuseSwitchTo: {account: n}
//                       a switch to these accounts is refused, answered with
//                       status n, or ("body") 200 with a JSON error body, as a
//                       restarted server may refuse an account it served
//                       before; switches to other accounts are made
//   refuseSecondWs      a session's second push channel is refused (403)
//   stockRouteSetting   new sessions' user settings already hold the stock
//                       route setting of P-1001
//   unflaggedAccount    the accounts list also holds U-3003, which has no
//                       paperMoney flag
//   csrfToken           the CSRF token of later login pages
//   redirect: {path: {status, location}}
//                       requests to these paths (the login, /api/ paths) are
//                       recorded (kind "redirected") and answered with that
//                       status and Location, as a moved server or an expired
//                       session does
//   loginPageAt: [paths] requests to these paths are recorded (kind
//                       "login-page-at") and answered 200 with the login page
//   bookOrders: {account: [orders]}
//                       the orders the accounts' books hold from now on (each
//                       snapshot and switch sends them), as the server's JSON
//   ordersAfterSnapshot: [orders]
//                       each push channel follows its snapshot with one more
//                       ORDERS message for the session's account holding these
//   ordersAfterSwitch: [orders]
//                       a confirmed account switch follows the account's state
//                       with one more ORDERS message holding these
//   answer: {path: {status, contentType, body, location}}
//                       requests to these /api/ paths are carried out as
//                       usual (where they can be: an order is placed, a
//                       switch made) and answered with that status,
//                       Content-Type (none when absent), body (empty when
//                       absent) and Location (when given), whatever the
//                       operation itself would have answered
//   rawAnswer: {path: text}
//                       requests to these /api/ paths are carried out as
//                       usual and answered with these bytes as they are (no
//                       status line or head of ours: a body alone, an ICY or
//                       HTTP/3 status line, blank lines first), then the
//                       connection is closed
//   cut: {path: how}    requests to these /api/ paths are carried out as
//                       usual and answered with the operation's status and
//                       head, then a body cut short: "length" (fewer bytes
//                       than its Content-Length, then the connection closed),
//                       "chunked" (chunked, the connection closed within a
//                       chunk), "reset" (the connection reset after part of
//                       the body)
//   silent: [paths]     requests to these /api/ paths are recorded and never
//                       answered (the connection stays open)
//   invalidUtf8At: [places]
//                       the push channel sends a text message that is not
//                       valid UTF-8 at these places: "snapshot" (right after
//                       the ACCOUNTS message of every channel's snapshot, the
//                       rest of the snapshot following), "switch" (after the
//                       messages of a confirmed account switch)
//
// /__test/redirect-to?status=N&location=L answers N with that Location;
// /__test/landed records what arrived there (kind "landed") and answers 200.

'use strict';

const http = require('http');
const https = require('https');
const fs = require('fs');
const crypto = require('crypto');
const { WebSocketServer } = require('ws');

// ---- options ---------------------------------------------------------------

const opts = {
  tls: null,
  mode: 'normal',
  user: 'trader',
  password: 'secret',
  current: 'P-1001',
  routes: true,
  wsRedirects: 0,
  extras: false,
  refuseSettings: false,
  settingsMoved: false,
  pushCert: null,
};
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  if (a === '--tls') { opts.tls = { cert: process.argv[++i], key: process.argv[++i] }; }
  else if (a === '--mode') opts.mode = process.argv[++i];
  else if (a === '--user') opts.user = process.argv[++i];
  else if (a === '--password') opts.password = process.argv[++i];
  else if (a === '--current') opts.current = process.argv[++i];
  else if (a === '--no-routes') opts.routes = false;
  else if (a === '--ws-redirects') opts.wsRedirects = parseInt(process.argv[++i], 10);
  else if (a === '--extras') opts.extras = true;
  else if (a === '--refuse-settings') opts.refuseSettings = true;
  else if (a === '--settings-moved') opts.settingsMoved = true;
  else if (a === '--push-cert') { opts.pushCert = { cert: process.argv[++i], key: process.argv[++i] }; }
  else { process.stderr.write(`unknown argument ${a}\n`); process.exit(2); }
}

// ---- data --------------------------------------------------------------------

const ACCOUNTS = {
  'P-1001': { id: 'P-1001', accountCode: 'PAPER1', paperMoney: true, cashType: 'MARGIN',
              tradeAssetTypes: ['STOCK', 'ETF'], currency: 'USD' },
  'L-2002': { id: 'L-2002', accountCode: 'LIVE2', paperMoney: false, cashType: 'MARGIN',
              tradeAssetTypes: ['STOCK'], currency: 'USD' },
};

// An account without a paperMoney flag (with the unflaggedAccount control).
const UNFLAGGED = { id: 'U-3003', accountCode: 'ODD3', cashType: 'MARGIN', tradeAssetTypes: ['STOCK'],
                    currency: 'USD' };

const control = {
  drop: [], refuse: {}, slow: {}, ignoreSwitch: false, refuseSecondWs: false, stockRouteSetting: false,
  unflaggedAccount: false, ordersAfterSnapshot: [], ordersAfterSwitch: [], refuseSwitchTo: {},
};

// Answers of a moved server or an expired session (see the controls above).
control.redirect = {};
control.loginPageAt = [];
// Answers as a server may give them (see the controls above).
control.answer = {};
control.rawAnswer = {};
control.cut = {};
control.silent = [];
control.invalidUtf8At = [];

function accountById(id) {
  if (control.unflaggedAccount && id === UNFLAGGED.id) return UNFLAGGED;
  return ACCOUNTS[id];
}

const INSTRUMENTS = [
  { id: 101, symbol: 'AAPL', description: 'Apple Inc.', type: 'STOCK', currency: 'USD', precision: 2,
    priceIncrement: 0.01, lotSize: 1, multiplier: 1, open: true },
  { id: 102, symbol: 'MSFT', description: 'Microsoft Corp.', type: 'STOCK', currency: 'USD', precision: 2,
    priceIncrement: 0.01, lotSize: 1, multiplier: 1, open: true },
  { id: 103, symbol: 'SPY', description: 'SPDR S&P 500 ETF', type: 'ETF', currency: 'USD', precision: 2,
    priceIncrement: 0.01, lotSize: 1, multiplier: 1, open: true },
  { id: 104, symbol: 'GLE', description: 'Société Générale SA', type: 'STOCK', currency: 'EUR', precision: 2,
    priceIncrement: 0.01, lotSize: 1, multiplier: 1, open: true },
];

function metricsFor(account) {
  const paper = ACCOUNTS[account] && ACCOUNTS[account].paperMoney;
  return {
    availableFunds: paper ? 100000.5 : 2500.25, openPl: 12.5, equity: paper ? 101000 : 2600,
    initialMargin: 0, maintenanceMargin: 0, netLiquidation: paper ? 101000 : 2600,
    cashWithoutLoan: 1000, stockBuyingPower: paper ? 400000 : 5000, settledFunds: 1000,
    dayClosedPl: 0, dayNetPl: 12.5, dayOpenPl: 12.5,
  };
}

// Per account: positions and orders.
const book = {};
function accountBook(account) {
  if (!book[account]) {
    book[account] = {
      positions: [{
        uid: `${account}-POS-1`, accountId: account,
        positionKey: { instrumentId: 101, positionCode: 'AAPL-POS-1' },
        quantity: 10, cost: 1500, costBasis: 150, openCost: 1500, marginRate: 0.25,
        time: 1700000000000, modifiedTime: 1700000000000, userLogin: opts.user, symbol: 'AAPL',
      }],
      orders: [],
    };
  }
  return book[account];
}

let nextOrderId = 5000;

// A close names a position by the code the terminal sends: its uid when it
// has one, else its position code. Either one closes it.
function closesPosition(position, code) {
  return code !== undefined && (position.uid === code || position.positionKey.positionCode === code);
}

// ---- sessions ----------------------------------------------------------------

const preSessions = new Map();   // dxpre cookie → csrf token
const sessions = new Map();      // SESSION cookie → session
const records = [];

function record(entry) {
  entry.seq = records.length + 1;
  records.push(entry);
}

function parseCookies(header) {
  const out = {};
  if (!header) return out;
  for (const piece of header.split(';')) {
    const eq = piece.indexOf('=');
    if (eq < 0) continue;
    out[piece.slice(0, eq).trim()] = piece.slice(eq + 1).trim();
  }
  return out;
}

function sessionOf(req) {
  const cookies = parseCookies(req.headers.cookie);
  return cookies.SESSION ? sessions.get(cookies.SESSION) : undefined;
}

// ---- push channel ------------------------------------------------------------

function frame(message) {
  return `${message.length}|${message}`;
}

function envelope(type, accountId, body) {
  const e = { type };
  if (accountId !== undefined) e.accountId = accountId;
  e.body = body;
  return JSON.stringify(e);
}

function send(ws, type, accountId, body) {
  if (ws.readyState !== ws.OPEN) return;
  ws.send(frame(envelope(type, accountId, body)));
}

function broadcast(session, type, accountId, body) {
  for (const ws of session.sockets) send(ws, type, accountId, body);
}

// A length-prefixed message whose one byte is no UTF-8 at all, sent as text:
// a client must fail the connection (RFC 6455, close code 1007).
function sendInvalidUtf8(ws, place) {
  if (!control.invalidUtf8At.includes(place) || ws.readyState !== ws.OPEN) return;
  ws.send(Buffer.from([0x31, 0x7c, 0xff]), { binary: false });
}

function accountsBody(session) {
  const available = Object.values(ACCOUNTS);
  if (control.unflaggedAccount) available.push(UNFLAGGED);
  return {
    currentAccount: opts.mode === 'no-current' ? null : accountById(session.account),
    availableAccounts: available,
  };
}

function sendAccountState(ws, session) {
  const acct = session.account;
  send(ws, 'ACCOUNT_METRICS', acct, { allMetrics: metricsFor(acct) });
  send(ws, 'POSITIONS', acct, accountBook(acct).positions);
  send(ws, 'ORDERS', acct, accountBook(acct).orders);
}

function sendSnapshot(ws, session, first) {
  send(ws, 'ACCOUNTS', null, accountsBody(session));
  if (opts.mode === 'close-mid-sync') {
    ws.close();
    return;
  }
  sendInvalidUtf8(ws, 'snapshot');
  send(ws, 'INSTRUMENTS', null, INSTRUMENTS);
  sendAccountState(ws, session);
  if (opts.routes) {
    const routes = {};
    routes[session.account] = { STOCK: session.account.startsWith('P') ? 'PAPER_ROUTE' : 'LIVE_ROUTE' };
    send(ws, 'CMEG_DEFAULT_BROKERAGE_ROUTING', null, { defaultRoutes: routes });
  }
  send(ws, 'USER_SETTINGS', null, { settings: session.settings });
  if (control.ordersAfterSnapshot.length) send(ws, 'ORDERS', session.account, control.ordersAfterSnapshot);
  if (first) {
    // Offered once per login: a channel opened later does not repeat them.
    send(ws, 'SHORT_LOCATE_DESTINATIONS', null, { destinationCodes: ['LOCA', 'LOCB'] });
    send(ws, 'SHORT_LOCATE_ORDER', null, [{
      orderId: 77, accountId: session.account, accountCode: 'PAPER1', createdTime: 1700000000000,
      state: 'QUOTED', symbol: 'TSLA', requestedQuantity: 100, offerQuantity: 100, offerPrice: 0.05,
      totalPrice: 5, provider: 'LOCA', expiresIn: 60,
    }]);
  }
}

const wss = new WebSocketServer({ noServer: true });

wss.on('connection', (ws, req, session) => {
  const first = !session.pushOpened;
  session.pushOpened = true;
  session.sockets.add(ws);
  record({ kind: 'ws-open', url: req.url, headers: req.headers, account: session.account });
  ws.on('message', (data, isBinary) => {
    const text = data.toString('utf8');
    record({ kind: 'ws-message', binary: isBinary, data: text });
    let msg;
    try { msg = JSON.parse(text); } catch (e) { return; }
    if (msg && msg.type === 'SAVE_USER_SETTINGS' && msg.body && msg.body.settings) {
      Object.assign(session.settings, msg.body.settings);
      broadcast(session, 'USER_SETTINGS', null, { settings: session.settings });
    }
  });
  ws.on('pong', () => record({ kind: 'ws-pong' }));
  ws.on('close', (code) => {
    session.sockets.delete(ws);
    record({ kind: 'ws-close', code });
  });
  if (opts.mode === 'ws-silent') return;
  // Atmosphere protocol handshake: tracking id, heartbeat interval, padding.
  const uuid = crypto.randomUUID();
  ws.trackingId = uuid;
  ws.send(frame(`${uuid}|60000|X|`));
  if (opts.extras) {
    ws.ping('are-you-there');
    ws.send(Buffer.from([1, 2, 3]), { binary: true });
  }
  sendSnapshot(ws, session, first);
});

// ---- HTTP ----------------------------------------------------------------------

function reply(res, status, body, headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  if (res.dripMs > 0) return drip(res, status, Buffer.from(text, 'utf8'), headers, res.dripMs);
  res.writeHead(status, Object.assign({ 'Content-Type': 'application/json;charset=UTF-8' }, headers));
  res.end(text);
}

// The answer's head at once, then its body a piece at a time, the last piece
// `ms` milliseconds later: a busy server or a slow link.
function drip(res, status, bytes, headers, ms) {
  res.writeHead(status, Object.assign({ 'Content-Type': 'application/json;charset=UTF-8',
                                        'Content-Length': String(bytes.length) }, headers));
  const pieces = Math.max(1, Math.min(bytes.length, Math.ceil(ms / 100)));
  const size = Math.ceil(bytes.length / pieces);
  let sent = 0;
  const next = () => {
    if (res.destroyed) return;
    const end = Math.min(bytes.length, sent + size);
    res.write(bytes.subarray(sent, end));
    sent = end;
    if (sent >= bytes.length) return res.end();
    setTimeout(next, ms / pieces);
  };
  setTimeout(next, ms / pieces);
}

// The operation's status and head, then its body cut short as `how` says
// (see the cut control); the bytes that came are the start of the body.
function cutReply(res, how, status, body) {
  const text = Buffer.from(typeof body === 'string' ? body : JSON.stringify(body), 'utf8');
  const promised = text.length + 16;
  const headers = { 'Content-Type': 'application/json;charset=UTF-8' };
  if (how === 'chunked') headers['Transfer-Encoding'] = 'chunked';
  else headers['Content-Length'] = String(promised);
  const head = [`HTTP/1.1 ${status} ${http.STATUS_CODES[status] || 'Status'}`];
  for (const [name, value] of Object.entries(headers)) head.push(`${name}: ${value}`);
  const socket = res.socket;
  socket.write(head.join('\r\n') + '\r\n\r\n');
  if (how === 'chunked') socket.write(`${promised.toString(16)}\r\n`);
  socket.write(text);
  // The head and the bytes are read before the end comes.
  setTimeout(() => (how === 'reset' ? socket.resetAndDestroy() : socket.destroy()), 50);
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

function loginPage(res) {
  const pre = crypto.randomBytes(8).toString('hex');
  const csrf = control.csrfToken || crypto.randomBytes(12).toString('hex');
  preSessions.set(pre, csrf);
  res.writeHead(200, {
    'Content-Type': 'text/html;charset=UTF-8',
    'Set-Cookie': [`DXPRE=${pre}; Path=/; HttpOnly; SameSite=Lax`, 'lang=en; Path=/'],
  });
  res.end(`<!DOCTYPE html><html><head><title>DXtrade</title>
<meta charset="utf-8"><meta name="csrf" content="${csrf}">
</head><body><div id="app"></div></body></html>`);
}

function queryOf(url) {
  return Object.fromEntries(new URL(url, 'http://x').searchParams.entries());
}

// The account book holds every order by its chain id, each in its latest
// state.
function keepOrder(book, order) {
  book.orders = book.orders.filter((o) => o.orderChainId !== order.orderChainId).concat([order]);
}

function orderFromPayload(session, payload, status, extra = {}) {
  const leg = (payload.legs && payload.legs[0]) || {};
  return Object.assign({
    account: payload.accountId, orderId: extra.orderId, orderCode: `OC-${extra.orderId}`, version: extra.version || 1,
    type: payload.orderType, instrument: leg.symbol, status, finalStatus: status === 'FILLED' || status === 'CANCELED',
    side: payload.orderSide, tif: payload.timeInForce, orderChainId: extra.orderId,
    quantity: Math.abs(payload.quantity), limitPrice: payload.limitPrice === undefined ? null : payload.limitPrice,
    filledQuantity: status === 'FILLED' ? Math.abs(payload.quantity) : 0,
    remainingQuantity: status === 'FILLED' ? 0 : Math.abs(payload.quantity),
    averagePrice: status === 'FILLED' ? (payload.limitPrice || 150) : null,
    timeInForce: payload.timeInForce, createdTime: Date.now(), modifiedTime: Date.now(),
    legs: [{ instrument: leg.symbol, positionEffect: leg.positionEffect, legRatio: 1 }],
  }, extra.fields || {});
}

async function handleApi(req, res, path, body) {
  const session = sessionOf(req);
  const csrfOk = session && req.headers['x-csrf-token'] === session.csrf;
  const xhrOk = req.headers['x-requested-with'] === 'XMLHttpRequest';
  const entry = { kind: 'rest', method: req.method, url: req.url, path, query: queryOf(req.url),
                  headers: req.headers, rawHeaders: req.rawHeaders, body,
                  accepted: Boolean(session && csrfOk && (xhrOk || path === '/api/users/settings')) };
  record(entry);
  if (!session) return reply(res, 401, { error: 'Not authenticated' });
  if (!csrfOk) return reply(res, 403, { error: 'Invalid CSRF token' });
  if (!xhrOk && path !== '/api/users/settings') return reply(res, 403, { error: 'Not an XHR request' });
  if (control.drop.includes(path)) return req.socket.destroy();
  if (control.silent.includes(path)) return;
  if (control.refuse[path]) return reply(res, control.refuse[path], { error: `Refused: ${path}` });
  if (control.slow[path]) res.dripMs = control.slow[path];
  const q = entry.query;
  const acct = session.account;
  // The answer the test chose, in place of the operation's own.
  const chosen = control.answer[path];
  const raw = control.rawAnswer[path];
  const cut = control.cut[path];
  const respond = cut ? (r, status, text) => cutReply(r, cut, status, text)
    : raw !== undefined ? (r) => r.socket.end(Buffer.from(raw, 'latin1')) : chosen ? (r) => {
    const headers = {};
    if (chosen.contentType) headers['Content-Type'] = chosen.contentType;
    if (chosen.location) headers.Location = chosen.location;
    r.writeHead(chosen.status || 200, headers);
    r.end(chosen.body || '');
  } : reply;

  switch (`${req.method} ${path}`) {
    case 'POST /api/accounts/switch': {
      if (!accountById(q.accountId)) return respond(res, 500, `No such account: ${q.accountId}`);
      const refusal = control.refuseSwitchTo[q.accountId];
      if (refusal === 'body') {
        return respond(res, 200, { errorCode: 'ACCOUNT_SWITCH',
                                   description: `Account ${q.accountId} is not available now` });
      }
      if (refusal) return respond(res, refusal, { error: `Switch to ${q.accountId} refused` });
      if (control.ignoreSwitch) return respond(res, 200, '');
      if (control.switchErrorBody) {
        return respond(res, 200, { errorCode: 'ACCOUNT_SWITCH', description: 'Account switch is not permitted now' });
      }
      session.account = q.accountId;
      res.setHeader('Set-Cookie', `ACCT=${q.accountId}; Path=/`);
      respond(res, 200, '');
      setTimeout(() => {
        broadcast(session, 'ACCOUNT_SWITCHED', null, { accountId: session.account });
        broadcast(session, 'ACCOUNTS', null, accountsBody(session));
        for (const ws of session.sockets) sendAccountState(ws, session);
        if (control.ordersAfterSwitch.length) broadcast(session, 'ORDERS', session.account, control.ordersAfterSwitch);
        for (const ws of session.sockets) sendInvalidUtf8(ws, 'switch');
      }, 50);
      return;
    }
    case 'POST /api/prospectiveMetrics/orders/single':
      return respond(res, 200, { resultingBP: 398500.127, estimatedBPEffect: -1500.5,
                               metrics: { potentialDayTrader: false } });
    case 'POST /api/orders/single': {
      let payload;
      try { payload = JSON.parse(body); } catch (e) { return respond(res, 400, { error: 'Bad payload' }); }
      const orderId = nextOrderId++;
      respond(res, 200, { orderId: String(orderId), requestId: payload.requestId });
      const leg = (payload.legs && payload.legs[0]) || {};
      if (leg.symbol === 'REJECTME') {
        setTimeout(() => broadcast(session, 'MESSAGE', acct, [{
          messageCategory: 'TRADE_LOG',
          parametersTO: { orderStatus: 'REJECTED', rejectReason: 'Symbol not tradable', symbol: leg.symbol,
                          orderKey: `OC-${orderId}` },
        }]), 50);
        return;
      }
      const b = accountBook(acct);
      const working = orderFromPayload(session, payload, 'WORKING', { orderId, version: 1 });
      keepOrder(b, working);
      setTimeout(() => broadcast(session, 'ORDERS', acct, [working]), 50);
      if (payload.orderType === 'MARKET') {
        setTimeout(() => {
          const filled = orderFromPayload(session, payload, 'FILLED', { orderId, version: 2 });
          keepOrder(b, filled);
          broadcast(session, 'ORDERS', acct, [filled]);
        }, 200);
      }
      return;
    }
    case 'DELETE /api/orders/cancel': {
      const b = accountBook(q.accountId || acct);
      const order = b.orders.find((o) => String(o.orderChainId) === q.orderChainId);
      if (!order) return respond(res, 404, { error: `Order ${q.orderChainId} not found` });
      respond(res, 200, '');
      const canceled = Object.assign({}, order, { status: 'CANCELED', finalStatus: true, version: order.version + 1 });
      keepOrder(b, canceled);
      setTimeout(() => broadcast(session, 'ORDERS', q.accountId, [canceled]), 50);
      return;
    }
    case 'POST /api/positions/close': {
      let payload;
      try { payload = JSON.parse(body); } catch (e) { return respond(res, 400, { error: 'Bad payload' }); }
      const b = accountBook(acct);
      const code = payload.positionKey && payload.positionKey.positionCode;
      const before = b.positions.length;
      b.positions = b.positions.filter((p) => !closesPosition(p, code));
      if (b.positions.length === before) return respond(res, 404, { error: `Position ${code} not found` });
      respond(res, 200, { status: 'OK', requestId: payload.requestId });
      setTimeout(() => broadcast(session, 'POSITIONS', acct, b.positions), 50);
      return;
    }
    case 'PUT /api/instruments/subscribeInstrumentSymbols':
      return respond(res, 200, {});
    case 'PUT /api/marketdata': {
      let payload = {};
      try { payload = JSON.parse(body); } catch (e) { return respond(res, 400, { error: 'Bad payload' }); }
      respond(res, 200, {});
      const adds = payload.symbolsToAdd || [];
      setTimeout(() => {
        broadcast(session, 'QUOTE', null, adds.map((s, i) => ({ symbol: s, bid: 100 + i, ask: 100.05 + i,
                                                                 markPrice: 100.02 + i, date: 1700000000123 })));
        broadcast(session, 'TRADE', null, adds.map((s, i) => ({ symbol: s, last: 100.03 + i, volume: 12345,
                                                                 quantity: 100, time: 1700000000456 })));
      }, 50);
      return;
    }
    case 'PUT /api/marketdepth': {
      let payload = {};
      try { payload = JSON.parse(body); } catch (e) { return respond(res, 400, { error: 'Bad payload' }); }
      respond(res, 200, {});
      const books = (payload.symbolsToAdd || []).map((item) => ({
        orderBookSymbol: { symbol: item.symbol, modelFilter: item.modelFilter },
        bids: [{ price: 99.99, size: 300, marketMakerTOs: [{ exchangeCode: 'NSDQ', size: 300 }] }],
        asks: [{ price: 100.01, size: 200, marketMakerTOs: [{ exchangeCode: 'ARCA', size: 200 }] }],
      }));
      setTimeout(() => broadcast(session, 'LADDER', null, books), 50);
      return;
    }
    case 'PUT /api/timeandsale': {
      let payload = {};
      try { payload = JSON.parse(body); } catch (e) { return respond(res, 400, { error: 'Bad payload' }); }
      respond(res, 200, {});
      const list = (payload.symbolsToAdd || []).map((s) => ({
        symbol: s, list: [{ time: 1700000000789, exchangeCode: 'NSDQ', price: 100.02, size: 50, type: 'TRADE' }],
      }));
      setTimeout(() => broadcast(session, 'TIME_AND_SALE', null, list), 50);
      return;
    }
    case 'GET /api/suggest/multiasset': {
      const text = (q.text || '').toUpperCase();
      const suggests = INSTRUMENTS.filter((i) => i.symbol.startsWith(text)).map((i) => ({
        id: i.id, name: i.symbol, description: i.description, type: i.type, exchange: 'NASDAQ', tickSize: 0.01,
      }));
      return respond(res, 200, { root: { suggests } });
    }
    case 'GET /api/instruments/info': {
      const found = INSTRUMENTS.find((i) => i.symbol === q.symbol);
      if (!found) return respond(res, 404, { error: `Unknown symbol ${q.symbol}` });
      return respond(res, 200, found);
    }
    case 'POST /api/orders/historyToOrders':
      respond(res, 200, '');
      setTimeout(() => broadcast(session, 'ORDERS', acct, accountBook(acct).orders), 50);
      return;
    case 'POST /api/shortlocate/issue': {
      const id = `SL-${nextOrderId++}`;
      respond(res, 200, { requestId: id });
      setTimeout(() => broadcast(session, 'SHORT_LOCATE_UPDATE', q.accountId, {
        id, symbol: q.symbol, requestedQuantity: parseInt(q.quantity, 10), destination: 'LOCA', status: 'PENDING',
        createdTime: 1700000000000,
      }), 50);
      return;
    }
    case 'POST /api/shortlocate/accept':
    case 'POST /api/shortlocate/decline':
      return respond(res, 200, '');
    case 'PUT /api/users/settings': {
      if (opts.refuseSettings) return respond(res, 500, { error: 'Settings are read-only' });
      let payload = {};
      try { payload = JSON.parse(body); } catch (e) { return respond(res, 400, { error: 'Bad payload' }); }
      Object.assign(session.settings, payload.settings || {});
      return respond(res, 200, { settings: session.settings });
    }
    default:
      return respond(res, 404, { error: `No route for ${req.method} ${path}` });
  }
}

async function handle(req, res) {
  if (opts.mode === 'never-answer') return;  // accepted, never answered
  const path = new URL(req.url, 'http://x').pathname;
  const body = await readBody(req);

  if (path === '/__test/requests' && req.method === 'GET') return reply(res, 200, records);
  if (path === '/__test/echo') {
    return reply(res, 200, { method: req.method, headers: req.headers, rawHeaders: req.rawHeaders, body,
                             clientPort: req.socket.remotePort });
  }
  if (path === '/__test/redirect') {
    const n = parseInt(queryOf(req.url).n || '0', 10);
    if (n > 0) {
      res.writeHead(302, { Location: `/__test/redirect?n=${n - 1}` });
      return res.end();
    }
    return reply(res, 200, 'done');
  }
  if (path === '/__test/gzip') {
    const zlib = require('zlib');
    res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Encoding': 'gzip' });
    return res.end(zlib.gzipSync(Buffer.from('hello gzip body')));
  }
  if (path === '/__test/bad-gzip') {
    res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Encoding': 'gzip' });
    return res.end(Buffer.from('this is not gzip at all'));
  }
  if (path.startsWith('/__test/broken/') || path.startsWith('/__test/broken-400/')) {
    const status = path.startsWith('/__test/broken/') ? 200 : 400;
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': '1000' });
    res.write('{"partial":');
    setTimeout(() => res.socket.destroy(), 50);
    return;
  }
  if (path === '/__test/endless') {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    const chunk = Buffer.alloc(1 << 20, 0x61);
    let sent = 0;
    const pump = () => {
      while (!res.destroyed && sent < (256 << 20)) {
        sent += chunk.length;
        if (!res.write(chunk)) return res.once('drain', pump);
      }
      res.end();
    };
    return pump();
  }
  if (path === '/__test/gzip-bomb') {
    const zlib = require('zlib');
    if (!gzipBomb) gzipBomb = zlib.gzipSync(Buffer.alloc(128 << 20), { level: 9 });
    res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Encoding': 'gzip' });
    return res.end(gzipBomb);
  }
  if (path === '/__test/drop') {
    record({ kind: 'drop', method: req.method, body });
    return req.socket.destroy();
  }
  if (path === '/__test/control' && req.method === 'POST') {
    const changes = JSON.parse(body);
    for (const [account, list] of Object.entries(changes.bookOrders || {})) accountBook(account).orders = list;
    delete changes.bookOrders;
    Object.assign(control, changes);
    return reply(res, 200, control);
  }
  if (path.startsWith('/__test/deep/')) {
    const depth = 100000;
    return reply(res, 200, '{"a":'.repeat(depth) + '1' + '}'.repeat(depth));
  }
  if (opts.settingsMoved && path === '/api/users/settings') {
    res.writeHead(307, { Location: '/__test/settings-moved' });
    return res.end();
  }
  if (path === '/__test/settings-moved') return reply(res, 500, { error: 'Settings moved and refused' });
  if (path === '/__test/push' && req.method === 'POST') {
    for (const s of sessions.values()) for (const ws of s.sockets) if (ws.readyState === ws.OPEN) ws.send(frame(body));
    return reply(res, 200, '');
  }
  if (path === '/__test/server-switch' && req.method === 'POST') {
    const id = queryOf(req.url).accountId;
    if (!accountById(id)) return reply(res, 404, { error: `No such account: ${id}` });
    for (const session of sessions.values()) {
      session.account = id;
      broadcast(session, 'ACCOUNT_SWITCHED', null, { accountId: id });
      broadcast(session, 'ACCOUNTS', null, accountsBody(session));
      for (const ws of session.sockets) sendAccountState(ws, session);
    }
    return reply(res, 200, '');
  }
  if (path === '/__test/close-push' && req.method === 'POST') {
    for (const s of sessions.values()) for (const ws of s.sockets) ws.close(1001, 'going away');
    return reply(res, 200, '');
  }

  // ---- redirects and login pages where an answer was expected ----
  if (path === '/__test/redirect-to') {
    const q = queryOf(req.url);
    res.writeHead(parseInt(q.status, 10), { Location: q.location });
    return res.end();
  }
  if (path === '/__test/landed') {
    record({ kind: 'landed', method: req.method, url: req.url, headers: req.headers, body });
    return reply(res, 200, { landed: true });
  }
  if (control.redirect[path]) {
    const r = control.redirect[path];
    record({ kind: 'redirected', method: req.method, path, headers: req.headers, body });
    res.writeHead(r.status, { Location: r.location, 'Set-Cookie': 'SESSION=expired; Path=/' });
    return res.end();
  }
  if (control.loginPageAt.includes(path)) {
    record({ kind: 'login-page-at', method: req.method, path, headers: req.headers, body });
    return loginPage(res);
  }

  if ((path === '/' || path === '') && req.method === 'GET') {
    record({ kind: 'page', method: req.method, url: req.url, headers: req.headers, rawHeaders: req.rawHeaders });
    return loginPage(res);
  }
  if (path === '/api/auth/login' && req.method === 'POST') {
    record({ kind: 'login', method: req.method, url: req.url, headers: req.headers, rawHeaders: req.rawHeaders,
             body });
    const cookies = parseCookies(req.headers.cookie);
    const csrf = cookies.DXPRE && preSessions.get(cookies.DXPRE);
    if (!csrf) return reply(res, 403, { error: 'Missing pre-session cookie' });
    let creds;
    try { creds = JSON.parse(body); } catch (e) { return reply(res, 400, { error: 'Bad JSON' }); }
    if (creds.username !== opts.user || creds.password !== opts.password) {
      return reply(res, 200, { loginInfoTO: { successful: false, message: 'Invalid credentials' } });
    }
    const id = crypto.randomBytes(12).toString('hex');
    const settings = { THEME: 'dark' };
    if (control.stockRouteSetting) settings['DEFAULT_ORDER_ROUTE_P-1001 STOCK'] = 'MY_ROUTE';
    sessions.set(id, { id, csrf, account: opts.current, settings, sockets: new Set(), pushOpened: false });
    res.setHeader('Set-Cookie', [`SESSION=${id}; Path=/; HttpOnly; Secure`, 'DXPRE=; Max-Age=0; Path=/']);
    if (opts.tls && opts.pushCert) {
      // The next connection takes the push certificate as it is accepted;
      // the ones after it get the server's own again.
      server.setSecureContext(tlsFiles(opts.pushCert));
      server.once('connection', () => server.setSecureContext(tlsFiles(opts.tls)));
    }
    return reply(res, 200, { loginInfoTO: { successful: true, userLogin: creds.username } });
  }
  if (path.startsWith('/api/')) return handleApi(req, res, path, body);
  return reply(res, 404, { error: 'Not found' });
}

let gzipBomb = null;
let redirectsLeft = opts.wsRedirects;

function upgrade(req, socket, head) {
  if (opts.mode === 'never-answer' || opts.mode === 'ws-never-answer') return;  // never answered
  const url = new URL(req.url, 'http://x');
  if (url.pathname !== '/client/connector') {
    socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  if (redirectsLeft > 0) {
    redirectsLeft--;
    socket.end(`HTTP/1.1 302 Found\r\nLocation: ${req.url}&hop=${opts.wsRedirects - redirectsLeft}\r\n` +
               'Content-Length: 0\r\n\r\n');
    return;
  }
  const session = sessionOf(req);
  const q = url.searchParams;
  const protocolOk = q.get('X-Atmosphere-Transport') === 'websocket' && q.get('X-Atmosphere-Framework') &&
                     q.get('X-Atmosphere-TrackMessageSize') === 'true';
  if (!session || !protocolOk || (control.refuseSecondWs && session.pushOpened)) {
    record({ kind: 'ws-refused', url: req.url, headers: req.headers });
    socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req, session));
}

// The certificate and key of a --tls or --push-cert option.
function tlsFiles(files) {
  return { cert: fs.readFileSync(files.cert), key: fs.readFileSync(files.key) };
}

const server = opts.tls ? https.createServer(tlsFiles(opts.tls), handle) : http.createServer(handle);
server.on('upgrade', upgrade);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
