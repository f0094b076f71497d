#!/usr/bin/env node
// Checks the fake TWS gateway against an independent TWS API client,
// @stoqey/ib 1.6.10, whose decoder reports every message with a missing
// field ("Underrun error") or a field left over ("unprocessed data left on
// queue"). For each server version the gateway is started, @stoqey/ib
// connects and asks for everything the gateway serves; the check fails on
// any decoder complaint and on any missing or unexpected answer.
//
// Usage: node check-stoqey.js [--versions 176,135,134,128]
// Exit code 0 when every check holds; otherwise the failures go to stderr.

'use strict';

const path = require('path');
const { spawn } = require('child_process');
const { IBApi, EventName, Stock } = require('@stoqey/ib');

const args = process.argv.slice(2);
let versions = [176, 135, 134, 128];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--versions') versions = args[++i].split(',').map(Number);
}

const failures = [];
function check(cond, what) {
  if (!cond) failures.push(what);
}

function startGateway(version) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [
      path.join(__dirname, 'gateway.js'),
      '--server-version', String(version),
      '--fill-delay', '30',
      '--pnl-interval', '100',
    ], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d.toString();
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve({ child, port: Number(out.slice(0, nl)) });
    });
    child.on('exit', (code) => reject(new Error(`gateway exited with ${code}`)));
  });
}

// Waits for the first event `name` whose arguments satisfy `pred`.
function waitFor(ib, name, pred, what, ms = 5000) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      ib.off(name, handler);
      failures.push(`timed out waiting for ${what}`);
      resolve(undefined);
    }, ms);
    function handler(...a) {
      if (pred && !pred(...a)) return;
      clearTimeout(timer);
      ib.off(name, handler);
      resolve(a);
    }
    ib.on(name, handler);
  });
}

// Server error codes the gateway sends on purpose in this run.
const EXPECTED_CODES = new Set([202, 10147]);

