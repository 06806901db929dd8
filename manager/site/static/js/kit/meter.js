// Level meters and lamps: kit.meters, kit.meter, kit.led, and kit.slow.
// Meters draw on a canvas; several meters can share one canvas (kit.meters),
// which keeps the page's compositing work low when many cards are shown.
// set() only stores the values and asks the shared frame for one draw; the
// drawing happens in the next animation frame and touches nothing but the
// panel's own canvas (its size comes from a ResizeObserver, never from
// reading the layout while drawing). Parts that only change with the size or
// the theme (scale, labels) are drawn once after each change; a frame
// repaints only the tracks of the channels whose bars moved, and at most
// every BARS_MS. The figures under the bars change at the slow cadence
// (kit.slow), as a hardware meter's readout does: every panel's figures in
// the same frame.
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

  // Bars move at most every BARS_MS: every other frame of a 50 or 60 Hz
  // display, which is smooth for a level meter and halves the canvases the
  // page hands to the compositor. A panel that has to wait is drawn in a
  // later animation frame (one shared request for all of them).
  const BARS_MS = 25;
  const nextFrame = new Set();
  let nextFrameId = 0;
  function drawInNextFrame(widget) {
    nextFrame.add(widget);
    if (!nextFrameId) nextFrameId = requestAnimationFrame(runNextFrame);
  }
  function runNextFrame() {
    nextFrameId = 0;
    const list = Array.from(nextFrame);
    nextFrame.clear();
    for (const w of list) {
      try { w.draw(); } catch (e) { console.error("kit: drawing failed", e); }
    }
  }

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
    // The highest level of each channel since the bars were last drawn: a
    // peak between two drawn frames still shows for one frame.
    const peaks = new Float64Array(n).fill(NaN);
    const shown = new Float64Array(n), moved = new Uint8Array(n);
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
        for (let i = 0; i < n; i++) peaks[i] = levels[i] !== levels[i] ? NaN : peaks[i] >= levels[i] ? peaks[i] : levels[i];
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
      // Repaints the channels whose bars moved, one colour after the other
      // (pen: the panel's, which skips setting a colour already set). True
      // when a peak was shown that the latest level is below: the bars want
      // one more frame.
      drawBars(pen, palette) {
        if (!barsStale) return false;
        barsStale = false;
        const gateChanged = gated !== drawnGated;
        drawnGated = gated;
        let any = false, again = false;
        for (let i = 0; i < n; i++) {
          const level = peaks[i] === peaks[i] ? peaks[i] : levels[i];
          if (!same(level, levels[i])) again = true;
          peaks[i] = NaN;
          shown[i] = level;
          moved[i] = gateChanged || !same(level, drawnLevels[i]) || !same(rms[i], drawnRms[i]) || !same(holds[i], drawnHolds[i]) ? 1 : 0;
          if (!moved[i]) continue;
          any = true;
          drawnLevels[i] = level; drawnRms[i] = rms[i]; drawnHolds[i] = holds[i];
        }
        if (again) barsStale = true;
        if (!any) return again;
        const along = g.along, warnAt = g.warnAt, cw = g.channelWidth, base = g.labelH + along;
        const starts = g.starts;
        pen.fill(palette.track);
        for (let i = 0; i < n; i++) if (moved[i]) pen.rect(vertical, starts[i], cw, base, 0, along);
        pen.fill(gated ? palette.gated : palette.peak);
        for (let i = 0; i < n; i++) if (moved[i] && shown[i] === shown[i]) pen.rect(vertical, starts[i], cw, base, 0, Math.min(pos(shown[i]), warnAt));
        pen.fill(palette.warn);
        for (let i = 0; i < n; i++) if (moved[i] && shown[i] === shown[i]) pen.rect(vertical, starts[i], cw, base, warnAt, pos(shown[i]));
        // The average: a narrower bar, all in the warning colour above the threshold.
        for (let hot = 0; hot < 2; hot++) {
          pen.fill(hot ? palette.warn : gated ? palette.gated : palette.bar);
          for (let i = 0; i < n; i++) {
            if (!moved[i] || rms[i] !== rms[i]) continue;
            const p = pos(rms[i]);
            if ((p > warnAt) === !!hot) pen.rect(vertical, starts[i] + cw * 0.25, cw * 0.5, base, 0, p);
          }
        }
        // The peak hold: a line of two pixels, kept inside the track.
        for (let hot = 0; hot < 2; hot++) {
          pen.fill(hot ? palette.warn : palette.hold);
          for (let i = 0; i < n; i++) {
            const hold = holds[i];
            if (!moved[i] || hold !== hold || hold < min || (hold > warn) !== !!hot) continue;
            const p = Math.max(1, Math.min(along - 1, pos(hold)));
            pen.rect(vertical, starts[i], cw, base, p - 1, p + 1);
          }
        }
        return again;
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
          pen.fill(palette.surface);
          if (vertical) ctx.fillRect(a0, g.h - g.textH + 1, cw, g.textH - 1);
          else ctx.fillRect(g.along + 1, a0, g.w - g.along - 1, cw);
          pen.fill(hot ? palette.warn : palette.text);
          if (vertical) { ctx.textAlign = "center"; ctx.fillText(text, a0 + cw / 2, g.h - g.textH / 2); }
          else { ctx.textAlign = "right"; ctx.fillText(text, g.w, a0 + cw / 2); }
        }
      },
      get textsStale() { return textsStale; },
      get barsStale() { return barsStale; },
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
    let width = 0, height = 0, ratio = 1, palette = null, laidOut = false, fresh = false;
    let textSlot = -1, barsAt = -Infinity;
    // The region of meter i (CSS pixels), the translation to it, and the colour last set.
    let ox = 0, oy = 0, fillNow = null;
    const pen = {
      at(i) {
        ox = vertical ? (i * width) / list.length : 0;
        oy = vertical ? 0 : (i * height) / list.length;
        ctx.setTransform(ratio, 0, 0, ratio, ox * ratio, oy * ratio);
      },
      fill(colour) { if (colour !== fillNow) { ctx.fillStyle = colour; fillNow = colour; } },
      // A rectangle across the channel from `from` to `to` along the scale (base: the scale's zero).
      rect(vert, a0, cw, base, from, to) {
        if (to <= from) return;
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
        laidOut = false;
        kit.frame.request(panel);
      },
      draw() {
        if (!width || !height) { for (const m of meters) m.describe(); return; }
        if (!palette) { palette = readPalette(); laidOut = false; }
        if (!laidOut) {
          // Size or theme changed: the still parts (scale, labels, tracks), then everything else.
          ctx.setTransform(1, 0, 0, 1, 0, 0);
          ctx.fillStyle = palette.surface;
          ctx.fillRect(0, 0, canvas.width, canvas.height);
          const rw = vertical ? width / list.length : width, rh = vertical ? height : height / list.length;
          meters.forEach((m, i) => {
            ctx.setTransform(ratio, 0, 0, ratio, vertical ? i * rw * ratio : 0, vertical ? 0 : i * rh * ratio);
            m.layout(rw, rh);
            m.drawStill(ctx, palette);
          });
          // Setting a font is costly: once per context state, not per frame.
          ctx.font = "11px " + palette.font;
          ctx.textBaseline = "middle";
          fillNow = null;
          laidOut = fresh = true;
        }
        let bars = false, stale = false;
        for (const m of meters) { bars = bars || m.barsStale; stale = stale || m.textsStale; }
        if (bars) {
          const now = performance.now();
          if (fresh || now - barsAt >= BARS_MS) {
            barsAt = now;
            let again = false;
            for (let i = 0; i < meters.length; i++) { pen.at(i); again = meters[i].drawBars(pen, palette) || again; }
            if (again) drawInNextFrame(panel);
          } else {
            drawInNextFrame(panel);
          }
        }
        // The figures: at once after a fresh layout, else once per slow slot.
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
        nextFrame.delete(panel);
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
