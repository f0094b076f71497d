#!/usr/bin/env node
// A fake TWS / IB Gateway for the tests and for demonstrations. It speaks the
// TWS API socket protocol (versions 100 and later) from a scripted book:
// managed accounts (a paper account "DU..." and a live account "U..."),
// positions, open orders, an account summary in several currencies, P&L
// updates on a timer, symbol search and contract details; placed orders go
// PreSubmitted -> Submitted -> Filled (market orders, and limit orders whose
// price crosses the market), cancels go PendingCancel -> Cancelled, and a
// cancel of an unknown or finished order gets an error only. An order for the
// symbol REJECT is refused with the error notice 201 "Order rejected -
// reason:..." addressed to it and nothing else (no OPEN_ORDER, no
// ORDER_STATUS), as TWS refuses an order it will not accept (the quirk
// inactive-before-refusal shows the order Inactive first).
//
// Usage: node gateway.js [--server-version N] [--mode MODE] [--demo]
//                        [--accounts A,B] [--pnl-interval MS] [--fill-delay MS]
//                        [--record FILE] [--port N] [--summary-answers N]
// Listens on 127.0.0.1 with an ephemeral port (or port N) and prints the port
// number as the first line on stdout.
//
// Server versions: 176 by default; any of 100..176 may be chosen (128, 134
// and 135 show the P&L message without / with the unrealized / realized P&L).
// A version below 100 is announced in the handshake answer, as a TWS too old
// for the client's range does, and nothing else is served.
//
// Modes:
//   normal              everything answers
//   refuse              closes each connection right after the client's handshake bytes
//   close-mid-snapshot  closes the connection after the first answer of a
//                       positions, open-orders or account-summary request
//   never-answer        accepts connections and never writes a byte
//   stall-snapshots     completes the handshake; positions, open-orders,
//                       account-summary requests and cancels are never answered
//   warn                warning notices addressed to requests and orders: code
//                       2109 before the answers of each P&L and account-summary
//                       request, code 399 between a cancel's PendingCancel and
//                       its Cancelled
//   warn-unreadable     the warning of "warn" before the answers of each P&L
//                       and account-summary request, lacking its last field
//                       (a notice addressed to a request that the client
//                       cannot read)
//   close-on-cancel     closes the connection when a cancel arrives
//   bad-position        the second position of each positions answer cannot be
//                       decoded (its position field is not a number); the
//                       answer goes on to its end marker
//   oversized-answer    answers a positions request with a length prefix
//                       beyond the protocol's limit (16 MiB)
//   answer-at-end       positions and open-orders requests are answered only
//                       once the client has ended its side of the connection
//                       (which stays open the other way, as with --half-open)
// --bad-position-id TEXT: the second position of each positions answer
//   carries TEXT in place of its message id 61 (a text the client cannot
//   read as a message id, so that it cannot decode the answer either).
// --next-order-id N: the next valid order id announced at the handshake
//   (1000 by default; any 32-bit value, negative ones included).
// --open-orders N: the paper account also holds N resting limit orders to buy
//   1 AMD at 100, 101, ..., with the order ids 50, 51, ... (and more after 99).
// --quirk NAME (repeatable), order-state behaviours of a real TWS:
//   tif-preset-notice   each accepted order also gets the informational notice
//                       10349 "Order TIF was set to DAY based on order preset."
//   refuse-cancel       every cancel is refused with the notice 136 "This order
//                       cannot be cancelled." and nothing else
//   cancel-not-cancellable  every cancel is refused with the notice 161 "Cancel
//                       attempted when order is not in a cancellable state." and
//                       nothing else
//   cancel-api-status   a cancel is confirmed by the status ApiCancelled alone
//                       (no notice 202)
//   cancel-notice-only  a cancel is confirmed by the notice 202 alone (no
//                       cancelled status follows)
//   cancel-warning      a warning 2137 addressed to the order comes between a
//                       cancel's PendingCancel and its outcome
//   inactive-before-refusal  an order for the symbol REJECT first gets its
//                       OPEN_ORDER and the ORDER_STATUS "Inactive", then the
//                       refusing notice 201 (without the quirk: the notice alone)
//   refusal-extra-field  the notice 201 refusing an order for REJECT carries
//                       one field more than its server version has (newer
//                       servers append an error time)
//   cancelled-by-notice  TWS cancels each accepted order once it works, with
//                       the notice 202 "Order Canceled - reason:..." alone (no
//                       status follows)
//   inactive-then-works  each accepted order is first held Inactive (with the
//                       warning 399 TWS gives an order it holds outside trading
//                       hours), then Submitted, then half of it fills
//   next-id-meets-pnl   after each REQ_PNL, the P&L request id is announced as
//                       the next valid order id (order ids that have grown into
//                       the client's request ids)
//   silence-holds-requests  the requests read during --silent are not dropped:
//                       they are handled when the silence ends, as a TWS that
//                       was busy does
//   next-id-goes-back   after each accepted order, the next valid id of the
//                       handshake is announced again, below the ids already used
//                       (before the order's first OPEN_ORDER and ORDER_STATUS)
//   refusal-missing-field  each accepted order, once Submitted, is refused
//                       with the notice 201 lacking its last field (a message
//                       this client cannot read)
//   unreadable-fill     each accepted order, once Submitted, gets an
//                       ORDER_STATUS whose filled field reads 1e309 (beyond a
//                       double: a message this client cannot read), and
//                       nothing after it
//   cancelled-after-fill  each filled order then gets the ORDER_STATUS
//                       Cancelled with nothing filled (as a replay of an
//                       earlier state, a proxy or a reconnect may send it)
//   api-cancelled-then-fills  each accepted order goes ApiCancelled (a cancel
//                       not confirmed), then PreSubmitted again, then fills
//   negative-fill       each accepted order, once Submitted, gets an
//                       ORDER_STATUS Filled with the filled quantity -3 at an
//                       average price of -99 (no fill can be that), and stays
//                       Submitted with them: the open-orders answers report
//                       them too, the order's status before its open order
//   handshake-tail      the handshake's answers (managed accounts, next valid
//                       id, farm notices) go out in one write with the notice
//                       1100 and the first half of the notice 1102, whose
//                       rest goes out before the answer to the next request
//                       (TCP may cut TWS's messages anywhere)
// --demo: prices move at random, P&L moves with them, resting limit orders
//   fill when the market reaches them.
// --summary-answers N: each connection answers its first N account-summary
//   requests; later ones are never answered.
// --half-open: when the client ends its side of a connection, the gateway's
//   side stays open and goes on writing (by default it ends too).
// --record FILE: every message received is appended to FILE as one JSON line
//   {"conn": n, "fields": [...]}.
// Timing of a connection, in milliseconds after its START_API:
// --summary-delay MS: each account-summary answer is sent MS late.
// --pnl-clock: the daily P&L of each update is the time it is sent, in
//   seconds since the epoch (so a client can tell how old a shown figure is).
// --pnl-notice-after N: the connection's first P&L request gets, after its
//   Nth update, the error notice 322 addressed to it and no more updates.
// --silent FROM-TO: from FROM to TO the connection reads requests and drops
//   them, and sends nothing (P&L updates included); afterwards it answers again.
// --stall-snapshots-until MS: positions, open-orders and account-summary
//   requests that arrive before MS are never answered; later ones are.
// --notice MS:CODE (repeatable): the connection notice CODE (1100, 1101,
//   1102, 2110) addressed to no request, sent at MS; MS "start" sends it right
//   after START_API, before the managed accounts and the next valid id.