async function runVersion(version) {
  const { child, port } = await startGateway(version);
  const tag = `[v${version}]`;
  const ib = new IBApi({ host: '127.0.0.1', port, clientId: 7 });
  const decoderComplaints = [];
  const serverErrors = [];
  ib.on(EventName.error, (err, code, reqId) => {
    const msg = err && err.message ? err.message : String(err);
    if (code === 505 || /Underrun|unprocessed data|Decoding error/i.test(msg)) decoderComplaints.push(msg);
    else serverErrors.push({ code, reqId, msg });
  });
  ib.on(EventName.info, (msg) => {
    if (/Underrun|unprocessed data|Decoding error/i.test(String(msg))) decoderComplaints.push(String(msg));
  });

  const gotId = waitFor(ib, EventName.nextValidId, null, `${tag} nextValidId`);
  const gotAccounts = waitFor(ib, EventName.managedAccounts, null, `${tag} managedAccounts`);
  ib.connect();
  const [nextId] = (await gotId) || [0];
  const [accountsText] = (await gotAccounts) || [''];
  check(ib.serverVersion === version, `${tag} server version ${ib.serverVersion}`);
  const accounts = accountsText.split(',').filter((s) => s);
  check(accounts.length === 2 && accounts[0].startsWith('DU') && accounts[1].startsWith('U'),
        `${tag} managed accounts "${accountsText}"`);
  const paper = accounts[0];

  // managed accounts on request
  {
    const p = waitFor(ib, EventName.managedAccounts, null, `${tag} managedAccounts answer`);
    ib.reqManagedAccts();
    await p;
  }

  // positions
  {
    const seen = [];
    const onPos = (account, contract, pos, avgCost) => seen.push({ account, contract, pos, avgCost });
    ib.on(EventName.position, onPos);
    const end = waitFor(ib, EventName.positionEnd, null, `${tag} positionEnd`);
    ib.reqPositions();
    await end;
    ib.off(EventName.position, onPos);
    ib.cancelPositions();
    check(seen.length === 4, `${tag} ${seen.length} positions`);
    const aapl = seen.find((p) => p.contract.symbol === 'AAPL');
    check(aapl && aapl.pos === 100 && aapl.avgCost === 170.25 && aapl.contract.conId === 265598,
          `${tag} AAPL position ${JSON.stringify(aapl)}`);
  }

  // account summary with ledger tags
  {
    const items = [];
    const onItem = (reqId, account, t, value, currency) => items.push({ reqId, account, t, value, currency });
    ib.on(EventName.accountSummary, onItem);
    const end = waitFor(ib, EventName.accountSummaryEnd, (r) => r === 11, `${tag} accountSummaryEnd`);
    ib.reqAccountSummary(11, 'All', 'AccountType,NetLiquidation,BuyingPower,$LEDGER:ALL');
    await end;
    ib.off(EventName.accountSummary, onItem);
    ib.cancelAccountSummary(11);
    check(items.some((i) => i.account === paper && i.t === 'NetLiquidation'), `${tag} NetLiquidation missing`);
    const currencies = new Set(items.filter((i) => i.t === 'UnrealizedPnL').map((i) => i.currency));
    check(currencies.size >= 3, `${tag} ledger currencies ${[...currencies]}`);
  }

  // open orders
  {
    const open = [];
    const onOpen = (orderId, contract, order, state) => open.push({ orderId, contract, order, state });
    ib.on(EventName.openOrder, onOpen);
    const end = waitFor(ib, EventName.openOrderEnd, null, `${tag} openOrderEnd`);
    ib.reqAllOpenOrders();
    await end;
    ib.off(EventName.openOrder, onOpen);
    check(open.length === 3, `${tag} ${open.length} open orders`);
    const o101 = open.find((o) => o.orderId === 101);
    check(o101 && o101.order.lmtPrice === 150 && o101.order.totalQuantity === 100 && o101.state.status === 'Submitted',
          `${tag} order 101 ${JSON.stringify(o101 && o101.order)}`);
    // The model code comes before good-till-date from server version 103 on. @stoqey/ib reads it by the
    // message's version instead, which the server sends only below 145 (as 34 here): below 145 it skips the
    // model code and reads every later field of OPEN_ORDER one place off, without a complaint. IB's own
    // decoders and ours read it by the server version. From 145 on both agree, and fields after the model
    // code show that the message is aligned.
    if (version >= 145) {
      check(o101 && o101.order.ocaType === 3 && o101.order.deltaNeutralOrderType === 'None',
            `${tag} order 101 after the model code: ocaType ${o101 && o101.order.ocaType}, ` +
            `deltaNeutralOrderType ${o101 && o101.order.deltaNeutralOrderType}`);
    }
    const o103 = open.find((o) => o.orderId === 103);
    check(o103 && o103.order.orderType === 'STP' && o103.order.lmtPrice === 0 && o103.order.auxPrice === 200,
          `${tag} order 103`);
  }

  // P&L: the fields follow the server version
  {
    const updates = [];
    const onPnl = (reqId, daily, unrealized, realized) => {
      if (reqId === 12) updates.push({ daily, unrealized, realized });
    };
    ib.on(EventName.pnl, onPnl);
    ib.reqPnL(12, paper, '');
    await new Promise((r) => setTimeout(r, 350));
    ib.cancelPnL(12);
    ib.off(EventName.pnl, onPnl);
    check(updates.length >= 2, `${tag} ${updates.length} P&L updates`);
    for (const u of updates) {
      check(typeof u.daily === 'number', `${tag} daily P&L ${u.daily}`);
      check((u.unrealized !== undefined) === (version >= 129), `${tag} unrealized P&L ${u.unrealized}`);
      check((u.realized !== undefined) === (version >= 135), `${tag} realized P&L ${u.realized}`);
    }
  }

  // symbol search
  {
    const p = waitFor(ib, EventName.symbolSamples, (r) => r === 13, `${tag} symbolSamples`);
    ib.reqMatchingSymbols(13, 'A');
    const [, descriptions] = (await p) || [0, []];
    check(descriptions.length >= 3, `${tag} ${descriptions.length} symbol samples`);
    const aapl = descriptions.find((d) => d.contract.symbol === 'AAPL' && d.contract.secType === 'STK');
    check(aapl && aapl.contract.conId === 265598 && aapl.derivativeSecTypes.length === 5, `${tag} AAPL sample`);
    check(!aapl || (version >= 176) === (aapl.contract.description === 'APPLE INC'), `${tag} sample description`);
  }

  // contract details
  {
    const details = [];
    const onDetails = (reqId, d) => reqId === 14 && details.push(d);
    ib.on(EventName.contractDetails, onDetails);
    const end = waitFor(ib, EventName.contractDetailsEnd, (r) => r === 14, `${tag} contractDetailsEnd`);
    ib.reqContractDetails(14, new Stock('AAPL', 'SMART', 'USD'));
    await end;
    ib.off(EventName.contractDetails, onDetails);
    check(details.length === 1 && details[0].longName === 'APPLE INC' && details[0].minTick === 0.01 &&
          details[0].contract.conId === 265598, `${tag} contract details ${JSON.stringify(details[0])}`);
  }

  // a market order fills, with its execution and commission
  {
    const id = nextId;
    const filled = waitFor(ib, EventName.orderStatus, (oid, status) => oid === id && status === 'Filled', `${tag} fill`);
    const exec = waitFor(ib, EventName.execDetails, (r, c, e) => e.orderId === id, `${tag} execDetails`);
    const comm = waitFor(ib, EventName.commissionReport, null, `${tag} commissionReport`);
    ib.placeOrder(id, new Stock('AAPL', 'SMART', 'USD'),
                  { action: 'BUY', orderType: 'MKT', totalQuantity: 10, tif: 'DAY', account: paper, transmit: true });
    const st = await filled;
    await exec;
    await comm;
    check(st && st[2] === 10 && st[3] === 0, `${tag} filled quantities ${st && st.slice(0, 4)}`);
  }

  // a resting limit order is cancelled
  {
    const id = nextId + 1;
    const working = waitFor(ib, EventName.orderStatus, (oid, status) => oid === id && status === 'Submitted', `${tag} working`);
    ib.placeOrder(id, new Stock('AAPL', 'SMART', 'USD'),
                  { action: 'BUY', orderType: 'LMT', lmtPrice: 100.5, totalQuantity: 5, tif: 'GTC', account: paper, transmit: true });
    await working;
    const cancelled = waitFor(ib, EventName.orderStatus, (oid, status) => oid === id && status === 'Cancelled', `${tag} cancelled`);
    ib.cancelOrder(id, '');
    await cancelled;
    // a cancel of an unknown order: an error only
    const unknown = waitFor(ib, EventName.error, (e, code, reqId) => reqId === 999999 && code === 10147, `${tag} 10147`);
    ib.cancelOrder(999999, '');
    await unknown;
  }

  await new Promise((r) => setTimeout(r, 150));
  ib.disconnect();
  child.kill('SIGTERM');
  for (const c of decoderComplaints) failures.push(`${tag} @stoqey/ib decoder: ${c}`);
  for (const e of serverErrors) {
    if (!EXPECTED_CODES.has(e.code)) failures.push(`${tag} unexpected error ${e.code} (${e.reqId}): ${e.msg}`);
  }
}

(async () => {
  try {
    for (const v of versions) await runVersion(v);
  } catch (e) {
    failures.push(String(e && e.stack ? e.stack : e));
  }
  if (failures.length) {
    for (const f of failures) process.stderr.write(`FAIL: ${f}\n`);
    process.exit(1);
  }
  process.stdout.write(`@stoqey/ib check passed for server versions ${versions.join(', ')}\n`);
  process.exit(0);
})();
