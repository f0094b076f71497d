'use strict';
// TWS API wire format for the fake gateway and the capture server: framing
// (4-byte big-endian length, NUL-terminated text fields) and the server's
// side of the handshake ("API\0" followed by a framed version range).

const MAX_FRAME = 0xffffff;

// Frames one message. Numbers and booleans become their protocol texts
// (booleans as 1/0), undefined and null the empty text.
function frame(fields) {
  const text = fields
    .map((f) => {
      if (f === undefined || f === null) return '';
      if (f === true) return '1';
      if (f === false) return '0';
      return String(f);
    })
    .map((f) => f + '\0')
    .join('');
  const body = Buffer.from(text, 'utf8');
  const head = Buffer.alloc(4);
  head.writeUInt32BE(body.length, 0);
  return Buffer.concat([head, body]);
}

// Splits a payload into its NUL-terminated fields.
function splitFields(payload) {
  const text = payload.toString('utf8');
  const parts = text.split('\0');
  if (parts.length && parts[parts.length - 1] === '') parts.pop();
  return parts;
}

// Reads a client's byte stream: first the "API\0" prefix and the framed
// version range, then framed messages. Calls onHello(minVersion, maxVersion)
// once and onMessage(fields) for each message; onError(text) for a broken stream.
class ClientStream {
  constructor({ onHello, onMessage, onError, onRawHello }) {
    this.buf = Buffer.alloc(0);
    this.hello = false;
    this.onHello = onHello;
    this.onRawHello = onRawHello;
    this.onMessage = onMessage;
    this.onError = onError;
  }

  push(data) {
    this.buf = Buffer.concat([this.buf, data]);
    if (!this.hello) {
      if (this.buf.length < 4) return;
      if (this.buf.subarray(0, 4).toString('latin1') !== 'API\0') {
        this.onError && this.onError('the client did not open with "API\\0"');
        return;
      }
      if (this.onRawHello) this.onRawHello();
      if (this.buf.length < 8) return;
      const len = this.buf.readUInt32BE(4);
      if (this.buf.length < 8 + len) return;
      const range = this.buf.subarray(8, 8 + len).toString('utf8');
      this.buf = this.buf.subarray(8 + len);
      this.hello = true;
      const m = /^v(\d+)(?:\.\.(\d+))?/.exec(range);
      if (!m) {
        this.onError && this.onError(`bad version range "${range}"`);
        return;
      }
      this.onHello(Number(m[1]), Number(m[2] || m[1]), range);
    }
    while (this.buf.length >= 4) {
      const len = this.buf.readUInt32BE(0);
      if (len > MAX_FRAME) {
        this.onError && this.onError(`frame of ${len} bytes`);
        return;
      }
      if (this.buf.length < 4 + len) return;
      const payload = this.buf.subarray(4, 4 + len);
      this.buf = this.buf.subarray(4 + len);
      this.onMessage(splitFields(payload));
    }
  }
}

// "20261212 18:50:00 EST"-style connection time (in UTC, named as such).
function connectionTime(date = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return (
    `${date.getUTCFullYear()}${p(date.getUTCMonth() + 1)}${p(date.getUTCDate())} ` +
    `${p(date.getUTCHours())}:${p(date.getUTCMinutes())}:${p(date.getUTCSeconds())} UTC`
  );
}

module.exports = { frame, splitFields, ClientStream, connectionTime, MAX_FRAME };
