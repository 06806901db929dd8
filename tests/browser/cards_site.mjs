// Serves the page's static files with a test page for the device cards, and
// fake device live links at "/dev/<key>/wscloud" (a small WebSocket server:
// text frames only). Shared by the card tests and the ui-cards benchmark.
import crypto from 'node:crypto';
import { readFileSync, existsSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const staticDir = path.resolve(here, '../../manager/site/static');
const fontDir = '/usr/share/fonts/truetype/dejavu';
const types = { '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.ttf': 'font/ttf', '.html': 'text/html', '.txt': 'text/plain' };

// The test page: the kit, the cards and a container; `window.__opened` lists
// the ports passed to openDevice, `window.__settings` the devices of openSettings.
function testPage(config) {
  const scripts = ['kit/dom.js', 'kit/dialog.js', 'kit/controls.js', 'kit/meter.js', 'live_link.js', 'cards.js'];
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Cards</title>
<link rel="stylesheet" href="/css/kit.css">
<link rel="stylesheet" href="/css/round_dark.css" data-theme="round_dark">
${scripts.map((s) => `<script src="/js/${s}"></script>`).join('\n')}
</head><body><main id="devices"></main>
<script>
  window.__opened = []; window.__settings = [];
  const config = ${JSON.stringify(config)};
  cards.init({
    container: document.getElementById('devices'),
    vu: config.vu, tidewell: config.tidewell, quillmark: config.quillmark,
    openDevice: (port) => window.__opened.push(port),
    openSettings: (device) => window.__settings.push(device.UUID),
  });
  cards.setRefreshRate(config.rate || 20);
</script></body></html>`;
}

function acceptKey(key) {
  return crypto.createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
}

function frame(opcode, payload) {
  const body = Buffer.from(payload);
  let head;
  if (body.length < 126) head = Buffer.from([0x80 | opcode, body.length]);
  else if (body.length < 65536) { head = Buffer.alloc(4); head[0] = 0x80 | opcode; head[1] = 126; head.writeUInt16BE(body.length, 2); }
  else { head = Buffer.alloc(10); head[0] = 0x80 | opcode; head[1] = 127; head.writeBigUInt64BE(BigInt(body.length), 2); }
  return Buffer.concat([head, body]);
}

// One live link seen by the fake device: `requests` holds {at, text}, `answers` {at}.
class Link {
  constructor(key, socket) {
    this.key = key; this.socket = socket; this.requests = []; this.answers = []; this.openedAt = Date.now();
    this.closed = false; this.buffer = Buffer.alloc(0); this.onText = null;
    socket.on('data', (d) => this.data(d));
    socket.on('close', () => { this.closed = true; });
    socket.on('error', () => { this.closed = true; });
  }
  data(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      const b = this.buffer;
      if (b.length < 2) return;
      const opcode = b[0] & 0x0f, masked = b[1] & 0x80;
      let len = b[1] & 0x7f, off = 2;
      if (len === 126) { if (b.length < 4) return; len = b.readUInt16BE(2); off = 4; }
      else if (len === 127) { if (b.length < 10) return; len = Number(b.readBigUInt64BE(2)); off = 10; }
      const maskAt = off; if (masked) off += 4;
      if (b.length < off + len) return;
      const payload = Buffer.from(b.subarray(off, off + len));
      if (masked) for (let i = 0; i < len; i++) payload[i] ^= b[maskAt + (i % 4)];
      this.buffer = b.subarray(off + len);
      if (opcode === 8) { this.close(); return; }
      if (opcode === 9) { this.socket.write(frame(10, payload)); continue; }
      if (opcode === 1) {
        const text = payload.toString('utf8');
        this.requests.push({ at: Date.now(), text });
        if (this.onText) this.onText(text, this);
      }
    }
  }
  send(value) {
    if (this.closed) return;
    this.answers.push({ at: Date.now() });
    this.socket.write(frame(1, typeof value === 'string' ? value : JSON.stringify(value)));
  }
  close() {
    if (this.closed) return;
    this.closed = true;
    this.closedAt = Date.now();
    try { this.socket.write(frame(8, Buffer.alloc(0))); } catch { /* gone */ }
    this.socket.end();
  }
}

// A device's answer tree with the given values.
export function answerTree({ name = 'Processor', operate = true, preset = 'Preset A', level = -12, hold = -6, rms = -14,
  standby = false, led = 3, wmError = false, wmChannel = 'Channel 5', wmStatus = 'No licence' } = {}) {
  return {
    processorname: name,
    settings: { general: { operate } },
    presetinfo: { name: preset },
    vu: { in: { standby, vu: { pk: [level, level], hold: [hold, hold], vu: [rms, rms] } },
      out: { vu: { pk: [level, level], hold: [hold, hold], vu: [rms, rms] } } },
    tidewell: { vu: { settings: { general: { led } } } },
    quillmark: { vu: { settings: { wm: { error: wmError, cur_channel: wmChannel, status: wmStatus } } } },
  };
}

// Starts the server. `device(key)` gives each key's behaviour:
//   {refuse: true} rejects the upgrade; otherwise onText(text, link) answers
//   (default: the answerTree() under "change" for every request).
export function startCardsSite({ config = {}, device = () => ({}) } = {}) {
  const links = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
      return res.end(testPage(config));
    }
    let file = null;
    if (url.pathname.startsWith('/fonts/')) file = path.join(fontDir, path.basename(url.pathname));
    else file = path.join(staticDir, path.normalize(url.pathname));
    if (!file.startsWith(staticDir) && !file.startsWith(fontDir)) file = null;
    if (!file || !existsSync(file)) { res.writeHead(404); return res.end(); }
    res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  server.on('upgrade', (req, socket) => {
    const m = /^\/dev\/([^/]+)\/wscloud$/.exec(new URL(req.url, 'http://x').pathname);
    const key = m ? decodeURIComponent(m[1]) : null;
    const behaviour = key ? device(key) : { refuse: true };
    if (behaviour.refuse) {
      socket.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      links.push({ key, refused: true, openedAt: Date.now(), requests: [] });
      return;
    }
    socket.setNoDelay(true);
    // Taken before the answer goes out: the page cannot see the link open earlier.
    const openedAt = Date.now();
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${acceptKey(req.headers['sec-websocket-key'])}\r\n\r\n`);
    const link = new Link(key, socket);
    link.openedAt = openedAt;
    link.onText = behaviour.onText || ((text, l) => l.send({ change: answerTree() }));
    links.push(link);
    if (behaviour.onOpen) behaviour.onOpen(link);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const port = server.address().port;
      resolve({
        address: `http://127.0.0.1:${port}/`,
        links,
        linksOf: (key) => links.filter((l) => l.key === key),
        stop: () => new Promise((done) => {
          for (const l of links) if (l.close) l.close();
          server.closeAllConnections?.();
          server.close(() => done());
        }),
      });
    });
  });
}