'use strict';

const net = require('net');
const fs = require('fs');
const { frame, ClientStream, connectionTime } = require('./wire');

// ---------------------------------------------------------------- options

function parseArgs(argv) {
  const o = {
    serverVersion: 176,
    mode: 'normal',
    demo: false,
    accounts: ['DU1234567', 'U7654321'],
    pnlInterval: 1000,
    fillDelay: 100,
    record: null,
    port: 0,
    summaryAnswers: Infinity,
    summaryDelay: 0,
    pnlClock: false,
    pnlNoticeAfter: 0,
    silent: null,
    stallSnapshotsUntil: 0,
    notices: [],
    quirks: new Set(),
    halfOpen: false,
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--server-version') o.serverVersion = Number(next());
    else if (a === '--mode') o.mode = next();
    else if (a === '--demo') o.demo = true;
    else if (a === '--accounts') o.accounts = next().split(',').filter((s) => s.length);
    else if (a === '--no-accounts') o.accounts = [];
    else if (a === '--pnl-interval') o.pnlInterval = Number(next());
    else if (a === '--fill-delay') o.fillDelay = Number(next());
    else if (a === '--record') o.record = next();
    else if (a === '--port') o.port = Number(next());
    else if (a === '--summary-answers') o.summaryAnswers = Number(next());
    else if (a === '--summary-delay') o.summaryDelay = Number(next());
    else if (a === '--pnl-clock') o.pnlClock = true;
    else if (a === '--pnl-notice-after') o.pnlNoticeAfter = Number(next());
    else if (a === '--silent') o.silent = next().split('-').map(Number);
    else if (a === '--stall-snapshots-until') o.stallSnapshotsUntil = Number(next());
    else if (a === '--notice') {
      const [at, code] = next().split(':');
      o.notices.push([at === 'start' ? at : Number(at), Number(code)]);
    }
    else if (a === '--next-order-id') o.nextOrderId = Number(next());
    else if (a === '--open-orders') o.openOrders = Number(next());
    else if (a === '--bad-position-id') o.badPositionId = next();
    else if (a === '--quirk') o.quirks.add(next());
    else if (a === '--half-open') o.halfOpen = true;
    else throw new Error(`unknown option ${a}`);
  }
  if (!(o.serverVersion >= 1 && o.serverVersion <= 176)) throw new Error('server version must be 1..176');
  if (o.mode === 'answer-at-end') o.halfOpen = true;
  if (!['normal', 'refuse', 'close-mid-snapshot', 'never-answer', 'stall-snapshots', 'warn', 'warn-unreadable',
        'close-on-cancel', 'bad-position', 'oversized-answer', 'answer-at-end'].includes(o.mode))
    throw new Error(`unknown mode ${o.mode}`);
  return o;
}

const opts = parseArgs(process.argv.slice(2));
const PAPER = opts.accounts.find((a) => a.startsWith('DU')) || opts.accounts[0] || 'DU1234567';
const LIVE = opts.accounts.find((a) => !a.startsWith('DU')) || 'U7654321';

// ---------------------------------------------------------------- version gates

const V = {
  MODELS_SUPPORT: 103,
  SOFT_DOLLAR_TIER: 106,
  MD_SIZE_MULTIPLIER: 110,
  CASH_QTY: 111,
  AGG_GROUP: 121,
  UNDERLYING_INFO: 122,
  MARKET_RULES: 126,
  UNREALIZED_PNL: 129,
  MARKET_CAP_PRICE: 131,
  REAL_EXPIRATION_DATE: 134,
  REALIZED_PNL: 135,
  LAST_LIQUIDITY: 136,
  AUTO_PRICE_FOR_HEDGE: 141,
  WHAT_IF_EXT_FIELDS: 142,
  ORDER_CONTAINER: 145,
  D_PEG_ORDERS: 148,
  PRICE_MGMT_ALGO: 151,
  STOCK_TYPE: 152,
  DURATION: 158,
  POST_TO_ATS: 160,
  AUTO_CANCEL_PARENT: 162,
  FRACTIONAL_SIZE_SUPPORT: 163,
  SIZE_RULES: 164,
  ADVANCED_ORDER_REJECT: 166,
  MANUAL_ORDER_TIME: 169,
  PEGBEST_PEGMID_OFFSETS: 170,
  BOND_ISSUERID: 176,
};

// ---------------------------------------------------------------- the book

const instruments = {
  AAPL: { conId: 265598, primary: 'NASDAQ', longName: 'APPLE INC', industry: 'Technology', price: 172.5,
          derivs: ['CFD', 'OPT', 'IOPT', 'WAR', 'BAG'] },
  MSFT: { conId: 272093, primary: 'NASDAQ', longName: 'MICROSOFT CORP', industry: 'Technology', price: 415.2,
          derivs: ['CFD', 'OPT', 'IOPT', 'WAR', 'BAG'] },
  TSLA: { conId: 76792991, primary: 'NASDAQ', longName: 'TESLA INC', industry: 'Consumer, Cyclical', price: 245.1,
          derivs: ['CFD', 'OPT', 'WAR', 'BAG'] },
  SPY: { conId: 756733, primary: 'ARCA', longName: 'SPDR S&P 500 ETF TRUST', industry: 'Funds', price: 502.3,
         derivs: ['CFD', 'OPT', 'BAG'] },
  AMD: { conId: 4391, primary: 'NASDAQ', longName: 'ADVANCED MICRO DEVICES', industry: 'Technology', price: 160.4,
         derivs: ['CFD', 'OPT', 'WAR', 'BAG'] },
};
// Entries of symbol searches beyond the stocks above (other security types).
const extraSamples = [
  { conId: 416904, symbol: 'SPX', secType: 'IND', primary: 'CBOE', currency: 'USD', derivs: ['OPT', 'FUT'],
    description: 'S&P 500 Stock Index' },
  { conId: 12087792, symbol: 'EUR', secType: 'CASH', primary: 'IDEALPRO', currency: 'USD', derivs: [],
    description: 'European Monetary Union Euro' },
  { conId: 495512563, symbol: 'AAPL', secType: 'BOND', primary: 'SMART', currency: 'USD', derivs: [],
    description: 'Apple Inc bonds' },
];

