// Level meters and lamps: kit.meters, kit.meter, kit.led, and kit.slow.
// Meters draw on a canvas; several meters can share one canvas (kit.meters),
// which keeps the page's compositing work low when many cards are shown.
// set() only stores the values and asks the shared frame for one draw; the
// drawing happens in the next animation frame and touches nothing but the
// panel's own canvas (its size comes from a ResizeObserver, never from
// reading the layout while drawing). Parts that only change with the size or
// the theme (scale, labels, tracks) are drawn once into a cached layer; a
// frame repaints, from that layer, only the channels whose bars moved.
// The figures under the bars change at the slow cadence (kit.slow), as a
// hardware meter's readout does: every panel's figures in the same frame.
(function () {
  "use strict";
  const kit = window.kit;

  const sizes = new WeakMap();
  const observer = new ResizeObserver((entries) => {
    for (const e of entries) {
      const panel = sizes.get(e.target);
      if (panel) panel.resized(e.contentRect.width, e.contentRect.height);
    }
  });

  function num(v) {
    const n = typeof v === "number" ? v : parseFloat(v);
    return Number.isFinite(n) ? n : NaN;
  }

  // The meters' colours, read once for every meter and again after a theme change.
  let shared = null;
  kit.onThemeChange(() => { shared = null; });
  function readPalette() {
    if (!shared) shared = {
      track: kit.colour("meter-track", "#222"),
      bar: kit.colour("meter-bar", "#3fbf5f"),
      peak: kit.colour("meter-peak", "#2a7a3f"),
      warn: kit.colour("meter-warn", "#e0a030"),
      hold: kit.colour("meter-hold", "#ffffff"),
      scale: kit.colour("meter-scale", "#999"),
      text: kit.colour("text", "#ddd"),
      gated: kit.colour("meter-gated", "#555"),
      surface: kit.colour("surface", "#222"),
      font: kit.colour("font-family", "sans-serif"),
    };
    return shared;
  }

  // The slow cadence: texts, figures and lamps that follow live values change
  // at most once per SLOW_MS, all in the same animation frame. A widget whose
  // text is stale calls kit.slow.request(widget); at the next slot boundary
  // (one shared timer) its draw() is asked for through kit.frame. Inside
  // draw(), kit.slow.slot() tells the current slot.
  const SLOW_MS = 200;
  const slowWaiting = new Set();
  let slowTimer = 0;
  function slowTick() {
    slowTimer = 0;
    const list = Array.from(slowWaiting);
    slowWaiting.clear();
    for (const w of list) kit.frame.request(w);
  }
  kit.slow = {
    period: SLOW_MS,
    slot() { return Math.floor(performance.now() / SLOW_MS); },
    request(widget) {
      slowWaiting.add(widget);
      if (!slowTimer) slowTimer = setTimeout(slowTick, SLOW_MS - (performance.now() % SLOW_MS) + 1);
    },
    cancel(widget) { slowWaiting.delete(widget); },
  };

  // One meter's values, geometry and drawing inside a region of a canvas.
  function meterCore(opts, panel) {
    const min = num(opts.min), max = num(opts.max);
    const channels = Array.isArray(opts.channels) ? opts.channels : String(opts.channels || "").split("|");
    const n = Math.max(1, channels.length);
    const decimals = opts.decimals === undefined ? 1 : opts.decimals;
    const vertical = opts.orientation !== "horizontal";
    const warn = opts.warn === undefined || opts.warn === null ? NaN : num(opts.warn);
    const lowText = opts.lowText === undefined ? "" : String(opts.lowText);
    // Latest values, and the ones on the canvas (NaN: none).
    const levels = new Float64Array(n).fill(NaN), holds = new Float64Array(n).fill(NaN), rms = new Float64Array(n).fill(NaN);
    const drawnLevels = new Float64Array(n), drawnHolds = new Float64Array(n), drawnRms = new Float64Array(n);
    const drawnTexts = new Array(n).fill(null);
    let gated = false, drawnGated = false;
    let barsStale = true;     // a channel's bars may differ from the canvas
    let textsStale = true;    // the figures may differ from the canvas
    // The accessible value: a hidden element with role "meter", refreshed at most once a second.
    const access = kit.el("span", { class: "kit-visually-hidden", attrs: {
      role: "meter", "aria-label": (opts.title || "") + " level", "aria-valuemin": min, "aria-valuemax": max, "aria-valuenow": min } });
    let ariaAt = 0, ariaTimer = 0;
    let g = null;   // geometry of the region, set by layout()

    function same(a, b) { return a === b || (a !== a && b !== b); }
    // Stores v (a list per channel, one number for all, or nothing) into out; true when it changed.
    function take(v, out) {
      let changed = false;
      const list = Array.isArray(v);
      const one = list || v === undefined || v === null ? NaN : num(v);
      for (let i = 0; i < n; i++) {
        const x = list ? num(v[i]) : one;
        if (!same(x, out[i])) { out[i] = x; changed = true; }
      }
      return changed;
    }

    const meter = {
      access,
      set(newLevels, newHolds, newRms) {
        const a = take(newLevels, levels), b = take(newHolds, holds), c = take(newRms, rms);
        if (!(a || b || c)) return;
        barsStale = textsStale = true;
        panel.changed();
      },
      setGate(on) {
        on = !!on;
        if (on === gated) return;
        gated = on;
        barsStale = textsStale = true;
        panel.changed();
      },
      // The number shown for channel i.
      text(i) {
        const v = holds[i] !== holds[i] ? levels[i] : holds[i];
        if (v !== v || v < min) return lowText;
        return v.toFixed(decimals);
      },
      describe() {
        const now = performance.now();
        const wait = ariaAt + 1000 - now;
        if (ariaAt && wait > 0) {
          if (!ariaTimer) ariaTimer = setTimeout(() => { ariaTimer = 0; meter.describe(); }, wait);
          return;
        }
        ariaAt = now;
        access.setAttribute("aria-valuetext", channels.map((c, i) => c + " " + meter.text(i)).join(", ") + (gated ? ", standby" : ""));
        const first = levels[0] !== levels[0] ? min : Math.max(min, Math.min(max, levels[0]));
        access.setAttribute("aria-valuenow", first.toFixed(decimals));
      },
      // The region's geometry (CSS pixels); everything is drawn afresh after it.
      layout(w, h) {
        const fontPx = 11, scaleW = vertical ? 24 : 0, textH = fontPx + 6, labelH = vertical ? fontPx + 4 : 0;
        const along = vertical ? h - textH - labelH : w - 48;
        const across = vertical ? (w - scaleW) / n : (h - 14) / n;
        const starts = [];
        for (let i = 0; i < n; i++) starts.push(vertical ? scaleW + i * across + 2 : i * across + 2);
        g = { fontPx, scaleW, textH, labelH, along, w, h, channelWidth: across - 4, starts };
        g.warnAt = warn !== warn ? along : pos(warn);
        barsStale = textsStale = true;
        drawnLevels.fill(NaN); drawnHolds.fill(NaN); drawnRms.fill(NaN); drawnTexts.fill(null);
        drawnGated = !gated;
      },
      drawStill(ctx, palette) {
        const w = g.w, h = g.h;
        ctx.font = g.fontPx + "px " + palette.font;
        ctx.textBaseline = "middle";
        ctx.strokeStyle = palette.scale; ctx.lineWidth = 1;
        const minor = num(opts.stepMinor) > 0 ? num(opts.stepMinor) : 0;
        const major = num(opts.stepMajor) > 0 ? num(opts.stepMajor) : 0;
        ctx.beginPath();
        if (minor) for (let v = max; v >= min - 1e-9; v -= minor) {
          const p = pos(v);
          if (vertical) { const y = Math.round(g.labelH + g.along - p); ctx.moveTo(g.scaleW - 4, y + 0.5); ctx.lineTo(g.scaleW, y + 0.5); }
          else { const x = Math.round(p); ctx.moveTo(x + 0.5, h - 14); ctx.lineTo(x + 0.5, h - 10); }
        }
        ctx.stroke();
        ctx.textAlign = vertical ? "right" : "center";
        if (major) for (let v = max; v >= min - 1e-9; v -= major) {
          const p = pos(v);
          ctx.fillStyle = warn === warn && v > warn ? palette.warn : palette.scale;
          if (vertical) ctx.fillText(String(Math.round(v)), g.scaleW - 6, g.labelH + g.along - p);
          else ctx.fillText(String(Math.round(v)), Math.max(8, Math.min(w - 48, p)), h - 5);
        }
        ctx.textAlign = "center";
        for (let i = 0; i < n; i++) {
          const a0 = g.starts[i], cw = g.channelWidth;
          ctx.fillStyle = palette.track;
          if (vertical) {
            ctx.fillRect(a0, g.labelH, cw, g.along);
            ctx.fillStyle = palette.scale;
            ctx.fillText(channels[i] || "", a0 + cw / 2, g.labelH / 2);
          } else {
            ctx.fillRect(0, a0, g.along, cw);
          }
        }
      },
      // Repaints the channels whose bars moved; pen (the panel's) restores
      // rectangles from the still layer and fills with cached colours.
      drawBars(pen, palette) {
        if (!barsStale) return;
        barsStale = false;
        const gateChanged = gated !== drawnGated;
        drawnGated = gated;
        const along = g.along, warnAt = g.warnAt, cw = g.channelWidth, base = g.labelH + along;
        for (let i = 0; i < n; i++) {
          const level = levels[i], avg = rms[i], hold = holds[i];
          if (!gateChanged && same(level, drawnLevels[i]) && same(avg, drawnRms[i]) && same(hold, drawnHolds[i])) continue;
          drawnLevels[i] = level; drawnRms[i] = avg; drawnHolds[i] = hold;
          const a0 = g.starts[i];
          // The channel's track, one pixel beyond each end for the hold line.
          if (vertical) pen.restore(a0, g.labelH - 1, cw, along + 2);
          else pen.restore(-1, a0, along + 2, cw);
          if (level === level) {
            const p = pos(level);
            pen.bar(vertical, a0, cw, base, 0, Math.min(p, warnAt), gated ? palette.gated : palette.peak);
            if (p > warnAt) pen.bar(vertical, a0, cw, base, warnAt, p, palette.warn);
          }
          if (avg === avg) {
            const p = pos(avg);
            pen.bar(vertical, a0 + cw * 0.25, cw * 0.5, base, 0, p, p > warnAt ? palette.warn : gated ? palette.gated : palette.bar);
          }
          if (hold === hold && hold >= min) {
            const p = pos(hold);
            pen.bar(vertical, a0, cw, base, p - 1, p + 1, hold > warn ? palette.warn : palette.hold);
          }
        }
      },
      // Repaints the figures that changed; ctx carries the font and the baseline.
      drawTexts(pen, ctx, palette) {
        if (!textsStale) return;
        textsStale = false;
        meter.describe();
        for (let i = 0; i < n; i++) {
          const text = vertical ? meter.text(i) : (channels[i] || "") + " " + meter.text(i);
          const hot = warn === warn && (holds[i] > warn || levels[i] > warn);
          const key = hot ? "!" + text : text;
          if (key === drawnTexts[i]) continue;
          drawnTexts[i] = key;
          const a0 = g.starts[i], cw = g.channelWidth;
          if (vertical) pen.restore(a0, g.h - g.textH + 1, cw, g.textH - 1);
          else pen.restore(g.along + 1, a0, g.w - g.along - 1, cw);
          pen.fill(hot ? palette.warn : palette.text);
          if (vertical) { ctx.textAlign = "center"; ctx.fillText(text, a0 + cw / 2, g.h - g.textH / 2); }
          else { ctx.textAlign = "right"; ctx.fillText(text, g.w, a0 + cw / 2); }
        }
      },
      get textsStale() { return textsStale; },
      stop() { clearTimeout(ariaTimer); },
    };
    function pos(v) { return Math.max(0, Math.min(1, (v - min) / (max - min))) * g.along; }
    return meter;
  }

  // Several meters side by side (vertical ones) or stacked (horizontal ones)
  // on one canvas, each with its title above.
  // list: [{title, orientation, min, max, stepMinor, stepMajor, channels, decimals, lowText, warn}]
  // Returns {element, meters: [{set(levels, holds, rms), setGate(gated), text(i)}], dispose()}.
  // Values are per channel (a single number means every channel). The number
  // shown per channel is the hold value (else the level) with `decimals`
  // decimals, or lowText under min; parts above warn use the warning colour;
  // setGate(true) greys the bars (standby).
  kit.meters = function (list) {
    const vertical = list[0].orientation !== "horizontal";
    const canvas = kit.el("canvas", { class: "kit-meter-canvas", attrs: { "aria-hidden": "true" } });
    const ctx = canvas.getContext("2d", { alpha: false });
    const titles = kit.el("div", { class: "kit-meter-titles" });
    const element = kit.el("div", { class: "kit-meter" + (vertical ? " kit-vertical" : " kit-horizontal"), attrs: { role: "group" } },
      [titles, canvas]);
    titles.style.gridTemplateColumns = vertical ? "repeat(" + list.length + ", 1fr)" : "1fr";
    let width = 0, height = 0, ratio = 1, palette = null, still = null, fresh = false;
    let textSlot = -1;
    // The region of meter i (CSS pixels), the translation to it, and the colour last set.
    let ox = 0, oy = 0, fillNow = null;
    const pen = {
      at(i) {
        ox = vertical ? (i * width) / list.length : 0;
        oy = vertical ? 0 : (i * height) / list.length;
        ctx.setTransform(ratio, 0, 0, ratio, ox * ratio, oy * ratio);
      },
      fill(colour) { if (colour !== fillNow) { ctx.fillStyle = colour; fillNow = colour; } },
      // Copies a rectangle of the region back from the still layer (whole device pixels).
      restore(x, y, w, h) {
        const x0 = Math.max(0, Math.floor((ox + x) * ratio)), y0 = Math.max(0, Math.floor((oy + y) * ratio));
        const x1 = Math.min(canvas.width, Math.ceil((ox + x + w) * ratio)), y1 = Math.min(canvas.height, Math.ceil((oy + y + h) * ratio));
        if (x1 <= x0 || y1 <= y0) return;
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.drawImage(still, x0, y0, x1 - x0, y1 - y0, x0, y0, x1 - x0, y1 - y0);
        ctx.setTransform(ratio, 0, 0, ratio, ox * ratio, oy * ratio);
      },
      // A bar across the channel from `from` to `to` along the scale.
      bar(vert, a0, cw, base, from, to, colour) {
        if (to <= from) return;
        pen.fill(colour);
        if (vert) ctx.fillRect(a0, base - to, cw, to - from);
        else ctx.fillRect(from, a0, to - from, cw);
      },
    };
    const panel = {
      changed() { kit.frame.request(panel); },
      resized(w, h) {
        ratio = window.devicePixelRatio || 1;
        width = w; height = h;
        canvas.width = Math.max(1, Math.round(w * ratio));
        canvas.height = Math.max(1, Math.round(h * ratio));
        still = null;
        kit.frame.request(panel);
      },
      draw() {
        if (!width || !height) { for (const m of meters) m.describe(); return; }
        if (!palette) { palette = readPalette(); still = null; }
        if (!still) {
          still = document.createElement("canvas");
          still.width = canvas.width; still.height = canvas.height;
          const s = still.getContext("2d", { alpha: false });
          s.fillStyle = palette.surface;
          s.fillRect(0, 0, still.width, still.height);
          const rw = vertical ? width / list.length : width, rh = vertical ? height : height / list.length;
          meters.forEach((m, i) => {
            s.setTransform(ratio, 0, 0, ratio, vertical ? i * rw * ratio : 0, vertical ? 0 : i * rh * ratio);
            m.layout(rw, rh);
            m.drawStill(s, palette);
          });
          ctx.setTransform(1, 0, 0, 1, 0, 0);
          ctx.drawImage(still, 0, 0);
          // Setting a font is costly: once per context state, not per frame.
          ctx.font = "11px " + palette.font;
          ctx.textBaseline = "middle";
          fillNow = null;
          fresh = true;
        }
        for (let i = 0; i < meters.length; i++) { pen.at(i); meters[i].drawBars(pen, palette); }
        // The figures: at once after a fresh layer, else once per slow slot.
        let stale = false;
        for (const m of meters) stale = stale || m.textsStale;
        if (!stale) return;
        const slot = kit.slow.slot();
        if (fresh || slot !== textSlot) {
          fresh = false;
          textSlot = slot;
          for (let i = 0; i < meters.length; i++) { pen.at(i); meters[i].drawTexts(pen, ctx, palette); }
        } else {
          kit.slow.request(panel);
        }
      },
    };
    const meters = list.map((opts) => meterCore(opts, panel));
    list.forEach((opts, i) => titles.append(kit.el("div", { class: "kit-meter-title", text: opts.title || "" }, [meters[i].access])));
    const off = kit.onThemeChange(() => { palette = null; kit.frame.request(panel); });
    sizes.set(canvas, panel);
    observer.observe(canvas);
    return {
      element,
      meters: meters.map((m) => ({ set: m.set, setGate: m.setGate, text: m.text })),
      dispose() {
        observer.unobserve(canvas);
        kit.frame.cancel(panel);
        kit.slow.cancel(panel);
        off();
        meters.forEach((m) => m.stop());
      },
    };
  };

  // One meter on its own canvas: kit.meters([opts]) with the meter's methods on the result.
  kit.meter = function (opts) {
    const panel = kit.meters([opts]);
    return Object.assign({ element: panel.element, dispose: panel.dispose }, panel.meters[0]);
  };

  // A horizontal row of lamps: {title, count}. set(value): a flag lights all,
  // a number from 0 to 1 lights that share, a larger number that many lamps,
  // a list lights the lamps whose entries are true or non-zero. Lamps are
  // elements whose class changes only when their state does.
  kit.led = function (opts) {
    opts = opts || {};
    const count = opts.count || 8;
    const lamps = [];
    for (let i = 0; i < count; i++) lamps.push(kit.el("span", { class: "kit-lamp" }));
    const element = kit.el("div", { class: "kit-led", attrs: { role: "img", "aria-label": (opts.title || "indicator") + ": 0 of " + count } }, lamps);
    const lit = new Array(count).fill(false);
    return {
      element,
      set(value) {
        const list = Array.isArray(value);
        let k = 0;
        if (!list) {
          if (typeof value === "boolean") k = value ? count : 0;
          else {
            const v = num(value);
            k = Number.isNaN(v) ? 0 : v <= 1 ? Math.round(v * count) : Math.min(count, Math.round(v));
          }
        }
        let changed = false, on = 0;
        for (let i = 0; i < count; i++) {
          const next = list ? i < value.length && !!value[i] && value[i] !== "0" : i < k;
          if (next !== lit[i]) { lamps[i].classList.toggle("kit-on", next); lit[i] = next; changed = true; }
          if (next) on++;
        }
        if (changed) element.setAttribute("aria-label", (opts.title || "indicator") + ": " + on + " of " + count);
      },
      dispose() {},
    };
  };
})();
