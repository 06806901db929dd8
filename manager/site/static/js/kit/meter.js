// Level meters and lamps: kit.meters, kit.meter and kit.led.
// Meters draw on a canvas; several meters can share one canvas (kit.meters),
// which keeps the page's compositing work low when many cards are shown.
// set() only stores the values and asks the shared frame for one draw; the
// drawing happens in the next animation frame and touches nothing but the
// panel's own canvas (its size comes from a ResizeObserver, never from
// reading the layout while drawing). Parts that only change with the size or
// the theme (scale, labels, tracks) are drawn once into a cached layer.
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

  // One meter's values, geometry and drawing inside a region of a canvas.
  function meterCore(opts, panel) {
    const min = num(opts.min), max = num(opts.max);
    const channels = Array.isArray(opts.channels) ? opts.channels : String(opts.channels || "").split("|");
    const n = Math.max(1, channels.length);
    const decimals = opts.decimals === undefined ? 1 : opts.decimals;
    const vertical = opts.orientation !== "horizontal";
    const warn = opts.warn === undefined || opts.warn === null ? NaN : num(opts.warn);
    let levels = new Array(n).fill(NaN), holds = new Array(n).fill(NaN), rms = new Array(n).fill(NaN);
    let gated = false;
    // The accessible value: a hidden element with role "meter", refreshed at most once a second.
    const access = kit.el("span", { class: "kit-visually-hidden", attrs: {
      role: "meter", "aria-label": (opts.title || "") + " level", "aria-valuemin": min, "aria-valuemax": max, "aria-valuenow": min } });
    let ariaAt = 0, ariaTimer = 0;

    function same(a, b) {
      for (let i = 0; i < n; i++) if (!(a[i] === b[i] || (Number.isNaN(a[i]) && Number.isNaN(b[i])))) return false;
      return true;
    }
    function take(v) {
      const list = Array.isArray(v) ? v : v === undefined || v === null ? null : new Array(n).fill(v);
      const out = new Array(n);
      for (let i = 0; i < n; i++) out[i] = list ? num(list[i]) : NaN;
      return out;
    }

    // Geometry of a w x h region (CSS pixels).
    function geometry(w, h) {
      const fontPx = 11, scaleW = vertical ? 24 : 0, textH = fontPx + 6, labelH = vertical ? fontPx + 4 : 0;
      const along = vertical ? h - textH - labelH : w - 48;
      const across = vertical ? (w - scaleW) / n : (h - 14) / n;
      return {
        fontPx, scaleW, textH, labelH, along, w, h, channelWidth: across - 4,
        channelStart: (i) => (vertical ? scaleW + i * across + 2 : i * across + 2),
        pos: (v) => Math.max(0, Math.min(1, (v - min) / (max - min))) * along,
      };
    }

    const meter = {
      access,
      set(newLevels, newHolds, newRms) {
        const l = take(newLevels), hd = take(newHolds), r = take(newRms);
        if (same(l, levels) && same(hd, holds) && same(r, rms)) return;
        levels = l; holds = hd; rms = r;
        panel.changed();
      },
      setGate(g) {
        g = !!g;
        if (g === gated) return;
        gated = g;
        panel.changed();
      },
      // The number shown for channel i.
      text(i) {
        const v = Number.isNaN(holds[i]) ? levels[i] : holds[i];
        if (Number.isNaN(v) || v < min) return opts.lowText === undefined ? "" : String(opts.lowText);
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
        const first = Number.isNaN(levels[0]) ? min : Math.max(min, Math.min(max, levels[0]));
        access.setAttribute("aria-valuenow", first.toFixed(decimals));
      },
      drawStill(ctx, w, h, palette) {
        const g = geometry(w, h);
        ctx.font = g.fontPx + "px " + palette.font;
        ctx.textBaseline = "middle";
        ctx.strokeStyle = palette.scale; ctx.lineWidth = 1;
        const minor = num(opts.stepMinor) > 0 ? num(opts.stepMinor) : 0;
        const major = num(opts.stepMajor) > 0 ? num(opts.stepMajor) : 0;
        ctx.beginPath();
        if (minor) for (let v = max; v >= min - 1e-9; v -= minor) {
          const p = g.pos(v);
          if (vertical) { const y = Math.round(g.labelH + g.along - p); ctx.moveTo(g.scaleW - 4, y + 0.5); ctx.lineTo(g.scaleW, y + 0.5); }
          else { const x = Math.round(p); ctx.moveTo(x + 0.5, h - 14); ctx.lineTo(x + 0.5, h - 10); }
        }
        ctx.stroke();
        ctx.textAlign = vertical ? "right" : "center";
        if (major) for (let v = max; v >= min - 1e-9; v -= major) {
          const p = g.pos(v);
          ctx.fillStyle = !Number.isNaN(warn) && v > warn ? palette.warn : palette.scale;
          if (vertical) ctx.fillText(String(Math.round(v)), g.scaleW - 6, g.labelH + g.along - p);
          else ctx.fillText(String(Math.round(v)), Math.max(8, Math.min(w - 48, p)), h - 5);
        }
        ctx.textAlign = "center";
        for (let i = 0; i < n; i++) {
          const a0 = g.channelStart(i), cw = g.channelWidth;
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
      // ctx carries the font and the text baseline already (set by the panel).
      draw(ctx, w, h, palette) {
        meter.describe();
        const g = geometry(w, h);
        ctx.textAlign = vertical ? "center" : "right";
        const warnAt = Number.isNaN(warn) ? g.along : g.pos(warn);
        for (let i = 0; i < n; i++) {
          const a0 = g.channelStart(i), cw = g.channelWidth;
          const rect = (from, to, colour) => {
            ctx.fillStyle = colour;
            if (vertical) ctx.fillRect(a0, g.labelH + g.along - to, cw, to - from);
            else ctx.fillRect(from, a0, to - from, cw);
          };
          const level = levels[i], avg = rms[i], hold = holds[i];
          if (!Number.isNaN(level)) {
            const p = g.pos(level);
            rect(0, Math.min(p, warnAt), gated ? palette.gated : palette.peak);
            if (p > warnAt) rect(warnAt, p, palette.warn);
          }
          if (!Number.isNaN(avg)) {
            const p = g.pos(avg);
            ctx.fillStyle = p > warnAt ? palette.warn : gated ? palette.gated : palette.bar;
            if (vertical) ctx.fillRect(a0 + cw * 0.25, g.labelH + g.along - p, cw * 0.5, p);
            else ctx.fillRect(0, a0 + cw * 0.25, p, cw * 0.5);
          }
          if (!Number.isNaN(hold) && hold >= min) {
            const p = g.pos(hold);
            ctx.fillStyle = hold > warn ? palette.warn : palette.hold;
            if (vertical) ctx.fillRect(a0, g.labelH + g.along - p - 1, cw, 2);
            else ctx.fillRect(p - 1, a0, 2, cw);
          }
          const hot = !Number.isNaN(warn) && (hold > warn || level > warn);
          ctx.fillStyle = hot ? palette.warn : palette.text;
          if (vertical) ctx.fillText(meter.text(i), a0 + cw / 2, h - g.textH / 2);
          else ctx.fillText((channels[i] || "") + " " + meter.text(i), w, a0 + cw / 2);
        }
      },
      stop() { clearTimeout(ariaTimer); },
    };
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
    let width = 0, height = 0, ratio = 1, palette = null, still = null, fontSet = false;
    const panel = {
      changed() { kit.frame.request(panel); },
      resized(w, h) {
        ratio = window.devicePixelRatio || 1;
        width = w; height = h;
        canvas.width = Math.max(1, Math.round(w * ratio));
        canvas.height = Math.max(1, Math.round(h * ratio));
        still = null;
        fontSet = false;
        kit.frame.request(panel);
      },
      region(i) {
        return vertical ? { x: (i * width) / list.length, y: 0, w: width / list.length, h: height }
          : { x: 0, y: (i * height) / list.length, w: width, h: height / list.length };
      },
      draw() {
        if (!width || !height) { for (const m of meters) m.describe(); return; }
        if (!palette) { palette = readPalette(); still = null; fontSet = false; }
        if (!fontSet) {
          // Setting a font is costly: once per context state, not per frame.
          ctx.font = "11px " + palette.font;
          ctx.textBaseline = "middle";
          fontSet = true;
        }
        if (!still) {
          still = document.createElement("canvas");
          still.width = canvas.width; still.height = canvas.height;
          const s = still.getContext("2d", { alpha: false });
          s.fillStyle = palette.surface;
          s.fillRect(0, 0, still.width, still.height);
          meters.forEach((m, i) => {
            const r = panel.region(i);
            s.setTransform(ratio, 0, 0, ratio, r.x * ratio, r.y * ratio);
            m.drawStill(s, r.w, r.h, palette);
          });
        }
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.drawImage(still, 0, 0);
        meters.forEach((m, i) => {
          const r = panel.region(i);
          ctx.setTransform(ratio, 0, 0, ratio, r.x * ratio, r.y * ratio);
          m.draw(ctx, r.w, r.h, palette);
        });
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
    let lit = new Array(count).fill(false);
    return {
      element,
      set(value) {
        const next = new Array(count).fill(false);
        if (Array.isArray(value)) value.slice(0, count).forEach((v, i) => { next[i] = !!v && v !== "0"; });
        else if (typeof value === "boolean") next.fill(value);
        else {
          const v = num(value);
          const k = Number.isNaN(v) ? 0 : v <= 1 ? Math.round(v * count) : Math.min(count, Math.round(v));
          for (let i = 0; i < k; i++) next[i] = true;
        }
        let changed = false;
        next.forEach((on, i) => {
          if (on !== lit[i]) { lamps[i].classList.toggle("kit-on", on); changed = true; }
        });
        if (!changed) return;
        lit = next;
        element.setAttribute("aria-label", (opts.title || "indicator") + ": " + lit.filter(Boolean).length + " of " + count);
      },
      dispose() {},
    };
  };
})();