// Positions per account: symbol -> { qty, avgCost }. A closed position (0)
// is still reported, as TWS does for positions closed during the day.
const positions = {
  [PAPER]: new Map([
    ['AAPL', { qty: 100, avgCost: 170.25 }],
    ['MSFT', { qty: -20, avgCost: 410.1 }],
    ['TSLA', { qty: 0, avgCost: 0 }],
  ]),
  [LIVE]: new Map([['SPY', { qty: 10, avgCost: 500 }]]),
};
const realized = { [PAPER]: 125.5, [LIVE]: 0 };

// Orders by id.
const orders = new Map();
let nextOrderId = opts.nextOrderId ?? 1000;
let nextPermId = 900000001;
let nextExecSeq = 1;

function addOrder(o) {
  orders.set(o.id, {
    id: o.id,
    clientId: o.clientId ?? 0,
    permId: nextPermId++,
    symbol: o.symbol,
    secType: 'STK',
    exchange: 'SMART',
    currency: 'USD',
    action: o.action,
    qty: o.qty,
    type: o.type,
    lmt: o.lmt,
    aux: o.aux,
    tif: o.tif,
    account: o.account,
    status: o.status,
    filled: 0,
    avgFill: 0,
    conn: o.conn ?? null,
  });
}
addOrder({ id: 101, symbol: 'AAPL', action: 'BUY', qty: 100, type: 'LMT', lmt: 150, tif: 'DAY', account: PAPER, status: 'Submitted' });
addOrder({ id: 102, symbol: 'MSFT', action: 'SELL', qty: 50, type: 'LMT', lmt: 450, tif: 'GTC', account: PAPER, status: 'PreSubmitted' });
addOrder({ id: 103, symbol: 'TSLA', action: 'SELL', qty: 10, type: 'STP', aux: 200, tif: 'GTC', account: LIVE, status: 'Submitted' });
for (let i = 0, id = 50; i < (opts.openOrders || 0); i++, id++) {
  if (orders.has(id)) id = 200;  // past the book's own orders
  addOrder({ id, symbol: 'AMD', action: 'BUY', qty: 1, type: 'LMT', lmt: 100 + i, tif: 'DAY', account: PAPER,
             status: 'Submitted' });
}

const WORKING = new Set(['PendingSubmit', 'PreSubmitted', 'Submitted', 'PendingCancel', 'ApiPending']);

// ---------------------------------------------------------------- message builders

const sv = opts.serverVersion;

function num(x) {
  if (x === undefined || x === null) return '';
  return String(x);
}

function errMsg(id, code, text) {
  const f = [4, 2, id, code, text];
  if (sv >= V.ADVANCED_ORDER_REJECT) f.push('');
  return f;
}

// The warning of the "warn" mode, addressed to a request.
function requestWarning(reqId) {
  return errMsg(reqId, 2109, 'Order Event Warning: Attribute "Outside Regular Trading Hours" is ignored based on ' +
                             'the order type and destination. PlaceOrder is now being processed.');
}

function orderStatusMsg(o) {
  const f = [3];
  if (sv < V.MARKET_CAP_PRICE) f.push(6);
  f.push(o.id, o.status, num(o.filled), num(o.qty - o.filled), num(o.avgFill), o.permId, 0,
         num(o.lastFill ?? 0), o.clientId, '');
  if (sv >= V.MARKET_CAP_PRICE) f.push(0);
  return f;
}

function openOrderMsg(o) {
  const inst = instruments[o.symbol] || { conId: 0 };
  const f = [5];
  if (sv < V.ORDER_CONTAINER) f.push(34);
  f.push(o.id);
  // contract
  f.push(inst.conId, o.symbol, o.secType, '', 0, '', '', o.exchange, o.currency, o.symbol, 'NMS');
  // order: TWS writes a limit price of 0 for an order type without one (MKT, STP)
  f.push(o.action, num(o.qty), o.type, num(o.lmt ?? 0), num(o.aux), o.tif, '', o.account, '', 0, '',
         o.clientId, o.permId, 0 /* outside RTH */, 0 /* hidden */, 0 /* discretionary amount */,
         '' /* good after time */, '' /* shares allocation */, '', '', '', '' /* FA group, method, percentage, profile */);
  if (sv >= V.MODELS_SUPPORT) f.push('');
  f.push('' /* good till date */, '' /* rule 80A */, '' /* percent offset */, '' /* settling firm */,
         0 /* short sale slot */, '' /* designated location */, -1 /* exempt code */, 0 /* auction strategy */,
         '', '', '' /* starting price, stock ref price, delta */, '', '' /* stock range */,
         '' /* display size */, 0, 0, 0 /* block, sweep, all or none */, '' /* min qty */, 3 /* OCA type */,
         0, 0 /* e-trade only, firm quote only */, '' /* NBBO price cap */, 0 /* parent id */, 0 /* trigger method */,
         '' /* volatility */, 0 /* volatility type */, 'None' /* delta-neutral order type */, '' /* dn aux price */);
  // a delta-neutral order type "None" is a non-empty text: its fields follow
  f.push(0, '', '', '' /* dn con id, settling firm, clearing account, clearing intent */,
         '', 0, 0, '' /* dn open/close, short sale, short sale slot, designated location */);
  f.push(0 /* continuous update */, 0 /* reference price type */, '' /* trail stop price */, '' /* trailing percent */,
         '' /* basis points */, '' /* basis points type */, '' /* combo legs description */,
         0 /* combo legs */, 0 /* order combo legs */, 0 /* smart combo routing params */,
         '', '' /* scale init / subs level size */, '' /* scale price increment */,
         '' /* hedge type */, 0 /* opt out smart routing */, '', '' /* clearing account, intent */,
         0 /* not held */, 0 /* delta-neutral contract */, '' /* algo strategy */, 0 /* solicited */,
         0 /* what-if */, o.status);
  if (sv >= V.WHAT_IF_EXT_FIELDS) f.push('', '', '', '', '', '');
  f.push('', '', '' /* margins after */, '', '', '' /* commission, min, max */, '' /* commission currency */,
         '' /* warning text */, 0, 0 /* randomize size, price */);
  // pegged-to-benchmark fields (server versions 102 and later): none for these order types
  f.push(0 /* conditions */, '' /* adjusted order type */, '' /* trigger price */, '' /* trail stop price */,
         '' /* limit price offset */, '', '', '' /* adjusted stop, stop limit, trailing amount */, 0 /* adjustable unit */);
  if (sv >= V.SOFT_DOLLAR_TIER) f.push('', '', '');
  if (sv >= V.CASH_QTY) f.push('');
  if (sv >= V.AUTO_PRICE_FOR_HEDGE) f.push(0);
  if (sv >= V.ORDER_CONTAINER) f.push(0);
  if (sv >= V.D_PEG_ORDERS) f.push(0);
  if (sv >= V.PRICE_MGMT_ALGO) f.push(0);
  if (sv >= V.DURATION) f.push('');
  if (sv >= V.POST_TO_ATS) f.push('');
  if (sv >= V.AUTO_CANCEL_PARENT) f.push(0);
  if (sv >= V.PEGBEST_PEGMID_OFFSETS) f.push('', '', '', '', '');
  return f;
}

