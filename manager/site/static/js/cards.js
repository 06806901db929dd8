// The device cards: one card per device with its name, the operate badge,
// the live values (preset, input and output meters, plug-in blocks) and the
// footer icons. Each card owns one LiveLink (live_link.js).
//
// Drawing: answers only store values; a card on screen (IntersectionObserver)
// while the page is visible hands each answer's levels to its meters (which
// only store them, keeping the highest since their bars were last drawn) and
// asks for the next tick of the live clock (kit.tick): every card's meters
// are drawn in the same frame, at most every kit.tick.period. Its texts
// (title, preset, watermark status) and lamps follow at the slow cadence
// (kit.slow): at most five times a second, every card's in the same tick, so
// the ticks between those touch nothing but the meters' canvases. Off-screen
// or hidden cards keep their values and catch up when they come back into
// view. The operate badge follows each answer at once; its alternation
// changes in a tick.
//
// Interface: window.cards (see static/js/kit/README.md). Runs on the page's
// thread only; a card's live link lives until the card is removed.
(function () {
  "use strict";
  const kit = window.kit;

  const BADGE_TEXT = "FULL BYPASS";
  const ALTERNATE_MS = 1000;

  let options = null;
  let rate = 20;
  const byKey = new Map();
  let selectMode = false;
  let onToggle = null;

  // Text of a live value: texts and numbers as they are, lists joined, objects as JSON.
  function asText(v) {
    if (v === undefined || v === null) return "";
    if (Array.isArray(v)) return v.map(asText).join(", ");
    if (typeof v === "object") return JSON.stringify(v);
    return String(v);
  }
  function isFalse(v) { return v === false || v === 0 || v === "false" || v === "0"; }
  function isTrue(v) { return v === true || v === 1 || v === "true" || v === "1"; }
  function at(tree, path) {
    let node = tree;
    for (const key of path) {
      if (node === null || typeof node !== "object" || !(key in node)) return undefined;
      node = node[key];
    }
    return node;
  }

  // The values a card shows, each with its place in the answer tree.
  const FIELDS = {
    processorname: ["processorname"],
    operate: ["settings", "general", "operate"],
    preset: ["presetinfo", "name"],
    standby: ["vu", "in", "standby"],
    inPk: ["vu", "in", "vu", "pk"],
    inHold: ["vu", "in", "vu", "hold"],
    inVu: ["vu", "in", "vu", "vu"],
    outPk: ["vu", "out", "vu", "pk"],
    outHold: ["vu", "out", "vu", "hold"],
    outVu: ["vu", "out", "vu", "vu"],
    led: ["tidewell", "vu", "settings", "general", "led"],
    wmError: ["quillmark", "vu", "settings", "wm", "error"],
    wmStatusError: ["quillmark", "status", "error"],
    wmChannel: ["quillmark", "vu", "settings", "wm", "cur_channel"],
    wmStatus: ["quillmark", "vu", "settings", "wm", "status"],
  };
  const FIELD_NAMES = Object.keys(FIELDS);

  // ---- on-screen tracking and the page's visibility
  const onScreen = new IntersectionObserver((entries) => {
    for (const e of entries) {
      const card = e.target.card;
      if (!card) continue;
      card.onScreen = e.isIntersecting;
      if (card.onScreen && card.stale()) kit.frame.request(card);
    }
  });
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState !== "visible") return;
    for (const card of byKey.values()) if (card.onScreen && card.stale()) kit.frame.request(card);
  });
  function drawable(card) { return card.onScreen && document.visibilityState === "visible"; }

  // ---- the operate badge: every card in bypass alternates name and badge
  let phase = false;
  let alternateTimer = 0;
  function bypassCards() { return Array.from(byKey.values()).filter((c) => c.bypass); }
  const alternation = { draw() { for (const c of bypassCards()) c.showHead(); } };
  function updateAlternation() {
    const any = bypassCards().length > 0;
    if (any && !alternateTimer) {
      alternateTimer = setInterval(() => {
        phase = !phase;
        kit.tick.request(alternation);
      }, ALTERNATE_MS);
    } else if (!any && alternateTimer) {
      clearInterval(alternateTimer);
      alternateTimer = 0;
      kit.tick.cancel(alternation);
    }
  }

  // The cards' message boxes: a text already on screen is not shown a second
  // time (every device refusing for the same reason makes one box); each
  // asker waits for that box to close.
  const openBoxes = new Map();
  function sharedMessageBox(text) {
    let box = openBoxes.get(text);
    if (!box) {
      box = Promise.resolve(options.messageBox(text)).finally(() => openBoxes.delete(text));
      openBoxes.set(text, box);
    }
    return box;
  }

  function setText(node, text) { if (node.textContent !== text) node.textContent = text; }

  function Card(device) {
    this.key = device.UUID;
    this.device = device;
    this.values = {};
    this.dirty = false;        // values the meters have not taken yet
    this.textsStale = false;   // values the texts and lamps have not taken yet
    this.textSlot = -1;        // the kit.slow slot of the last text update
    this.onScreen = false;
    this.bypass = false;
    this.selected = false;
    this.body = null;
    this.alert = null;
    this.notice = null;

    const title = kit.el("span", { class: "card-title", attrs: { id: kit.uid("card-title") } });
    const badge = kit.el("span", { class: "card-badge", text: BADGE_TEXT, attrs: { "aria-hidden": "true" } });
    badge.hidden = true;
    this.title = title;
    this.badge = badge;
    const head = kit.el("div", { class: "card-head" }, [title, badge]);
    // In removal mode the footer icons are part of the card: a click on
    // them only toggles the card's selection.
    const footAction = (action) => () => (selectMode ? this.activate() : action());
    this.gui = kit.iconButton({ icon: "gui", label: "Device GUI", onClick: footAction(() => options.openDevice(this.device.HttpPort)) });
    this.settings = kit.iconButton({ icon: "settings", label: "Device Settings", onClick: footAction(() => options.openSettings(this.device)) });
    this.group = kit.el("span", { class: "kit-icon-button kit-icon-group", attrs: { role: "img", tabindex: 0 } });
    this.content = kit.el("div", { class: "card-content" });
    const foot = kit.el("div", { class: "card-foot" },
      [this.gui, this.settings, kit.el("span", { class: "card-foot-spacer" }), this.group]);
    this.element = kit.el("div", {
      class: "card",
      attrs: { role: "group", tabindex: 0, "data-key": this.key, "aria-labelledby": title.id, "aria-roledescription": "device" },
      on: {
        click: () => this.activate(),
        keydown: (ev) => {
          if (ev.target === this.element && (ev.key === "Enter" || ev.key === " ")) { ev.preventDefault(); this.activate(); }
        },
      },
    }, [head, this.content, foot]);
    this.element.card = this;

    this.link = new window.LiveLink({
      url: () => options.liveUrl(this.key),
      rate: rate,
      onOpen: () => this.linkOpened(),
      onValues: (tree) => this.receive(tree),
      onError: () => this.linkFailed(),
      onRefused: (text) => this.linkRefused(text),
      messageBox: (text) => sharedMessageBox(text),
    });
    this.setDevice(device);
  }

  Card.prototype.name = function () { return this.device.Name || ""; };

  Card.prototype.setDevice = function (device) {
    const portChanged = device.HttpPort !== this.device.HttpPort;
    this.device = device;
    if (this.values.processorname === undefined || this.values.processorname === null || this.values.processorname === "") {
      setText(this.title, device.Name || "");
    }
    const groups = device.Groups || "";
    const tip = groups ? "Groups: " + groups : "Not in a group";
    this.group.title = tip;
    this.group.setAttribute("aria-label", tip);
    this.group.classList.toggle("kit-empty", !groups);
    if (portChanged && this.link.socket) this.link.open();
  };

  Card.prototype.activate = function () {
    if (selectMode) {
      this.setSelected(!this.selected);
      if (onToggle) onToggle(this, this.selected);
    } else {
      options.openDevice(this.device.HttpPort);
    }
  };

  Card.prototype.setSelected = function (on) {
    this.selected = !!on;
    this.element.classList.toggle("selected", this.selected);
    this.element.setAttribute("aria-current", this.selected ? "true" : "false");
  };

  Card.prototype.setHidden = function (hidden) { this.element.hidden = !!hidden; };
  Object.defineProperty(Card.prototype, "hidden", { get() { return this.element.hidden; } });

  Card.prototype.removeBody = function () {
    if (!this.body) return;
    this.body.meters.dispose();
    this.body.element.remove();
    this.body = null;
  };

  Card.prototype.linkOpened = function () {
    if (this.alert) { this.alert.remove(); this.alert = null; }
    this.removeBody();
    const vu = options.vu || {};
    const scale = {
      orientation: "vertical", min: vu.Min, max: vu.Max, channels: String(vu.Channels || "").split("|"),
      stepMinor: vu.StepMinor, stepMajor: vu.StepMajor, decimals: 1, lowText: "-99.9",
    };
    // Both meters share one canvas.
    const meters = kit.meters([Object.assign({ title: "Input", warn: vu.InValueWarnth }, scale), Object.assign({ title: "Output" }, scale)]);
    const [input, output] = meters.meters;
    const preset = kit.el("div", { class: "card-preset", attrs: { "aria-label": "Preset" } });
    const element = kit.el("div", { class: "card-body" }, [preset, meters.element]);
    const body = { element, preset, meters, input, output, led: null, wm: null };
    if (options.tidewell) {
      body.led = kit.led({ title: "Tidewell", count: 8 });
      element.append(kit.el("div", { class: "card-block card-tidewell" },
        [kit.el("div", { class: "card-block-title", text: "Tidewell" }), body.led.element]));
    }
    if (options.quillmark) {
      body.wm = kit.el("div", { class: "card-block-value" });
      element.append(kit.el("div", { class: "card-block card-quillmark" },
        [kit.el("div", { class: "card-block-title", text: "Quillmark Watermarking" }), body.wm]));
    }
    this.body = body;
    this.content.append(element);
    this.dirty = true;
    if (drawable(this)) kit.frame.request(this);
  };

  Card.prototype.linkFailed = function () {
    this.removeBody();
    if (this.alert) return;
    this.alert = kit.el("div", { class: "card-alert", attrs: { role: "alert" } },
      [kit.el("p", { text: "Unable to connect to the instance!" }), kit.el("p", { text: "Check that the service is started." })]);
    this.content.append(this.alert);
  };

  // A device that keeps refusing the card's requests: its message on the
  // card (lines at "<br>", as in the message box) and no values; "" removes
  // the message.
  Card.prototype.linkRefused = function (text) {
    if (!text) {
      if (this.notice) { this.notice.remove(); this.notice = null; }
      return;
    }
    if (!this.notice) {
      this.notice = kit.el("div", { class: "card-alert card-notice", attrs: { role: "status" } });
      this.content.prepend(this.notice);
    }
    this.notice.replaceChildren(kit.lines(text));
    // The values from before the refusal are no longer live: the meters go quiet.
    this.values = {};
    this.dirty = true;
    if (drawable(this)) kit.frame.request(this);
  };

  Card.prototype.receive = function (tree) {
    if (!tree || typeof tree !== "object") return;
    for (const name of FIELD_NAMES) {
      const v = at(tree, FIELDS[name]);
      if (v !== undefined) this.values[name] = v;
    }
    // On screen, the meters take every answer's levels (they only store them
    // and keep the highest since their last drawn bars), so a short peak that
    // a lower answer follows before the next tick is still drawn. Off screen
    // only the latest values wait: a card coming back shows no old peak.
    this.textsStale = true;
    if (this.body && drawable(this)) this.feedMeters();
    else this.dirty = true;
    // The badge state is not a drawing: it follows at once, like the alternation.
    const operate = this.values.operate;
    const bypass = isFalse(operate);
    if (bypass !== this.bypass) {
      this.bypass = bypass;
      this.badge.setAttribute("aria-hidden", bypass ? "false" : "true");
      this.showHead();
      updateAlternation();
    }
    if (drawable(this)) kit.tick.request(this);
  };

  Card.prototype.feedMeters = function () {
    const v = this.values;
    const b = this.body;
    b.input.set(v.inPk, v.inHold, v.inVu);
    b.input.setGate(isTrue(v.standby));
    b.output.set(v.outPk, v.outHold, v.outVu);
  };

  Card.prototype.showHead = function () {
    const showBadge = this.bypass && phase;
    if (this.badge.hidden === !showBadge) return;
    this.badge.hidden = !showBadge;
    this.title.hidden = showBadge;
  };

  // Runs in an animation frame (kit.tick, or kit.frame when the card comes
  // back into view): the latest values go to the DOM and the meters.
  Card.prototype.draw = function () {
    if (drawable(this)) this.render();
  };

  Card.prototype.stale = function () { return this.dirty || this.textsStale; };

  Card.prototype.render = function () {
    const v = this.values;
    const b = this.body;
    if (this.dirty) {
      this.dirty = false;
      this.textsStale = true;
      if (b) this.feedMeters();
    }
    if (!this.textsStale) return;
    const slot = kit.slow.slot();
    if (slot === this.textSlot) { kit.slow.request(this); return; }
    this.textSlot = slot;
    this.textsStale = false;
    const name = asText(v.processorname);
    setText(this.title, name || this.device.Name || "");
    if (!b) return;
    setText(b.preset, asText(v.preset));
    if (b.led) b.led.set(v.led);
    if (b.wm) {
      const failed = isTrue(v.wmStatusError !== undefined ? v.wmStatusError : v.wmError);
      setText(b.wm, asText(failed ? v.wmStatus : v.wmChannel));
      if (b.wm.classList.contains("card-error") !== failed) b.wm.classList.toggle("card-error", failed);
    }
  };

  Card.prototype.dispose = function () {
    kit.frame.cancel(this);
    kit.tick.cancel(this);
    kit.slow.cancel(this);
    this.link.dispose();
    this.removeBody();
    onScreen.unobserve(this.element);
    this.element.remove();
    if (this.bypass) { this.bypass = false; updateAlternation(); }
  };

  function defaultLiveUrl(key) {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    return scheme + "//" + location.host + "/dev/" + encodeURIComponent(key) + "/wscloud";
  }

  const cards = {
    init(opts) {
      options = Object.assign({
        liveUrl: defaultLiveUrl,
        messageBox: (text) => kit.messageBox(text),
        openDevice: () => {},
        openSettings: () => {},
      }, opts);
    },
    update(device, opts) {
      const key = device && device.UUID;
      if (!key) return null;
      if (!device.Name) { cards.remove(key); return null; }
      let card = byKey.get(key);
      if (card) { card.setDevice(device); return card; }
      card = new Card(device);
      byKey.set(key, card);
      if (opts && opts.hidden) card.setHidden(true);
      if (selectMode) card.element.classList.add("selectable");
      options.container.append(card.element);
      onScreen.observe(card.element);
      card.link.open();
      return card;
    },
    remove(key) {
      const card = byKey.get(key);
      if (!card) return;
      byKey.delete(key);
      card.dispose();
    },
    clear() { for (const key of Array.from(byKey.keys())) cards.remove(key); },
    // Puts the cards in the order of the keys (moving elements only when the order differs).
    order(keys) {
      const wanted = keys.map((k) => byKey.get(k)).filter(Boolean).map((c) => c.element);
      const present = Array.from(options.container.children).filter((n) => n.card && wanted.includes(n));
      if (present.length === wanted.length && present.every((n, i) => n === wanted[i])) return;
      for (const el of wanted) options.container.append(el);
    },
    get(key) { return byKey.get(key) || null; },
    keys() { return Array.from(byKey.keys()); },
    forEach(fn) { for (const card of Array.from(byKey.values())) fn(card); },
    get size() { return byKey.size; },
    get refreshRate() { return rate; },
    setRefreshRate(ms) {
      rate = ms;
      for (const card of byKey.values()) card.link.setRate(ms);
    },
    setSelectable(mode, toggled) {
      selectMode = !!mode;
      onToggle = selectMode ? toggled || null : null;
      for (const card of byKey.values()) {
        card.element.classList.toggle("selectable", selectMode);
        if (!selectMode) card.setSelected(false);
      }
    },
    selected() { return Array.from(byKey.values()).filter((c) => c.selected).map((c) => c.key); },
  };
  window.cards = cards;
})();
