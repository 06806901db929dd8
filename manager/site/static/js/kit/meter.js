// Level meters and lamps: kit.meters, kit.meter, kit.led, and the live
// drawing clocks kit.tick and kit.slow.
// Meters draw on a canvas; several meters can share one canvas (kit.meters),
// which keeps the page's compositing work low when many cards are shown.
// set() only stores the values and asks the live clock (kit.tick) for one
// draw; the drawing touches nothing but the panel's own canvas (its size
// comes from a ResizeObserver, never from reading the layout while drawing).
// Parts that only change with the size or the theme (scale, labels) are drawn
// once after each change; a tick repaints only the tracks of the channels
// whose bars moved. The figures under the bars change at the slow cadence
// (kit.slow), as a hardware meter's readout does: every panel's figures in
// the same frame.
(function () {
  "use strict";
  const kit = window.kit;

  // A canvas's backing store has exactly the device pixels its box covers
  // (where the browser tells them): the compositor then copies it pixel for
  // pixel instead of filtering it, which costs less on every frame. The
  // browser's device box is taken only when it agrees with the page's pixel
  // ratio (it does not under an emulated ratio).
  const sizes = new WeakMap();
  const observer = new ResizeObserver((entries) => {
    for (const e of entries) {
      const panel = sizes.get(e.target);
      if (!panel) continue;
      const ratio = window.devicePixelRatio || 1;
      const w = Math.round(e.contentRect.width * ratio), h = Math.round(e.contentRect.height * ratio);
      const device = e.devicePixelContentBoxSize && e.devicePixelContentBoxSize[0];
      if (device && Math.abs(device.inlineSize - w) <= 1 && Math.abs(device.blockSize - h) <= 1) panel.resized(device.inlineSize, device.blockSize, ratio);
      else panel.resized(w, h, ratio);
    }
  });
  function observeSize(canvas) {
    try { observer.observe(canvas, { box: "device-pixel-content-box" }); } catch (e) { observer.observe(canvas); }
  }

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

  // The live clock: everything that follows live values (bars, figures,
  // texts, lamps) is drawn in one animation frame at most every TICK_MS, all
  // widgets in the same frame. With a software compositor a frame in which
  // something changes costs a pass over the whole area between the changed
  // parts, so meters drawn in different frames each pay for most of the
  // page; a level meter at 30 frames a second looks as smooth as at 60, and
  // texts that change in a tick add no frame of their own. Between ticks a widget only stores its
  // values (a meter keeps the highest since its last drawn bars). A widget
  // offers draw(); kit.tick.request(widget) draws it in the next tick. The
  // next tick's frame is asked for FRAME_SLACK_MS before it is due (counted
  // from when the last tick ran), so that on a 60 Hz display every other
  // frame is a tick, and a page that falls behind draws less often.
  const TICK_MS = 33;
  const FRAME_SLACK_MS = 8;
  const ticking = new Set();
  let tickAt = -Infinity, tickTimer = 0, tickFrame = 0;
  // The wait for the next tick goes ahead of the page's other tasks where the
  // browser can order them (many answers a second queue up as tasks too).
  const later = window.scheduler && typeof window.scheduler.postTask === "function"
    ? (fn, ms) => { window.scheduler.postTask(fn, { priority: "user-blocking", delay: ms }); return 1; }
    : (fn, ms) => setTimeout(fn, ms);
  function armTick() {
    if (tickTimer || tickFrame) return;
    const wait = tickAt + TICK_MS - FRAME_SLACK_MS - performance.now();
    if (wait <= 0) tickFrame = requestAnimationFrame(runTick);
    else tickTimer = later(() => { tickTimer = 0; tickFrame = requestAnimationFrame(runTick); }, wait);
  }
  let tickFrameTime = -Infinity;
  function runTick(frameTime) {
    // A frame that comes less than a tick after the last tick's frame (a
    // display faster than 60 Hz, a browser that runs frames when asked) is
    // passed over for the next one.
    if (frameTime - tickFrameTime < TICK_MS - FRAME_SLACK_MS) {
      tickFrame = requestAnimationFrame(runTick);
      return;
    }
    tickFrameTime = frameTime;
    tickFrame = 0;
    tickAt = performance.now();
    const list = Array.from(ticking);
    ticking.clear();
    for (const w of list) {
      try { w.draw(); } catch (e) { console.error("kit: drawing failed", e); }
    }
  }
  kit.tick = {
    period: TICK_MS,
    request(widget) { ticking.add(widget); armTick(); },
    cancel(widget) { ticking.delete(widget); },
  };

  // The slow cadence: texts, figures and lamps that follow live values change
  // at most once per SLOW_MS, all in the same tick. A widget whose text is
  // stale calls kit.slow.request(widget); at the next slot boundary (one
  // shared timer) its draw() is asked for through kit.tick. Inside draw(),
  // kit.slow.slot() tells the current slot.
  const SLOW_MS = 200;
  const slowWaiting = new Set();
  let slowTimer = 0;
  function slowTick() {
    slowTimer = 0;
    const list = Array.from(slowWaiting);
    slowWaiting.clear();
    for (const w of list) kit.tick.request(w);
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

  // The figures' glyphs: drawn once per colour, font and pixel ratio on a
  // small canvas (in device pixels, each in its own cell) and copied from
  // there. Drawing a text afresh costs far more than copying its glyphs, and
  // the figures of 64 cards change five times a second. A set is made only
  // once the font is loaded (until then the figures are drawn as text).
  const FIGURE_CHARS = "0123456789.-+ ";
  const GLYPH_PAD = 2;
  const glyphSets = new Map();
  function glyphSet(colour, family, fontPx, ratio) {
    const key = colour + "|" + family + "|" + fontPx + "|" + ratio;
    let set = glyphSets.get(key);
    if (set) return set;
    const font = fontPx * ratio + "px " + family;
    if (document.fonts && !document.fonts.check(font, FIGURE_CHARS)) return null;
    if (glyphSets.size >= 16) glyphSets.clear();
    const canvas = document.createElement("canvas");
    let c = canvas.getContext("2d");
    c.font = font;
    const cells = new Map();
    let x = 0;
    for (const ch of FIGURE_CHARS) {
      const advance = c.measureText(ch).width;
      const w = Math.ceil(advance) + 2 * GLYPH_PAD;
      cells.set(ch, { x, w, advance });
      x += w;
    }
    const cellH = Math.ceil(fontPx * ratio * 1.5) + 2 * GLYPH_PAD;
    canvas.width = x;
    canvas.height = cellH;
    c = canvas.getContext("2d");   // resizing reset the state
    c.font = font;
    c.fillStyle = colour;
    c.textBaseline = "middle";
    for (const [ch, cell] of cells) c.fillText(ch, cell.x + GLYPH_PAD, cellH / 2);
    set = { canvas, cells, cellH };
    glyphSets.set(key, set);
    return set;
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
    // The accessible value: a hidden element with role "meter", refreshed at
    // most once a second, always in a tick of the live clock: a value held
    // back is looked at again at the slow cadence (no timer of its own, no
    // change to the page between ticks).
    const access = kit.el("span", { class: "kit-visually-hidden", attrs: {
      role: "meter", "aria-label": (opts.title || "") + " level", "aria-valuemin": min, "aria-valuemax": max, "aria-valuenow": min } });
    let ariaAt = 0;
    const ariaLater = { draw() { meter.describe(); } };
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
        if (ariaAt && now - ariaAt < 1000) {
          kit.slow.request(ariaLater);
          return;
        }
        kit.slow.cancel(ariaLater);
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
          const colour = hot ? palette.warn : palette.text;
          if (vertical) pen.text(text, a0 + cw / 2, g.h - g.textH / 2, "center", colour, g.fontPx);
          else pen.text(text, g.w, a0 + cw / 2, "right", colour, g.fontPx);
        }
      },
      get textsStale() { return textsStale; },
      get barsStale() { return barsStale; },
      stop() { kit.slow.cancel(ariaLater); kit.tick.cancel(ariaLater); },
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
      // A figure at (x, y) of the current meter's region (y: its middle),
      // aligned "center" or "right": its glyphs copied from the glyph set,
      // each to a whole device pixel, or drawn as text when the set lacks one.
      text(text, x, y, align, colour, fontPx) {
        const set = glyphSet(colour, palette.font, fontPx, ratio);
        let width = 0;
        for (const ch of text) {
          const cell = set && set.cells.get(ch);
          if (!cell) { width = -1; break; }
          width += cell.advance;
        }
        if (width < 0) {
          pen.fill(colour);
          ctx.textAlign = align;
          ctx.fillText(text, x, y);
          return;
        }
        let dx = (ox + x) * ratio - (align === "center" ? width / 2 : width);
        const dy = Math.round((oy + y) * ratio - set.cellH / 2);
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        for (const ch of text) {
          const cell = set.cells.get(ch);
          ctx.drawImage(set.canvas, cell.x, 0, cell.w, set.cellH, Math.round(dx) - GLYPH_PAD, dy, cell.w, set.cellH);
          dx += cell.advance;
        }
        ctx.setTransform(ratio, 0, 0, ratio, ox * ratio, oy * ratio);
      },
      // A rectangle across the channel from `from` to `to` along the scale (base: the scale's zero).
      rect(vert, a0, cw, base, from, to) {
        if (to <= from) return;
        if (vert) ctx.fillRect(a0, base - to, cw, to - from);
        else ctx.fillRect(from, a0, to - from, cw);
      },
    };
    const panel = {
      changed() { kit.tick.request(panel); },
      // The backing store's size in device pixels, and device pixels per CSS pixel.
      resized(pixelsWide, pixelsHigh, pixelRatio) {
        ratio = pixelRatio;
        canvas.width = Math.max(1, pixelsWide);
        canvas.height = Math.max(1, pixelsHigh);
        width = pixelsWide / ratio; height = pixelsHigh / ratio;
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
          let again = false;
          for (let i = 0; i < meters.length; i++) { pen.at(i); again = meters[i].drawBars(pen, palette) || again; }
          if (again) kit.tick.request(panel);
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
    observeSize(canvas);
    return {
      element,
      meters: meters.map((m) => ({ set: m.set, setGate: m.setGate, text: m.text })),
      dispose() {
        observer.unobserve(canvas);
        kit.frame.cancel(panel);
        kit.slow.cancel(panel);
        kit.tick.cancel(panel);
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