function executionMsg(o, exec) {
  const inst = instruments[o.symbol] || { conId: 0 };
  const f = [11];
  if (sv < V.LAST_LIQUIDITY) f.push(10);
  f.push(-1, o.id, inst.conId, o.symbol, 'STK', '', 0, '', '', 'SMART', 'USD', o.symbol, 'NMS',
         exec.execId, exec.time, o.account, 'ISLAND', o.action === 'BUY' ? 'BOT' : 'SLD', num(exec.shares),
         num(exec.price), o.permId, o.clientId, 0, num(exec.cumQty), num(exec.avgPrice), '', '', '');
  if (sv >= V.MODELS_SUPPORT) f.push('');
  if (sv >= V.LAST_LIQUIDITY) f.push(2);
  return f;
}

function commissionMsg(exec, realizedPnl) {
  return [59, 1, exec.execId, num(exec.commission), 'USD', realizedPnl === undefined ? '1.7976931348623157E308' : num(realizedPnl),
          '1.7976931348623157E308', 0];
}

function positionMsg(account, symbol, p) {
  const inst = instruments[symbol];
  return [61, 3, account, inst.conId, symbol, 'STK', '', 0, '', '', 'NASDAQ', 'USD', symbol, 'NMS', num(p.qty),
          num(p.avgCost)];
}

function pnlMsg(reqId, daily, unrealized, realizedPnl) {
  const f = [94, reqId, num(daily)];
  if (sv >= V.UNREALIZED_PNL) f.push(num(unrealized));
  if (sv >= V.REALIZED_PNL) f.push(num(realizedPnl));
  return f;
}

function contractDataMsg(reqId, symbol) {
  const inst = instruments[symbol];
  const f = [10];
  if (sv < V.SIZE_RULES) f.push(8);
  f.push(reqId, symbol, 'STK', '', 0, '', 'SMART', 'USD', symbol, 'NMS', 'NMS', inst.conId, 0.01);
  if (sv >= V.MD_SIZE_MULTIPLIER && sv < V.SIZE_RULES) f.push(1);
  f.push('', 'ACTIVETIM,AD,ADJUST,ALERT,ALGO,LMT,MKT,STP,STPLMT,TRAIL',
         `SMART,AMEX,NYSE,ARCA,${inst.primary}`, 1, 0, inst.longName, inst.primary, '', inst.industry,
         'Computers', 'Computers', 'US/Eastern',
         '20261214:0400-20261214:2000;20261215:0400-20261215:2000;20261216:CLOSED',
         '20261214:0930-20261214:1600;20261215:0930-20261215:1600;20261216:CLOSED',
         '', '', 1, 'ISIN', `US000${inst.conId}`);
  if (sv >= V.AGG_GROUP) f.push(1);
  if (sv >= V.UNDERLYING_INFO) f.push('', '');
  if (sv >= V.MARKET_RULES) f.push('26,26,26,26,26');
  if (sv >= V.REAL_EXPIRATION_DATE) f.push('');
  if (sv >= V.STOCK_TYPE) f.push('COMMON');
  if (sv >= V.FRACTIONAL_SIZE_SUPPORT && sv < V.SIZE_RULES) f.push('0.0001');
  if (sv >= V.SIZE_RULES) f.push('0.0001', '0.0001', '100');
  return f;
}

function symbolSamplesMsg(reqId, pattern) {
  const p = pattern.toUpperCase();
  const hits = [];
  for (const [symbol, inst] of Object.entries(instruments)) {
    if (p.length && (symbol.startsWith(p) || inst.longName.includes(p)))
      hits.push({ conId: inst.conId, symbol, secType: 'STK', primary: inst.primary, currency: 'USD',
                  derivs: inst.derivs, description: inst.longName });
  }
  for (const e of extraSamples) if (p.length && e.symbol.startsWith(p)) hits.push(e);
  const f = [79, reqId, hits.length];
  for (const h of hits) {
    f.push(h.conId, h.symbol, h.secType, h.primary, h.currency, h.derivs.length, ...h.derivs);
    if (sv >= V.BOND_ISSUERID) f.push(h.description, h.secType === 'BOND' ? 'e123456' : '');
  }
  return f;
}

// ---------------------------------------------------------------- account figures

function unrealizedOf(account) {
  let u = 0;
  for (const [symbol, p] of positions[account] || []) u += (instruments[symbol].price - p.avgCost) * p.qty;
  return Math.round(u * 100) / 100;
}
function grossOf(account) {
  let g = 0;
  for (const [symbol, p] of positions[account] || []) g += Math.abs(instruments[symbol].price * p.qty);
  return Math.round(g * 100) / 100;
}

const cashBase = { [PAPER]: 1000000, [LIVE]: 25000 };

