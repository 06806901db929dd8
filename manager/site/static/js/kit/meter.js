// Level meters and indicators drawn on a canvas: kit.meter and kit.led.
// set() only stores the values and asks the shared frame for one draw; the
// drawing happens in the next animation frame and touches nothing but the
// widget's own canvas (its size comes from a ResizeObserver, never from
// reading the layout while drawing).
(function () {
  "use strict";
  const kit = window.kit;

  const sizes = new WeakMap();
  const observer = new ResizeObserver((entries) => {
    for (const e of entries) {
      const w = sizes.get(e.target);
      if (w) w.resized(e.contentRect.width, e.contentRect.height);
    }
  });

  function asList(v, n) {
    if (Array.isArray(v)) return v;
    if (v === undefined || v === null) return null;
    return new Array(n).fill(v);
  }

  function num(v) {
    const n = typeof v === "number" ? v : parseFloat(v);
    return Number.isFinite(n) ? n : NaN;
  }

  // Base of the canvas widgets: backing store sized to the element in device pixels.
  function canvasWidget(className, label, role) {
    const canvas = kit.el("canvas", { class: className, attrs: { role: role || "img", "aria-label": label } });
    const w = { canvas, width: 0, height: 0, ratio: 1, ctx: canvas.getContext("2d") };
    w.resized = (cssW, cssH) => {
      w.ratio = window.devicePixelRatio || 1;
      w.width = cssW; w.height = cssH;
      canvas.width = Math.max(1, Math.round(cssW * w.ratio));
      canvas.height = Math.max(1, Math.round(cssH * w.ratio));
      kit.frame.request(w.widget);
    };
    sizes.set(canvas, w);
    observer.observe(canvas);
    return w;
  }

  // opts: {title, orientation: "vertical"|"horizontal", min, max, stepMinor, stepMajor,
  //        channels: ["L","R"] or "L|R", decimals, lowText, warn}
  // Returns {element, set(levels, holds, rms), setGate(gated), draw(), dispose()}.
  // levels/holds/rms: a number per channel (a single number means every channel).
  // A level under min shows lowText; levels above warn (when given) use the warning colour.
  kit.meter = function (opts) {
    const min = num(opts.min), max = num(opts.max);
    const channels = Array.isArray(opts.channels) ? opts.channels : String(opts.channels || "").split("|");
    const n = Math.max(1, channels.length);
    const decimals = opts.decimals === undefined ? 1 : opts.decimals;
    const vertical = opts.orientation !== "horizontal";
    const warn = opts.warn === undefined || opts.warn === null ? NaN : num(opts.warn);
    const base = canvasWidget("kit-meter-canvas", (opts.title || "") + " level");
    base.canvas.setAttribute("role", "meter");
    base.canvas.setAttribute("aria-valuemin", String(min));
    base.canvas.setAttribute("aria-valuemax", String(max));
    const element = kit.el("figure", { class: "kit-meter" + (vertical ? " kit-vertical" : " kit-horizontal") },
      [kit.el("figcaption", { class: "kit-meter-title", text: opts.title || "" }), base.canvas]);
    let levels = new Array(n).fill(NaN), holds = new Array(n).fill(NaN), rms = new Array(n).fill(NaN);
    let gated = false;
    let ariaAt = 0;
    let ariaTimer = 0;
    let palette = null;
    kit.onThemeChange(() => { palette = null; kit.frame.request(widget); });

    function readPalette() {
      palette = {
        track: kit.colour("meter-track", "#222"),
        bar: kit.colour("meter-bar", "#3fbf5f"),
        peak: kit.colour("meter-peak", "#8fe0a0"),
        warn: kit.colour("meter-warn", "#e0a030"),
        hold: kit.colour("meter-hold", "#ffffff"),
        scale: kit.colour("meter-scale", "#999"),
        text: kit.colour("text", "#ddd"),
        gated: kit.colour("meter-gated", "#555"),
        font: kit.colour("font-family", "sans-serif"),
      };
    }

    function same(a, b) {
      for (let i = 0; i < n; i++) if (!(a[i] === b[i] || (Number.isNaN(a[i]) && Number.isNaN(b[i])))) return false;
      return true;
    }
    function take(list) {
      const out = new Array(n);
      for (let i = 0; i < n; i++) out[i] = list ? num(list[i]) : NaN;
      return out;
    }

    const widget = {
      element,
      set(newLevels, newHolds, newRms) {
        const l = take(asList(newLevels, n)), h = take(asList(newHolds, n)), r = take(asList(newRms, n));
        if (same(l, levels) && same(h, holds) && same(r, rms)) return;
        levels = l; holds = h; rms = r;
        kit.frame.request(widget);
      },
      setGate(g) {
        g = !!g;
        if (g === gated) return;
        gated = g;
        kit.frame.request(widget);
      },
      // The accessible value, refreshed at most once a second.
      describe() {
        const now = performance.now();
        const wait = ariaAt + 1000 - now;
        if (ariaAt && wait > 0) {
          if (!ariaTimer) ariaTimer = setTimeout(() => { ariaTimer = 0; widget.describe(); }, wait);
          return;
        }
        ariaAt = now;
        const valueText = channels.map((c, i) => c + " " + widget.text(i)).join(", ") + (gated ? ", standby" : "");
        base.canvas.setAttribute("aria-valuetext", valueText);
        const first = Number.isNaN(levels[0]) ? min : Math.max(min, Math.min(max, levels[0]));
        base.canvas.setAttribute("aria-valuenow", first.toFixed(decimals));
      },
      text(i) {
        const v = Number.isNaN(holds[i]) ? levels[i] : holds[i];
        if (Number.isNaN(v) || v < min) return opts.lowText === undefined ? "" : String(opts.lowText);
        return v.toFixed(decimals);
      },
      draw() {
        widget.describe();
        const ctx = base.ctx, W = base.width, H = base.height;
        if (!W || !H) return;
        if (!palette) readPalette();
        ctx.setTransform(base.ratio, 0, 0, base.ratio, 0, 0);
        ctx.clearRect(0, 0, W, H);
        const fontPx = 11;
        ctx.font = fontPx + "px " + palette.font;
        ctx.textBaseline = "middle";
        const scaleW = vertical ? 24 : 0, textH = fontPx + 6, labelH = fontPx + 4;
        // Geometry: along = the axis of the level, across = the channel's width.
        const along = vertical ? H - textH - labelH : W - 40;
        const across = vertical ? (W - scaleW) / n : (H - 14) / n;
        const pos = (v) => {
          const f = Math.max(0, Math.min(1, (v - min) / (max - min)));
          return f * along;
        };
        // Scale.
        ctx.fillStyle = palette.scale; ctx.strokeStyle = palette.scale; ctx.lineWidth = 1;
        ctx.textAlign = vertical ? "right" : "center";
        const minor = num(opts.stepMinor) > 0 ? num(opts.stepMinor) : 0;
        const major = num(opts.stepMajor) > 0 ? num(opts.stepMajor) : 0;
        ctx.beginPath();
        if (minor) for (let v = max; v >= min - 1e-9; v -= minor) {
          const p = pos(v);
          if (vertical) { const y = labelH + along - p; ctx.moveTo(scaleW - 4, y + 0.5); ctx.lineTo(scaleW, y + 0.5); }
          else { const x = p; ctx.moveTo(x + 0.5, H - 14); ctx.lineTo(x + 0.5, H - 10); }
        }
        ctx.stroke();
        if (major) for (let v = max; v >= min - 1e-9; v -= major) {
          const p = pos(v);
          const warnTick = !Number.isNaN(warn) && v > warn;
          ctx.fillStyle = warnTick ? palette.warn : palette.scale;
          if (vertical) ctx.fillText(String(Math.round(v)), scaleW - 6, labelH + along - p);
          else ctx.fillText(String(Math.round(v)), Math.max(8, Math.min(W - 48, p)), H - 5);
        }
        // Channels.
        for (let i = 0; i < n; i++) {
          const a0 = vertical ? scaleW + i * across + 2 : 0;
          const w = across - 4;
          const rect = (from, to, colour) => {
            ctx.fillStyle = colour;
            if (vertical) ctx.fillRect(a0, labelH + along - to, w, to - from);
            else ctx.fillRect(from, i * across + 2, to - from, w);
          };
          rect(0, along, palette.track);
          const level = levels[i], avg = rms[i], hold = holds[i];
          const warnAt = Number.isNaN(warn) ? along : pos(warn);
          const barColour = gated ? palette.gated : palette.bar;
          if (!Number.isNaN(level)) {
            const p = pos(level);
            rect(0, Math.min(p, warnAt), gated ? palette.gated : palette.peak);
            if (p > warnAt) rect(warnAt, p, palette.warn);
          }
          if (!Number.isNaN(avg)) {
            const p = pos(avg);
            ctx.globalAlpha = 1;
            if (vertical) { ctx.fillStyle = p > warnAt ? palette.warn : barColour; ctx.fillRect(a0 + w * 0.25, labelH + along - p, w * 0.5, p); }
            else { ctx.fillStyle = p > warnAt ? palette.warn : barColour; ctx.fillRect(0, i * across + 2 + w * 0.25, p, w * 0.5); }
          }
          if (!Number.isNaN(hold) && hold >= min) {
            const p = pos(hold);
            ctx.fillStyle = hold > warn ? palette.warn : palette.hold;
            if (vertical) ctx.fillRect(a0, labelH + along - p - 1, w, 2);
            else ctx.fillRect(p - 1, i * across + 2, 2, w);
          }
          // Channel label and value text.
          ctx.textAlign = "center";
          const value = widget.text(i);
          const hot = !Number.isNaN(warn) && (hold > warn || level > warn);
          if (vertical) {
            ctx.fillStyle = palette.scale;
            ctx.fillText(channels[i] || "", a0 + w / 2, labelH / 2);
            ctx.fillStyle = hot ? palette.warn : palette.text;
            ctx.fillText(value, a0 + w / 2, H - textH / 2);
          } else {
            ctx.textAlign = "right";
            ctx.fillStyle = hot ? palette.warn : palette.text;
            ctx.fillText((channels[i] || "") + " " + value, W, i * across + 2 + w / 2);
          }
        }
      },
      dispose() { observer.unobserve(base.canvas); kit.frame.cancel(widget); clearTimeout(ariaTimer); },
    };
    base.widget = widget;
    return widget;
  };

  // A horizontal row of lamps: {title, count}. set(value): a flag lights all,
  // a number from 0 to 1 lights that share, a larger number that many lamps,
  // a list lights the lamps whose entries are true or non-zero.
  kit.led = function (opts) {
    opts = opts || {};
    const count = opts.count || 8;
    const base = canvasWidget("kit-led-canvas", opts.title || "indicator");
    const element = kit.el("div", { class: "kit-led" }, [base.canvas]);
    let lit = new Array(count).fill(false);
    let palette = null;
    kit.onThemeChange(() => { palette = null; kit.frame.request(widget); });
    const widget = {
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
        if (next.every((v, i) => v === lit[i])) return;
        lit = next;
        base.canvas.setAttribute("aria-label", (opts.title || "indicator") + ": " + lit.filter(Boolean).length + " of " + count);
        kit.frame.request(widget);
      },
      draw() {
        const ctx = base.ctx, W = base.width, H = base.height;
        if (!W || !H) return;
        if (!palette) palette = { off: kit.colour("meter-track", "#222"), on: kit.colour("led-on", "#3fbf5f") };
        ctx.setTransform(base.ratio, 0, 0, base.ratio, 0, 0);
        ctx.clearRect(0, 0, W, H);
        const gap = 3, w = (W - gap * (count - 1)) / count;
        for (let i = 0; i < count; i++) {
          ctx.fillStyle = lit[i] ? palette.on : palette.off;
          ctx.fillRect(i * (w + gap), 0, w, H);
        }
      },
      dispose() { observer.unobserve(base.canvas); kit.frame.cancel(widget); },
    };
    base.widget = widget;
    return widget;
  };
})();
