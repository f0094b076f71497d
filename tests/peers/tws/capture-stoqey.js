#!/usr/bin/env node
// Captures the request fields that an independent TWS API client,
// @stoqey/ib 1.6.10, sends for a fixed set of requests at one server
// version, and prints them as one JSON object on stdout:
//   {"server_version": N, "START_API": [...], "PLACE_ORDER_MKT": [...], ...}
// Our encoder's fields for the same requests are compared with these.
//
// Usage: node capture-stoqey.js [--server-version N]   (176 by default)

'use strict';

const net = require('net');
const { IBApi, EventName, Stock } = require('@stoqey/ib');
const { frame, ClientStream, connectionTime } = require('./wire');

const args = process.argv.slice(2);
let serverVersion = 176;
for (let i = 0; i < args.length; i++) if (args[i] === '--server-version') serverVersion = Number(args[++i]);

// The requests, in the order they are sent; both sides use these inputs.
const ACCOUNT = 'DU1234567';
const SUMMARY_TAGS =
  'AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,EquityWithLoanValue,' +
  'PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,SMA,InitMarginReq,MaintMarginReq,' +
  'AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,' +
  'FullExcessLiquidity,LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,' +
  'LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL';
const NAMES = ['START_API', 'PLACE_ORDER_MKT', 'PLACE_ORDER_LMT', 'CANCEL_ORDER', 'REQ_ACCOUNT_SUMMARY',
               'REQ_POSITIONS', 'REQ_ALL_OPEN_ORDERS', 'REQ_PNL', 'REQ_MATCHING_SYMBOLS', 'REQ_CONTRACT_DATA'];

const captured = [];
let done = false;

function finish(ok, why) {
  if (done) return;
  done = true;
  if (!ok) {
    process.stderr.write(`capture failed: ${why}\n`);
    process.exit(1);
  }
  const out = { server_version: serverVersion };
  NAMES.forEach((n, i) => (out[n] = captured[i]));
  process.stdout.write(JSON.stringify(out) + '\n');
  process.exit(0);
}

const server = net.createServer((socket) => {
  const stream = new ClientStream({
    onHello: () => socket.write(frame([serverVersion, connectionTime()])),
    onMessage: (fields) => {
      captured.push(fields);
      if (captured.length === 1) {
        socket.write(frame([15, 1, `${ACCOUNT},U7654321`]));
        socket.write(frame([9, 1, 1001]));
      }
      if (captured.length === NAMES.length) finish(true);
    },
    onError: (t) => finish(false, t),
  });
  socket.on('data', (d) => stream.push(d));
});

server.listen(0, '127.0.0.1', () => {
  const ib = new IBApi({ host: '127.0.0.1', port: server.address().port, clientId: 17 });
  ib.on(EventName.error, (err, code) => {
    if (code !== -1) finish(false, `@stoqey/ib error ${code}: ${err && err.message}`);
  });
  ib.once(EventName.nextValidId, () => {
    const stock = (s) => new Stock(s, 'SMART', 'USD');
    ib.placeOrder(1001, stock('AAPL'),
                  { action: 'BUY', orderType: 'MKT', totalQuantity: 100, tif: 'DAY', account: ACCOUNT, transmit: true });
    ib.placeOrder(1002, stock('MSFT'),
                  { action: 'SELL', orderType: 'LMT', totalQuantity: 25, lmtPrice: 415.5, tif: 'GTC', account: ACCOUNT,
                    transmit: true });
    ib.cancelOrder(1001, '');
    ib.reqAccountSummary(7, 'All', SUMMARY_TAGS);
    ib.reqPositions();
    ib.reqAllOpenOrders();
    ib.reqPnL(8, ACCOUNT, '');
    ib.reqMatchingSymbols(9, 'AAP');
    ib.reqContractDetails(10, stock('AAPL'));
  });
  ib.connect();
});

setTimeout(() => finish(false, `only ${captured.length} of ${NAMES.length} messages arrived`), 10000).unref();