function summaryValues(account) {
  const cash = cashBase[account] ?? 0;
  const gross = grossOf(account);
  const netLiq = Math.round((cash + unrealizedOf(account) + gross * 0.1) * 100) / 100;
  return {
    AccountType: 'INDIVIDUAL',
    NetLiquidation: netLiq,
    TotalCashValue: cash,
    SettledCash: cash,
    AccruedCash: 12.34,
    BuyingPower: Math.round(netLiq * 4 * 100) / 100,
    EquityWithLoanValue: netLiq,
    PreviousEquityWithLoanValue: netLiq - 100,
    GrossPositionValue: gross,
    RegTEquity: netLiq,
    RegTMargin: Math.round(gross * 0.5 * 100) / 100,
    SMA: netLiq,
    InitMarginReq: Math.round(gross * 0.25 * 100) / 100,
    MaintMarginReq: Math.round(gross * 0.2 * 100) / 100,
    AvailableFunds: Math.round((netLiq - gross * 0.25) * 100) / 100,
    ExcessLiquidity: Math.round((netLiq - gross * 0.2) * 100) / 100,
    Cushion: 0.95,
    FullInitMarginReq: Math.round(gross * 0.25 * 100) / 100,
    FullMaintMarginReq: Math.round(gross * 0.2 * 100) / 100,
    FullAvailableFunds: Math.round((netLiq - gross * 0.25) * 100) / 100,
    FullExcessLiquidity: Math.round((netLiq - gross * 0.2) * 100) / 100,
    LookAheadNextChange: 0,
    LookAheadInitMarginReq: Math.round(gross * 0.25 * 100) / 100,
    LookAheadMaintMarginReq: Math.round(gross * 0.2 * 100) / 100,
    LookAheadAvailableFunds: Math.round((netLiq - gross * 0.25) * 100) / 100,
    LookAheadExcessLiquidity: Math.round((netLiq - gross * 0.2) * 100) / 100,
    HighestSeverity: 0,
    DayTradesRemaining: -1,
    Leverage: Math.round((gross / netLiq) * 100) / 100,
  };
}

// The ledger tags answered for "$LEDGER:ALL": one answer per currency.
function ledgerAnswers(account) {
  const u = unrealizedOf(account);
  const r = realized[account] ?? 0;
  const cash = cashBase[account] ?? 0;
  const out = [];
  for (const [cur, factor] of [['BASE', 1], ['USD', 1], ['EUR', 0.92]]) {
    out.push(['CashBalance', Math.round(cash * factor * 100) / 100, cur]);
    out.push(['TotalCashBalance', Math.round(cash * factor * 100) / 100, cur]);
    out.push(['NetLiquidationByCurrency', Math.round((cash + u) * factor * 100) / 100, cur]);
    out.push(['UnrealizedPnL', Math.round(u * factor * 100) / 100, cur]);
    out.push(['RealizedPnL', Math.round(r * factor * 100) / 100, cur]);
    out.push(['ExchangeRate', factor, cur]);
  }
  return out;
}

// ---------------------------------------------------------------- connections

let record = null;
if (opts.record) record = fs.openSync(opts.record, 'a');
let connSeq = 0;
const conns = new Set();
const clientIdsInUse = new Set();

function rnd() {
  return Math.random();
}

function tickPrices() {
  for (const inst of Object.values(instruments)) {
    const step = opts.demo ? (rnd() - 0.5) * inst.price * 0.002 : Math.sin(Date.now() / 5000) * 0.05;
    inst.price = Math.max(0.01, Math.round((inst.price + step) * 100) / 100);
  }
  if (opts.demo) for (const o of orders.values()) if (o.status === 'Submitted' && marketable(o)) fillOrder(o);
}

function marketable(o) {
  const price = instruments[o.symbol]?.price;
  if (price === undefined) return false;
  if (o.type === 'MKT') return true;
  if (o.type === 'LMT') return o.action === 'BUY' ? o.lmt >= price : o.lmt <= price;
  return false;
}

function connOf(o) {
  for (const c of conns) if (c.id === o.conn) return c;
  return null;
}

function sendOrderState(o) {
  const c = connOf(o);
  if (!c) return;
  c.send(openOrderMsg(o));
  c.send(orderStatusMsg(o));
}

function fillOrder(o) {
  const price = o.type === 'LMT' ? Math.min(o.lmt, instruments[o.symbol].price) : instruments[o.symbol].price;
  const shares = o.qty - o.filled;
  o.filled = o.qty;
  o.avgFill = price;
  o.lastFill = price;
  o.status = 'Filled';
  // position and realized P&L
  const book = positions[o.account] || (positions[o.account] = new Map());
  const p = book.get(o.symbol) || { qty: 0, avgCost: 0 };
  const signed = o.action === 'BUY' ? shares : -shares;
  let realizedPnl = 0;
  if (p.qty !== 0 && Math.sign(p.qty) !== Math.sign(signed)) {
    const closing = Math.min(Math.abs(signed), Math.abs(p.qty));
    realizedPnl = Math.round(closing * (price - p.avgCost) * Math.sign(p.qty) * 100) / 100;
    realized[o.account] = (realized[o.account] ?? 0) + realizedPnl;
  }
  const newQty = p.qty + signed;
  if (newQty === 0) p.avgCost = 0;
  else if (Math.sign(newQty) !== Math.sign(p.qty)) p.avgCost = price;
  else if (Math.abs(newQty) > Math.abs(p.qty)) p.avgCost = (p.avgCost * Math.abs(p.qty) + price * Math.abs(signed)) / Math.abs(newQty);
  p.qty = newQty;
  book.set(o.symbol, p);
  const exec = {
    execId: `0000e0d5.${String(nextExecSeq++).padStart(8, '0')}.01.01`,
    time: connectionTime().replace(' UTC', ' UTC'),
    shares,
    price,
    cumQty: o.qty,
    avgPrice: price,
    commission: 1.0,
  };
  const c = connOf(o);
  if (c) {
    c.send(executionMsg(o, exec));
    c.send(orderStatusMsg(o));
    c.send(openOrderMsg(o));
    c.send(commissionMsg(exec, realizedPnl === 0 ? undefined : realizedPnl));
  }
  for (const cc of conns) if (cc.positionsSubscribed) cc.send(positionMsg(o.account, o.symbol, p));
}

class Conn {
  constructor(socket) {
    this.id = ++connSeq;
    this.socket = socket;
    this.clientId = null;
    this.started = false;
    this.closed = false;
    this.positionsSubscribed = false;
    this.pnlSubs = new Map();  // reqId -> account
    this.summarySubs = new Set();
    this.summaryRequests = 0;
    this.stream = new ClientStream({
      onRawHello: () => {
        if (opts.mode === 'refuse') this.close();
      },
      onHello: (min, max) => this.hello(min, max),
      onMessage: (fields) => this.message(fields),
      onError: (text) => {
        process.stderr.write(`gateway: ${text}\n`);
        this.close();
      },
    });
    socket.on('data', (d) => {
      if (this.closed || opts.mode === 'never-answer') return;
      this.stream.push(d);
    });
    socket.on('end', () => this.clientEnded());
    socket.on('close', () => this.cleanup());
    socket.on('error', () => this.cleanup());
  }

  // --mode answer-at-end: the answers held until the client ends its side.
  holds(answer) {
    if (opts.mode !== 'answer-at-end') return false;
    this.held = (this.held || []).concat([answer]);
    return true;
  }

  clientEnded() {
    const held = this.held || [];
    this.held = [];
    for (const answer of held) answer();
  }

