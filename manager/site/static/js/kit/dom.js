// The widget kit's base: element building and the shared drawing frame.
// Every widget is built from plain DOM nodes; texts always go in through
// textContent, never as markup. Load this file before the other kit files.
(function () {
  "use strict";
  const kit = (window.kit = window.kit || {});

  // el("div", {class: "a b", text: "x", title: "t", on: {click: fn}, attrs: {role: "x"}}, [children])
  kit.el = function (tag, opts, children) {
    const node = document.createElement(tag);
    opts = opts || {};
    if (opts.class) node.className = opts.class;
    if (opts.text !== undefined && opts.text !== null) node.textContent = String(opts.text);
    if (opts.title) node.title = opts.title;
    if (opts.attrs) {
      for (const [k, v] of Object.entries(opts.attrs)) {
        if (v !== undefined && v !== null && v !== false) node.setAttribute(k, v === true ? "" : String(v));
      }
    }
    if (opts.on) for (const [k, fn] of Object.entries(opts.on)) node.addEventListener(k, fn);
    for (const child of children || []) {
      if (child !== null && child !== undefined) node.append(child);
    }
    return node;
  };

  // A message text whose only markup is "<br>": one text node per line with
  // <br> elements between them. Anything else in the text stays text.
  kit.lines = function (text) {
    const frag = document.createDocumentFragment();
    String(text === undefined || text === null ? "" : text).split("<br>").forEach((line, i) => {
      if (i > 0) frag.append(document.createElement("br"));
      frag.append(document.createTextNode(line));
    });
    return frag;
  };

  let uid = 0;
  kit.uid = function (prefix) { return (prefix || "kit") + "-" + ++uid; };

  // The shared drawing frame: widgets that changed ask for one draw; all of
  // them are drawn together in the next animation frame (which the browser
  // does not run while the page is hidden). A widget offers draw().
  const dirty = new Set();
  let pending = 0;
  let flushing = false;
  // Widgets asked for during a draw (a card handing values to its meters)
  // are drawn in the same frame.
  function flush() {
    pending = 0;
    flushing = true;
    for (let pass = 0; pass < 3 && dirty.size; pass++) {
      const list = Array.from(dirty);
      dirty.clear();
      for (const w of list) {
        try { w.draw(); } catch (e) { console.error("kit: drawing failed", e); }
      }
    }
    flushing = false;
    if (dirty.size && !pending) pending = requestAnimationFrame(flush);
  }
  kit.frame = {
    request(widget) {
      dirty.add(widget);
      if (!pending && !flushing) pending = requestAnimationFrame(flush);
    },
    cancel(widget) { dirty.delete(widget); },
  };

  // Theme colours read from the style sheet's custom properties. Cached; the
  // page calls kit.themeChanged() after switching the style sheet.
  let colours = null;
  const themeListeners = new Set();
  kit.colour = function (name, fallback) {
    if (!colours) colours = getComputedStyle(document.documentElement);
    const v = colours.getPropertyValue("--" + name).trim();
    return v || fallback;
  };
  kit.onThemeChange = function (fn) { themeListeners.add(fn); return () => themeListeners.delete(fn); };
  kit.themeChanged = function () {
    colours = null;
    for (const fn of themeListeners) fn();
  };
})();
