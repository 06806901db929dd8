// The page's end of the manager's browser bridge. The manager puts this
// script, with the list of bound names in window.__arvixBridgeNames, at the
// start of every page it serves when the page is shown in a browser rather
// than in the manager's own window. It makes each bound name a global
// function that returns a promise (its arguments travel as one JSON array)
// and runs what the manager sends: replies, scripts, navigations, titles.
//
// The page proves that it was opened by the manager's user with the token
// of the address's fragment ("#token=..."), kept in the tab's session
// storage so that reloads keep it, and taken out of the address bar.
//
// A connection that the manager drops once it was open (it ends a page that
// leaves too many replies unread) is opened again a second later: the calls
// in flight reject, calls made meanwhile wait for the new connection, and
// the window receives the event "arvix-bridge-reconnected" once it is
// open. A connection that cannot be opened (no token, a wrong one, the
// manager gone) ends the bridge: every call rejects from then on.
(function () {
  'use strict';
  var names = window.__arvixBridgeNames || [];
  try { delete window.__arvixBridgeNames; } catch (e) { window.__arvixBridgeNames = undefined; }

  var storageKey = 'arvix-bridge-token';
  var token = null;
  var fragment = /(?:^#|&)token=([0-9a-f]+)(?:&|$)/.exec(location.hash || '');
  try {
    if (fragment) {
      token = fragment[1];
      sessionStorage.setItem(storageKey, token);
    } else {
      token = sessionStorage.getItem(storageKey);
    }
  } catch (e) {
    if (fragment) token = fragment[1];
  }
  if (fragment && window.history && history.replaceState) {
    var rest = location.hash.slice(1).split('&').filter(function (p) { return p.indexOf('token=') !== 0; }).join('&');
    history.replaceState(history.state, '', location.pathname + location.search + (rest ? '#' + rest : ''));
  }

  var pending = new Map();  // sequence id -> {resolve, reject}
  var waiting = [];          // messages written before the socket opened
  var next = 0;
  var closed = false;
  var socket = null;
  var RECONNECT_MS = 1000;
  var reconnecting = false;   // the connection being opened replaces a dropped one

  function fail(reason) {
    closed = true;
    waiting = [];
    pending.forEach(function (call) { call.reject(reason); });
    pending.clear();
  }

  function connect() {
    if (!token) {
      fail('bridge: this page has no token (open the address the manager printed)');
      return;
    }
    var scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    try {
      socket = new WebSocket(scheme + location.host + '/bridge/socket', ['arvix-bridge', 'token.' + token]);
    } catch (e) {
      fail('bridge: ' + e);
      return;
    }
    var opened = false;
    socket.onopen = function () {
      opened = true;
      var queued = waiting;
      waiting = [];
      queued.forEach(function (text) { socket.send(text); });
      if (reconnecting) {
        reconnecting = false;
        window.dispatchEvent(new Event('arvix-bridge-reconnected'));
      }
    };
    socket.onmessage = function (event) {
      var message;
      try {
        message = JSON.parse(event.data);
      } catch (e) {
        console.error('bridge: unreadable message', e);
        return;
      }
      if (typeof message.id === 'string') {
        var call = pending.get(message.id);
        if (!call) return;
        pending.delete(message.id);
        if (message.status === 0) call.resolve(message.result);
        else call.reject(message.result);
      } else if (typeof message.eval === 'string') {
        try {
          (0, eval)(message.eval);
        } catch (e) {
          console.error('bridge: evaluated script failed', e);
        }
      } else if (typeof message.navigate === 'string') {
        location.href = message.navigate;
      } else if (typeof message.title === 'string') {
        document.title = message.title;
      }
    };
    socket.onclose = function (event) {
      var reason = 'bridge: connection to the manager closed' + (event.code ? ' (' + event.code + ')' : '');
      if (!opened) {
        fail(reason);
        return;
      }
      // Dropped after it was open: the replies in flight are lost with it.
      socket = null;
      pending.forEach(function (call) { call.reject(reason); });
      pending.clear();
      reconnecting = true;
      setTimeout(connect, RECONNECT_MS);
    };
  }

  function send(text) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
    else waiting.push(text);
  }

  names.forEach(function (name) {
    window[name] = function () {
      var args = Array.prototype.slice.call(arguments);
      return new Promise(function (resolve, reject) {
        if (closed) {
          reject('bridge: not connected to the manager');
          return;
        }
        var id = String(++next);
        pending.set(id, { resolve: resolve, reject: reject });
        send(JSON.stringify({ call: name, id: id, args: args }));
      });
    };
  });

  connect();
})();