  send(fields) {
    if (this.closed || this.isSilent()) return;
    if (this.corked) this.corked.push(frame(fields));
    else this.socket.write(frame(fields));
  }

  // --mode warn and warn-unreadable: the warning addressed to a request.
  warnRequest(reqId) {
    if (opts.mode === 'warn') this.send(requestWarning(reqId));
    if (opts.mode === 'warn-unreadable') {
      const unreadable = requestWarning(reqId);
      unreadable.pop();
      this.send(unreadable);
    }
  }

  // --quirk handshake-tail: what start() sent, the notice 1100 and half of
  // the notice 1102 in one write; the rest of it waits for the next request.
  writeHandshakeTail() {
    const lost = frame(errMsg(-1, 1100, 'Connectivity between IB and Trader Workstation has been lost.'));
    const restored = frame(
      errMsg(-1, 1102, 'Connectivity between IB and Trader Workstation has been restored - data maintained.'));
    const half = restored.length >> 1;
    this.socket.write(Buffer.concat([...this.corked, lost, restored.subarray(0, half)]));
    this.corked = null;
    this.tail = restored.subarray(half);
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    this.socket.destroy();
    this.cleanup();
  }

  cleanup() {
    this.closed = true;
    conns.delete(this);
    if (this.clientId !== null && this.ownsClientId) clientIdsInUse.delete(this.clientId);
    for (const t of this.pnlSubs.values()) clearInterval(t.timer);
    this.pnlSubs.clear();
  }

  hello(min, max) {
    if (sv > max) {
      this.close();
      return;
    }
    // Below the client's range the version is still announced: the client refuses it.
    this.send([sv, connectionTime()]);
  }

  message(f) {
    if (record !== null) fs.writeSync(record, JSON.stringify({ conn: this.id, fields: f }) + '\n');
    if (this.started && this.isSilent()) {
      if (opts.quirks.has('silence-holds-requests')) this.holdUntilSilenceEnds(f);
      return;
    }
    this.handle(f);
  }

  // --quirk silence-holds-requests: what comes during the silence is handled,
  // in order, when it ends.
  holdUntilSilenceEnds(f) {
    if (!this.heldInSilence) {
      this.heldInSilence = [];
      setTimeout(() => {
        const held = this.heldInSilence;
        this.heldInSilence = null;
        for (const request of held) if (!this.closed) this.handle(request);
      }, opts.silent[1] - this.sinceStart()).unref();
    }
    this.heldInSilence.push(f);
  }

  handle(f) {
    const id = Number(f[0]);
    if (!this.started) {
      if (id !== 71) {
        this.close();
        return;
      }
      this.start(Number(f[2]));
      return;
    }
    if (this.tail) {
      this.socket.write(this.tail);
      this.tail = null;
    }
    switch (id) {
      case 17: // REQ_MANAGED_ACCTS
        this.send([15, 1, opts.accounts.join(',')]);
        break;
      case 8: // REQ_IDS
        this.send([9, 1, nextOrderId]);
        break;
      case 62: // REQ_ACCOUNT_SUMMARY
        this.accountSummary(Number(f[2]), f[3], f[4]);
        break;
      case 63: // CANCEL_ACCOUNT_SUMMARY
        this.summarySubs.delete(Number(f[2]));
        break;
      case 61: // REQ_POSITIONS
        if (!this.holds(() => this.reqPositions())) this.reqPositions();
        break;
      case 64: // CANCEL_POSITIONS
        this.positionsSubscribed = false;
        break;
      case 16: // REQ_ALL_OPEN_ORDERS
      case 5: // REQ_OPEN_ORDERS
        if (!this.holds(() => this.reqOpenOrders())) this.reqOpenOrders();
        break;
      case 3: // PLACE_ORDER
        this.placeOrder(f);
        break;
      case 4: // CANCEL_ORDER
        if (opts.mode === 'close-on-cancel') {
          this.close();
          return;
        }
        if (opts.quirks.has('refuse-cancel')) {
          this.send(errMsg(Number(f[2]), 136, 'This order cannot be cancelled.'));
          break;
        }
        if (opts.quirks.has('cancel-not-cancellable')) {
          this.send(errMsg(Number(f[2]), 161, 'Cancel attempted when order is not in a cancellable state.'));
          break;
        }
        this.cancelOrder(Number(f[2]));
        break;
      case 92: // REQ_PNL
        this.reqPnl(Number(f[1]), f[2]);
        break;
      case 93: { // CANCEL_PNL
        const s = this.pnlSubs.get(Number(f[1]));
        if (s) clearInterval(s.timer);
        this.pnlSubs.delete(Number(f[1]));
        break;
      }
      case 81: // REQ_MATCHING_SYMBOLS
        this.send(symbolSamplesMsg(Number(f[1]), f[2] || ''));
        break;
      case 9: // REQ_CONTRACT_DATA
        this.contractData(f);
        break;
      default:
        break; // requests the fake does not serve are ignored, as TWS ignores unknown ones
    }
  }

  // ---- timing of the connection (--silent, --stall-snapshots-until, --notice)
  sinceStart() {
    return Date.now() - this.startedAt;
  }

  isSilent() {
    if (!opts.silent || this.startedAt === undefined) return false;
    const t = this.sinceStart();
    return t >= opts.silent[0] && t < opts.silent[1];
  }

  stallsSnapshots() {
    return this.startedAt !== undefined && this.sinceStart() < opts.stallSnapshotsUntil;
  }

  // The notices of --notice: those at "start" sent now, the others timed.
  sendNotices() {
    const texts = {
      1100: 'Connectivity between IB and Trader Workstation has been lost.',
      1101: 'Connectivity between IB and Trader Workstation has been restored - data lost.',
      1102: 'Connectivity between IB and Trader Workstation has been restored - data maintained.',
      2110: 'Connectivity between Trader Workstation and server is broken. It will be restored automatically.',
    };
    for (const [at, code] of opts.notices) {
      const notice = () => this.send(errMsg(-1, code, texts[code] || `Notice ${code}`));
      if (at === 'start') notice();
      else setTimeout(notice, at).unref();
    }
  }

  start(clientId) {
    this.startedAt = Date.now();
    this.sendNotices();
    this.started = true;
    this.clientId = clientId;
    if (clientIdsInUse.has(clientId)) {
      this.send(errMsg(-1, 326, 'Unable to connect as the client id is already in use. Retry with a unique client id.'));
      setTimeout(() => this.close(), 20);
      return;
    }
    clientIdsInUse.add(clientId);
    this.ownsClientId = true;
    conns.add(this);
    if (opts.quirks.has('handshake-tail')) this.corked = [];
    this.send([15, 1, opts.accounts.join(',')]);
    this.send([9, 1, nextOrderId]);
    this.send(errMsg(-1, 2104, 'Market data farm connection is OK:usfarm'));
    this.send(errMsg(-1, 2106, 'HMDS data farm connection is OK:ushmds'));
    this.send(errMsg(-1, 2158, 'Sec-def data farm connection is OK:secdefnj'));
    if (this.corked) this.writeHandshakeTail();
  }

