// The live link of a device card: a WebSocket to the device's web server
// (through the manager's device proxy) that asks for the card's values.
//
// Cycle: on open the owner's onOpen() runs, the subscription becomes the full
// one and the first request goes out 100 ms later. A next request is sent only
// after an answer, at the previous send time plus the refresh rate (at once
// when that time has passed); without an answer the link stays quiet. An
// answer that carries no values and no ERROR (not JSON, another key) shows
// nothing and still lets the next request go. An
// "ERROR" answer shows a message box and, once it is closed, asks {"get":null}.
// The same refusal again (the same server message, whatever the command),
// with no values in between (a device that refuses every request, as one
// with a password does), opens no further box: the
// owner's onRefused(text) shows it and {"get":null} is asked again 2000 ms
// later; the next values end it (onRefused("")).
// After a close the link opens again 2000 ms later until dispose(). A link
// closed while still connecting is ended as soon as it opens.
//
// Every link's next request waits in one shared queue with one timer: links
// that fall due within COALESCE_MS of the first are sent in the same task,
// so 64 links at 20 ms cost a few timer tasks per cycle, not one per answer.
// A request whose time has already passed when its answer arrives goes out
// at once, without a timer.
//
// window.LiveLink(options): {url: () => string, onOpen(), onValues(tree),
//   onClose(), onError(), onRefused(text), messageBox(text) -> Promise, rate}
// Methods: open(), close(), setRate(ms), dispose(); fields: socket, subscription.
(function () {
  "use strict";

  const FIRST_REQUEST_MS = 100;
  const REOPEN_MS = 2000;
  const COALESCE_MS = 2;

  // The shared queue of due requests: link -> time (performance.now()).
  const due = new Map();
  let queueTimer = 0;
  let queueAt = Infinity;

  function arm(at) {
    if (queueTimer && queueAt <= at) return;
    clearTimeout(queueTimer);
    queueAt = at;
    queueTimer = setTimeout(runQueue, Math.max(0, at + COALESCE_MS - performance.now()));
  }

  function runQueue() {
    queueTimer = 0;
    queueAt = Infinity;
    const now = performance.now();
    let next = Infinity;
    for (const [link, at] of due) {
      if (at <= now) {
        due.delete(link);
        link.send(link.subscription, now);
      } else if (at < next) {
        next = at;
      }
    }
    if (next !== Infinity) arm(next);
  }

  // The values a card shows, as a tree with null leaves.
  const SUBSCRIPTION = JSON.stringify({
    change: {
      processorname: null,
      settings: { general: { operate: null } },
      presetinfo: { name: null },
      vu: {
        in: { standby: null, vu: { pk: null, hold: null, vu: null } },
        out: { vu: { pk: null, hold: null, vu: null } },
      },
      tidewell: { vu: { settings: { general: { led: null } } } },
      quillmark: { vu: { settings: { wm: { error: null, cur_channel: null, status: null } } } },
    },
  });

  // The server's own message of an "ERROR" answer ("" when it gave none).
  function errorMessage(payload) {
    if (payload && typeof payload === "object") {
      return payload.message === undefined || payload.message === null ? "" : String(payload.message);
    }
    return payload === undefined || payload === null ? "" : String(payload);
  }

  // The message box text of an "ERROR" answer: {"command": ..., "message": ...} or a text.
  function errorText(payload) {
    const command = payload && typeof payload === "object" ? payload.command || "" : "";
    const message = errorMessage(payload);
    const head = command === "get" ? "Failed to get value!" : command === "set" ? "Failed to set value!" : "Unknown error command";
    return message ? head + "<br>" + message : head;
  }

  function LiveLink(opts) {
    this.opts = opts;
    this.rate = opts.rate || 20;
    this.socket = null;
    this.subscription = "";
    this.timer = 0;
    this.reopenTimer = 0;
    this.lastSend = 0;
    this.disposed = false;
    this.refusal = "";     // the server message of the last ERROR shown, until values arrive
  }

  LiveLink.prototype.open = function () {
    this.close();
    if (this.disposed) return;
    clearTimeout(this.reopenTimer);
    this.reopenTimer = 0;
    let ws;
    try {
      ws = new WebSocket(this.opts.url());
    } catch (e) {
      console.error("live link: opening failed", e);
      this.opts.onError && this.opts.onError();
      this.scheduleReopen();
      return;
    }
    this.socket = ws;
    ws.onopen = () => {
      if (ws !== this.socket) return;
      this.opts.onOpen && this.opts.onOpen();
      this.subscription = SUBSCRIPTION;
      this.schedule(performance.now() + FIRST_REQUEST_MS);
    };
    ws.onmessage = (ev) => { if (ws === this.socket) this.answer(ev.data); };
    ws.onerror = () => { if (ws === this.socket && this.opts.onError) this.opts.onError(); };
    ws.onclose = () => {
      if (ws !== this.socket) return;
      this.socket = null;
      this.stop();
      this.opts.onClose && this.opts.onClose();
      this.scheduleReopen();
    };
  };

  LiveLink.prototype.scheduleReopen = function () {
    if (this.disposed) return;
    clearTimeout(this.reopenTimer);
    this.reopenTimer = setTimeout(() => { this.reopenTimer = 0; this.open(); }, REOPEN_MS);
  };

  LiveLink.prototype.stop = function () {
    this.subscription = "";
    due.delete(this);
    clearTimeout(this.timer);
    this.timer = 0;
  };

  // Closes the socket without the reopen that a close from the far end causes.
  LiveLink.prototype.close = function () {
    this.stop();
    const ws = this.socket;
    this.socket = null;
    if (!ws) return;
    ws.onmessage = ws.onerror = ws.onclose = null;
    if (ws.readyState === WebSocket.CONNECTING) {
      // Ended once open: a close during the opening handshake can leave the
      // connection behind in the browser, held open at the far end.
      ws.onopen = () => { try { ws.close(); } catch (e) { /* already closing */ } };
      return;
    }
    ws.onopen = null;
    try { ws.close(); } catch (e) { /* already closing */ }
  };

  LiveLink.prototype.dispose = function () {
    this.disposed = true;
    clearTimeout(this.reopenTimer);
    this.close();
  };

  LiveLink.prototype.setRate = function (ms) { this.rate = ms; };

  // The next subscription request at `at` (performance.now() time); at once when that has passed.
  LiveLink.prototype.schedule = function (at) {
    clearTimeout(this.timer);
    this.timer = 0;
    const now = performance.now();
    if (at <= now) {
      due.delete(this);
      this.send(this.subscription, now);
      return;
    }
    due.set(this, at);
    arm(at);
  };

  LiveLink.prototype.send = function (text, now) {
    const ws = this.socket;
    if (!text || !ws || ws.readyState !== WebSocket.OPEN) return;
    this.lastSend = now === undefined ? performance.now() : now;
    ws.send(text);
  };

  LiveLink.prototype.answer = function (data) {
    let msg = null;
    try { msg = JSON.parse(data); } catch (e) {
      console.error("live link: an answer that is not JSON", e);
    }
    if (!msg || typeof msg !== "object" || Array.isArray(msg) || !("change" in msg || "get" in msg || "ERROR" in msg)) {
      // Still the answer to the last request: without the next one the card
      // would stay frozen until the link closes.
      if (this.subscription) this.schedule(this.lastSend + this.rate);
      return;
    }
    if ("change" in msg || "get" in msg) {
      const tree = "change" in msg ? msg.change : msg.get;
      if (this.refusal) {
        this.refusal = "";
        if (this.opts.onRefused) this.opts.onRefused("");
      }
      try { this.opts.onValues && this.opts.onValues(tree); } catch (e) { console.error("live link: showing values failed", e); }
      if (this.subscription) this.schedule(this.lastSend + this.rate);
    } else if ("ERROR" in msg) {
      const text = errorText(msg.ERROR);
      const said = errorMessage(msg.ERROR) || text;
      const ws = this.socket;
      if (said === this.refusal) {
        if (this.opts.onRefused) this.opts.onRefused(text);
        clearTimeout(this.timer);
        this.timer = setTimeout(() => { this.timer = 0; if (ws === this.socket) this.send(JSON.stringify({ get: null })); }, REOPEN_MS);
        return;
      }
      this.refusal = said;
      const box = this.opts.messageBox ? this.opts.messageBox(text) : Promise.resolve();
      Promise.resolve(box).then(() => {
        if (ws === this.socket) this.send(JSON.stringify({ get: null }));
      });
    }
  };

  LiveLink.SUBSCRIPTION = SUBSCRIPTION;
  LiveLink.errorText = errorText;
  window.LiveLink = LiveLink;
})();