  accountSummary(reqId, group, tags, delayed = false) {
    if (!delayed && this.stallsSnapshots()) return;
    if (!delayed && opts.summaryDelay > 0) {
      setTimeout(() => this.accountSummary(reqId, group, tags, true), opts.summaryDelay);
      return;
    }
    if (opts.mode === 'stall-snapshots') return;
    if (++this.summaryRequests > opts.summaryAnswers) return;
    this.summarySubs.add(reqId);
    this.warnRequest(reqId);
    const wanted = new Set((tags || '').split(','));
    const ledger = wanted.has('$LEDGER:ALL') || wanted.has('$LEDGER');
    let first = true;
    for (const account of opts.accounts) {
      const values = summaryValues(account);
      const answers = [];
      for (const [tag, value] of Object.entries(values)) if (wanted.has(tag)) answers.push([tag, value, tag === 'AccountType' ? '' : 'USD']);
      if (ledger) answers.push(...ledgerAnswers(account));
      for (const [tag, value, cur] of answers) {
        this.send([63, 1, reqId, account, tag, String(value), cur]);
        if (first && opts.mode === 'close-mid-snapshot') {
          this.close();
          return;
        }
        first = false;
      }
    }
    this.send([64, 1, reqId]);
  }

  reqPositions() {
    if (opts.mode === 'stall-snapshots' || this.stallsSnapshots()) return;
    if (opts.mode === 'oversized-answer') {
      this.socket.write(Buffer.from([0x01, 0x00, 0x00, 0x00, 0x36, 0x31, 0x00]));
      return;
    }
    this.positionsSubscribed = true;
    let sent = 0;
    for (const account of opts.accounts) {
      for (const [symbol, p] of positions[account] || []) {
        const msg = positionMsg(account, symbol, p);
        ++sent;
        if (opts.mode === 'bad-position' && sent === 2) msg[14] = 'many';
        if (opts.badPositionId !== undefined && sent === 2) msg[0] = opts.badPositionId;
        this.send(msg);
        if (opts.mode === 'close-mid-snapshot') {
          this.close();
          return;
        }
      }
    }
    this.send([62, 1]);
  }

  reqOpenOrders() {
    if (opts.mode === 'stall-snapshots' || this.stallsSnapshots()) return;
    for (const o of orders.values()) {
      if (!WORKING.has(o.status)) continue;
      // negative-fill: the order's status comes first, so that the open
      // order is read with it (TWS may report an order's status first)
      if (opts.quirks.has('negative-fill') && o.filled < 0) this.send(orderStatusMsg(o));
      this.send(openOrderMsg(o));
      if (opts.mode === 'close-mid-snapshot') {
        this.close();
        return;
      }
      this.send(orderStatusMsg(o));
    }
    this.send([53, 1]);
  }

  placeOrder(f) {
    const off = sv < V.ORDER_CONTAINER ? 1 : 0;
    const at = (k) => f[k + off];
    const id = Number(at(1));
    const symbol = at(3);
    const secType = at(4);
    const action = at(16);
    const qty = Number(at(17));
    const type = at(18);
    const lmt = at(19) === '' ? undefined : Number(at(19));
    const aux = at(20) === '' ? undefined : Number(at(20));
    const tif = at(21) || 'DAY';
    const account = at(23) || opts.accounts[0];
    const transmit = at(27) !== '0';
    if (symbol === 'REJECT') {
      if (opts.quirks.has('inactive-before-refusal')) {
        addOrder({ id, clientId: this.clientId, symbol, action, qty, type, lmt, aux, tif, account,
                   status: 'Inactive', conn: this.id });
        sendOrderState(orders.get(id));
      }
      const refusal = errMsg(id, 201, 'Order rejected - reason:The contract is not available for trading.');
      if (opts.quirks.has('refusal-extra-field')) refusal.push(Date.now());
      this.send(refusal);
      return;
    }
    if (!instruments[symbol] || secType !== 'STK') {
      this.send(errMsg(id, 200, 'No security definition has been found for the request'));
      return;
    }
    if (!(qty > 0)) {
      this.send(errMsg(id, 160, 'Order size must be greater than zero.'));
      return;
    }
    if (type === 'LMT' && lmt === undefined) {
      this.send(errMsg(id, 320, 'Error reading request: limit price is missing.'));
      return;
    }
    const existing = orders.get(id);
    if (existing) {
      if (!WORKING.has(existing.status)) {
        this.send(errMsg(id, 103, 'Duplicate order id'));
        return;
      }
      // a new PLACE_ORDER for a working order modifies it
      existing.qty = qty;
      existing.lmt = lmt;
      existing.aux = aux;
      existing.tif = tif;
      sendOrderState(existing);
      if (marketable(existing)) setTimeout(() => existing.status === 'Submitted' && fillOrder(existing), opts.fillDelay);
      return;
    }
    if (id >= nextOrderId) nextOrderId = id + 1;
    addOrder({ id, clientId: this.clientId, symbol, action, qty, type, lmt, aux, tif, account,
               status: 'PreSubmitted', conn: this.id });
    const o = orders.get(id);
    if (opts.quirks.has('next-id-goes-back')) this.send([9, 1, opts.nextOrderId ?? 1000]);
    if (opts.quirks.has('inactive-then-works')) {
      this.holdInactiveThenWork(o);
      return;
    }
    sendOrderState(o);
    if (opts.quirks.has('api-cancelled-then-fills')) {
      this.cancelledThenFills(o);
      return;
    }
    if (opts.quirks.has('tif-preset-notice'))
      this.send(errMsg(id, 10349, 'Order TIF was set to DAY based on order preset.'));
    if (!transmit) return;
    setTimeout(() => {
      if (o.status !== 'PreSubmitted') return;
      o.status = 'Submitted';
      sendOrderState(o);
      if (opts.quirks.has('refusal-missing-field')) {
        const refusal = errMsg(o.id, 201, 'Order rejected - reason:The exchange is closed.');
        refusal.pop();
        o.status = 'Cancelled';
        this.send(refusal);
        return;
      }
      if (opts.quirks.has('unreadable-fill')) {
        const status = orderStatusMsg(o);
        status[sv < V.MARKET_CAP_PRICE ? 4 : 3] = '1e309';
        this.send(status);
        return;
      }
      if (opts.quirks.has('negative-fill')) {
        o.filled = -3;
        o.avgFill = -99;
        o.lastFill = -99;
        this.send(orderStatusMsg({ ...o, status: 'Filled' }));
        return;
      }
      if (opts.quirks.has('cancelled-by-notice')) {
        setTimeout(() => {
          if (o.status !== 'Submitted') return;
          o.status = 'Cancelled';
          this.send(errMsg(o.id, 202, 'Order Canceled - reason:The exchange cancelled the order.'));
        }, opts.fillDelay);
        return;
      }
      if (marketable(o)) setTimeout(() => o.status === 'Submitted' && this.fill(o), opts.fillDelay);
    }, opts.fillDelay);
  }

  // fillOrder, then (--quirk cancelled-after-fill) the status Cancelled with
  // nothing filled.
  fill(o) {
    fillOrder(o);
    if (!opts.quirks.has('cancelled-after-fill')) return;
    setTimeout(() => this.send(orderStatusMsg({ ...o, status: 'Cancelled', filled: 0, avgFill: 0, lastFill: 0 })),
               opts.fillDelay);
  }

  // --quirk api-cancelled-then-fills: ApiCancelled, PreSubmitted, then the
  // whole order fills, each a step apart.
  cancelledThenFills(o) {
    const steps = [
      () => { o.status = 'ApiCancelled'; this.send(orderStatusMsg(o)); },
      () => { o.status = 'PreSubmitted'; this.send(orderStatusMsg(o)); },
      () => { o.status = 'Submitted'; fillOrder(o); },
    ];
    steps.forEach((step, i) => setTimeout(step, opts.fillDelay * (i + 1)));
  }

  // --quirk inactive-then-works: the order is held Inactive with TWS's
  // warning, then worked and half filled; the rest stays working.
  holdInactiveThenWork(o) {
    o.status = 'Inactive';
    sendOrderState(o);
    this.send(errMsg(o.id, 399, `Order Message:\n${o.action} ${o.qty} ${o.symbol} SMART\nWarning: your order will ` +
                                'not be placed at the exchange until 2026-12-15 09:30:00 US/Eastern.'));
    setTimeout(() => {
      if (o.status !== 'Inactive') return;
      o.status = 'Submitted';
      sendOrderState(o);
      setTimeout(() => {
        if (o.status !== 'Submitted') return;
        const market = instruments[o.symbol].price;
        const price = o.type === 'LMT' ? Math.min(o.lmt, market) : market;
        o.filled = Math.floor(o.qty / 2);
        o.avgFill = price;
        o.lastFill = price;
        sendOrderState(o);
      }, opts.fillDelay);
    }, opts.fillDelay);
  }

  cancelOrder(id) {
    if (opts.mode === 'stall-snapshots') return;
    const o = orders.get(id);
    if (!o) {
      this.send(errMsg(id, 10147, `OrderId ${id} that needs to be cancelled is not found.`));
      return;
    }
    if (!WORKING.has(o.status) || o.status === 'PendingCancel') {
      this.send(errMsg(id, 10148, `OrderId ${id} that needs to be cancelled cannot be cancelled, state: ${o.status}.`));
      return;
    }
    if (o.conn === null) o.conn = this.id;  // orders of other sessions report to the canceller
    o.status = 'PendingCancel';
    this.send(orderStatusMsg(o));
    if (opts.mode === 'warn')
      this.send(errMsg(id, 399, `Order Message:\n${o.action} ${o.qty} ${o.symbol} SMART\nWarning: your order ` +
                                'will be cancelled at the exchange only once the exchange confirms it.'));
    if (opts.quirks.has('cancel-warning'))
      this.send(errMsg(id, 2137, 'The closing order quantity is greater than your current position.'));
    setTimeout(() => {
      if (opts.quirks.has('cancel-api-status')) {
        o.status = 'ApiCancelled';
        this.send(orderStatusMsg(o));
        return;
      }
      o.status = 'Cancelled';
      this.send(errMsg(id, 202, 'Order Canceled - reason:'));
      if (!opts.quirks.has('cancel-notice-only')) this.send(orderStatusMsg(o));
    }, Math.max(20, opts.fillDelay / 2));
  }

  reqPnl(reqId, account) {
    if (!opts.accounts.includes(account)) {
      this.send(errMsg(reqId, 321, `Error validating request.-'bN' : cause - Invalid account code ${account}`));
      return;
    }
    this.warnRequest(reqId);
    const startNet = unrealizedOf(account) + (realized[account] ?? 0);
    // --pnl-notice-after: the connection's first P&L request ends with a notice.
    const endsWithNotice = opts.pnlNoticeAfter > 0 && !this.pnlNoticeSent;
    if (endsWithNotice) this.pnlNoticeSent = true;
    let updates = 0;
    let ended = false;
    const update = () => {
      if (ended) return;
      const u = unrealizedOf(account);
      const r = realized[account] ?? 0;
      const daily = opts.pnlClock ? Date.now() / 1000 : Math.round((u + r - startNet + 57.25) * 100) / 100;
      this.send(pnlMsg(reqId, daily, u, r));
      if (endsWithNotice && ++updates === opts.pnlNoticeAfter) {
        this.send(errMsg(reqId, 322, 'Error processing request.-\'bN\' : cause - P&L subscription cancelled'));
        ended = true;
        const s = this.pnlSubs.get(reqId);
        if (s) clearInterval(s.timer);
        this.pnlSubs.delete(reqId);
      }
    };
    update();
    const timer = setInterval(update, opts.pnlInterval);
    this.pnlSubs.set(reqId, { account, timer });
    if (opts.quirks.has('next-id-meets-pnl')) {
      nextOrderId = reqId;
      this.send([9, 1, reqId]);
    }
  }

  contractData(f) {
    const reqId = Number(f[2]);
    const symbol = f[4];
    const secType = f[5];
    if (instruments[symbol] && (secType === 'STK' || secType === '')) {
      this.send(contractDataMsg(reqId, symbol));
    } else if (symbol === 'NONE') {
      // a known symbol without any contract: just the end marker
    } else {
      this.send(errMsg(reqId, 200, 'No security definition has been found for the request'));
      return;
    }
    this.send([52, 1, reqId]);
  }
}

const server = net.createServer({ allowHalfOpen: opts.halfOpen }, (socket) => {
  socket.setNoDelay(true);
  new Conn(socket);
});
server.listen(opts.port, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
setInterval(tickPrices, opts.demo ? 1000 : 2000).unref();

function shutdown() {
  for (const c of conns) c.close();
  server.close();
  process.exit(0);
}
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
