// The device cards' drawing cost in Chromium (see bench/ui-cards.sh).
//   node bench/ui_cards.mjs SECONDS
import { mkdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const browserDir = path.join(here, '..', 'tests', 'browser');
const { launchChromium, missingBrowser } = await import(path.join(browserDir, 'bridge_host.mjs'));
const { answerTree, startCardsSite } = await import(path.join(browserDir, 'cards_site.mjs'));

const seconds = Number(process.argv[2] || 10);
const screenshot = path.join(process.env.ARVIX_BUILD_DIR || path.join(here, '..', 'build'), 'ui-cards-shown.png');
mkdirSync(path.dirname(screenshot), { recursive: true });
const CARDS = 64;
const missing = missingBrowser();
if (missing) {
  console.error(`ui-cards: ${missing}`);
  process.exit(1);
}

// Levels that move on every answer, different per device.
let tick = 0;
// While pacing is set, each device answers no sooner than `pacing` ms after
// its previous answer: the page then gets a chosen answer rate.
let pacing = 0;
const lastAnswer = new Map();
function moving(key) {
  tick++;
  const phase = tick / 7 + key.length;
  const level = -20 + 12 * Math.sin(phase);
  return answerTree({ name: 'Processor ' + key, level, hold: level + 3, rms: level - 4, led: (tick % 9), operate: tick % 2000 > 1000 });
}

const VU = { Channels: 'L|R', Min: -36, Max: 0, StepMinor: 3, StepMajor: 6, InValueWarnth: -9 };
const site = await startCardsSite({
  config: { vu: VU, tidewell: true, quillmark: true, rate: 20 },
  // The "quiet-" devices never answer: their cards get values from the page itself.
  device: (key) => (key.startsWith('quiet-') ? { onText: () => {} } : {
    onText: (text, link) => {
      const wait = pacing ? (lastAnswer.get(link) || 0) + pacing - performance.now() : 0;
      const answer = () => { lastAnswer.set(link, performance.now()); link.send({ change: moving(key) }); };
      if (wait > 0) setTimeout(answer, wait); else answer();
    },
  }),
});
const browser = await launchChromium();
const cdp = await browser.newBrowserCDPSession();

async function rendererCpu() {
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  const sum = (type) => processInfo.filter((p) => p.type === type).reduce((s, p) => s + p.cpuTime, 0);
  return { renderer: sum('renderer'), gpu: sum('GPU') + sum('gpu-process') };
}

async function measure(label, hidden, answersPerSecond = 0) {
  pacing = answersPerSecond ? (1000 * CARDS) / answersPerSecond : 0;
  const started = Date.now();
  const page = await browser.newPage({ viewport: { width: 2560, height: 2400 } });
  await page.goto(site.address);
  await page.evaluate(({ count, hidden }) => {
    if (hidden) document.getElementById('devices').hidden = true;
    for (let i = 0; i < count; i++) cards.update({ UUID: 'dev-' + i, Name: 'Radio ' + i, HttpPort: 41000 + i, Groups: i % 3 ? '' : 'News' });
  }, { count: CARDS, hidden });
  // Chromium opens one WebSocket to a host at a time: wait until every card's
  // link answers (the page's start is not what is measured), then settle.
  const open = () => new Set(site.links.filter((l) => l.answers && l.answers.length && !l.closed && l.openedAt >= started).map((l) => l.key)).size;
  const deadline = Date.now() + 60000;
  while (open() < CARDS) {
    if (Date.now() > deadline) throw new Error(`only ${open()} of ${CARDS} live links answered within 60 s`);
    await new Promise((r) => setTimeout(r, 100));
  }
  await new Promise((r) => setTimeout(r, 1000));
  const load = os.loadavg()[0];
  const onScreen = await page.evaluate(() => {
    let n = 0;
    cards.forEach((c) => { if (c.onScreen) n++; });
    return n;
  });
  // Frames (shown page only): the animation frames the page asks for itself
  // (counted by wrapping requestAnimationFrame: a frame loop of our own
  // would make the browser produce a frame on every display refresh and add
  // its cost to the page's), the longest gap between two of them, and the
  // longest frame the browser reports (long-animation-frame).
  if (!hidden) await page.evaluate(() => {
    window.__frames = { longest: 0, count: 0, last: 0, loaf: 0 };
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => raf((t) => {
      const f = window.__frames;
      if (t !== f.last) {
        if (f.last) f.longest = Math.max(f.longest, t - f.last);
        f.last = t; f.count++;
      }
      callback(t);
    });
    try {
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) {
          if (e.duration <= window.__frames.loaf) continue;
          // The longest frame and where its time went: scripts, then style, layout and paint.
          window.__frames.loaf = e.duration;
          window.__frames.loafScripts = e.scripts.reduce((t, x) => t + x.duration, 0);
          window.__frames.loafRender = e.renderStart ? e.startTime + e.duration - e.renderStart : 0;
        }
      }).observe({ type: 'long-animation-frame', buffered: false });
    } catch { /* not offered */ }
  });
  const linksBefore = site.links.reduce((s, l) => s + l.requests.length, 0);
  const before = await rendererCpu();
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const after = await rendererCpu();
  const wall = (performance.now() - t0) / 1000;
  const frames = hidden ? null : await page.evaluate(() => window.__frames);
  if (!hidden) {
    await page.screenshot({ path: screenshot });
    console.log(`  screenshot of the shown page: ${screenshot}`);
  }
  const requests = site.links.reduce((s, l) => s + l.requests.length, 0) - linksBefore;
  await page.close();
  const result = {
    renderer: (100 * (after.renderer - before.renderer)) / wall,
    gpu: (100 * (after.gpu - before.gpu)) / wall,
    frames, requests: requests / wall, onScreen,
  };
  console.log(`${label}: ${CARDS} cards (${onScreen} on screen), ${result.requests.toFixed(0)} answers/s over ${wall.toFixed(1)} s` +
    `${pacing ? ` (devices paced to ${answersPerSecond.toFixed(0)}/s)` : ''}, load average ${load.toFixed(2)}`);
  const msPerThousand = (result.renderer * 10000) / (result.requests || 1);
  console.log(`  renderer CPU ${result.renderer.toFixed(1)}% of a core (${msPerThousand.toFixed(0)} ms per 1000 answers), GPU process ${result.gpu.toFixed(1)}%`);
  if (!hidden) {
    console.log(`  page frames ${(frames.count / wall).toFixed(1)}/s, longest gap between them ${frames.longest.toFixed(1)} ms` +
      `, longest long-animation-frame ${frames.loaf.toFixed(1)} ms` +
      (frames.loaf ? ` (scripts ${frames.loafScripts.toFixed(1)} ms, rendering ${frames.loafRender.toFixed(1)} ms)` : '') +
      ' (goal: no frame above 50 ms)');
  }
  return result;
}

// The drawing alone: the same 64 cards with quiet devices, their values
// handed to the cards inside the page by one timer every 20 ms (no sockets,
// no other processes in the way), shown and hidden; the difference is what
// drawing costs at that rate, with far less noise than through the links.
async function measureFed(label, hidden) {
  const page = await browser.newPage({ viewport: { width: 2560, height: 2400 } });
  await page.goto(site.address);
  await page.evaluate(({ count, hidden }) => {
    if (hidden) document.getElementById('devices').hidden = true;
    for (let i = 0; i < count; i++) cards.update({ UUID: 'quiet-' + i, Name: 'Radio ' + i, HttpPort: 42000 + i, Groups: '' });
  }, { count: CARDS, hidden });
  await page.waitForFunction((count) => document.querySelectorAll('.card-body').length === count, CARDS, { timeout: 60000 });
  await page.evaluate((hidden) => {
    window.__fed = 0;
    let tick = 0;
    const keys = cards.keys();
    setInterval(() => {
      for (const key of keys) {
        tick++;
        const level = -20 + 12 * Math.sin(tick / 7 + key.length), hold = level + 3, rms = level - 4;
        cards.get(key).receive({
          processorname: 'Processor ' + key, settings: { general: { operate: true } }, presetinfo: { name: 'Preset A' },
          vu: { in: { standby: false, vu: { pk: [level, level], hold: [hold, hold], vu: [rms, rms] } },
            out: { vu: { pk: [level, level], hold: [hold, hold], vu: [rms, rms] } } },
          tidewell: { vu: { settings: { general: { led: tick % 9 } } } },
          quillmark: { vu: { settings: { wm: { error: false, cur_channel: 'Channel 5', status: 'No licence' } } } },
        });
        window.__fed++;
      }
    }, 20);
    // The live clock's ticks on the shown page: a widget of the bench's own
    // asks for every tick (the values keep the clock going anyway).
    window.__ticks = 0;
    const counter = { draw() { window.__ticks++; kit.tick.request(counter); } };
    if (!hidden) kit.tick.request(counter);
    window.__frames = { count: 0, last: 0, longest: 0 };
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => raf((t) => {
      const f = window.__frames;
      if (t !== f.last) { if (f.last) f.longest = Math.max(f.longest, t - f.last); f.last = t; f.count++; }
      callback(t);
    });
  }, hidden);
  await new Promise((r) => setTimeout(r, 1000));
  if (!hidden) canvasRects = await page.evaluate(() => Array.from(document.querySelectorAll('canvas.kit-meter-canvas'), (c) => {
    const r = c.getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  }).filter((r) => r.w > 0 && r.h > 0));
  const load = os.loadavg()[0];
  const [fed0, ticks0] = await page.evaluate(() => [window.__fed, window.__ticks]);
  const before = await rendererCpu();
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const after = await rendererCpu();
  const wall = (performance.now() - t0) / 1000;
  const [fed1, frames, ticks1] = await page.evaluate(() => [window.__fed, window.__frames, window.__ticks]);
  await page.close();
  const result = { renderer: (100 * (after.renderer - before.renderer)) / wall, gpu: (100 * (after.gpu - before.gpu)) / wall, rate: (fed1 - fed0) / wall, frames: frames.count / wall, ticks: (ticks1 - ticks0) / wall };
  console.log(`${label}: ${result.rate.toFixed(0)} values/s handed to the cards, load average ${load.toFixed(2)}`);
  console.log(`  renderer CPU ${result.renderer.toFixed(1)}% of a core, GPU process ${result.gpu.toFixed(1)}%` +
    (hidden ? '' : `, ${result.ticks.toFixed(1)} drawn frames/s (ticks), page frames ${result.frames.toFixed(1)}/s (longest gap ${frames.longest.toFixed(1)} ms)`));
  return result;
}

// The platform's floor: a bare page with canvases of the meters' size at the
// meters' places (taken from the shown cards), nothing else on it. Each tick
// every canvas changes by one fillRect; the ticks are paced as the page's
// live clock paces them (a timer, then the next animation frame, at most one
// tick per `period` ms), so the figures show what any canvas-based meter of
// that size costs on this machine at that rate. `drawing` false: the same
// page standing still.
async function measureBare(label, rects, period, drawing) {
  const page = await browser.newPage({ viewport: { width: 2560, height: 2400 } });
  await page.setContent('<!DOCTYPE html><html><body style="margin:0;background:#202020"></body></html>');
  await page.evaluate(({ rects, period, drawing }) => {
    const ratio = window.devicePixelRatio || 1;
    const contexts = rects.map((r) => {
      const c = document.createElement('canvas');
      c.style.cssText = `position:absolute;left:${r.x}px;top:${r.y}px;width:${r.w}px;height:${r.h}px`;
      c.width = Math.round(r.w * ratio);
      c.height = Math.round(r.h * ratio);
      document.body.append(c);
      const ctx = c.getContext('2d', { alpha: false });
      ctx.fillStyle = '#333';
      ctx.fillRect(0, 0, c.width, c.height);
      return ctx;
    });
    window.__frames = { count: 0, longest: 0, last: 0 };
    if (!drawing) return;
    const SLACK = 8;
    let drawnAt = -Infinity, n = 0;
    const tick = (t) => {
      if (t - drawnAt < period - SLACK) { requestAnimationFrame(tick); return; }
      const f = window.__frames;
      if (f.last) f.longest = Math.max(f.longest, t - f.last);
      f.last = t; f.count++;
      drawnAt = t;
      n++;
      contexts.forEach((ctx, i) => {
        const w = ctx.canvas.width, h = ctx.canvas.height;
        const bar = Math.round(h * (0.5 + 0.4 * Math.sin(n / 7 + i)));
        ctx.fillStyle = n % 2 ? '#3fbf5f' : '#2a7a3f';
        ctx.fillRect(w / 4, h - bar, w / 2, bar);
      });
      setTimeout(() => requestAnimationFrame(tick), Math.max(0, period - SLACK - (performance.now() - t)));
    };
    requestAnimationFrame(tick);
  }, { rects, period, drawing });
  await new Promise((r) => setTimeout(r, 1000));
  const load = os.loadavg()[0];
  const f0 = await page.evaluate(() => window.__frames.count);
  const before = await rendererCpu();
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const after = await rendererCpu();
  const wall = (performance.now() - t0) / 1000;
  const frames = await page.evaluate(() => window.__frames);
  await page.close();
  const result = { renderer: (100 * (after.renderer - before.renderer)) / wall, gpu: (100 * (after.gpu - before.gpu)) / wall, frames: (frames.count - f0) / wall };
  console.log(`${label}: ${rects.length} canvases of ${rects[0].w.toFixed(0)}x${rects[0].h.toFixed(0)} CSS px, load average ${load.toFixed(2)}`);
  console.log(`  renderer CPU ${result.renderer.toFixed(1)}% of a core, GPU process ${result.gpu.toFixed(1)}%` +
    (drawing ? `, ${result.frames.toFixed(1)} drawn frames/s (longest gap ${frames.longest.toFixed(1)} ms)` : ''));
  return result;
}

// Three pages: hidden with the devices answering at once (the links' own
// cost), shown likewise, then hidden again with the devices paced to the
// shown page's answer rate: drawing costs the difference between the last two.
let shown, hidden, paced, fedHidden, fedShown, bareStill, bare;
let canvasRects = [];
const fedOnly = process.argv[3] === 'fed';
try {
  console.log(`Chromium ${browser.version()} (headless), refresh rate 20 ms, ${os.cpus().length} cores`);
  if (!fedOnly) {
    hidden = await measure('cards hidden', true);
    shown = await measure('cards shown', false);
    paced = await measure('cards hidden, same answer rate as shown', true, shown.requests);
  }
  fedHidden = await measureFed('values fed in the page, cards hidden', true);
  fedShown = await measureFed('values fed in the page, cards shown', false);
  const period = await (async () => {
    const page = await browser.newPage();
    await page.goto(site.address);
    const p = await page.evaluate(() => kit.tick.period);
    await page.close();
    return p;
  })();
  bareStill = await measureBare('bare canvases standing still', canvasRects, period, false);
  bare = await measureBare(`bare canvases, one fillRect each per ${period} ms tick`, canvasRects, period, true);
} finally {
  await browser.close();
  await site.stop();
}
console.log(`drawing alone (values fed in the page): ${(fedShown.renderer - fedHidden.renderer).toFixed(1)}% of a core renderer, ` +
  `${(fedShown.gpu - fedHidden.gpu).toFixed(1)}% GPU process, at ${fedShown.ticks.toFixed(1)} drawn frames/s`);
console.log(`floor (bare canvases): ${(bare.renderer - bareStill.renderer).toFixed(1)}% of a core renderer, ` +
  `${(bare.gpu - bareStill.gpu).toFixed(1)}% GPU process, at ${bare.frames.toFixed(1)} drawn frames/s`);
if (fedOnly) process.exit(0);
const drawing = shown.renderer - paced.renderer;
console.log(`drawing the cards costs ${drawing.toFixed(1)}% of a core on top of the live links at ${shown.requests.toFixed(0)} answers/s` +
  ` (hidden page at that rate ${paced.renderer.toFixed(1)}%, got ${paced.requests.toFixed(0)} answers/s; goal: below 10%)`);
if (shown.requests < 0.9 * hidden.requests) {
  console.log(`note: the shown page got ${shown.requests.toFixed(0)} answers/s against ${hidden.requests.toFixed(0)} hidden: its links ran slower than the rate`);
}
console.log(`load average at the end ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
console.log(`RESULT ui-cards ratio=${(shown.renderer / paced.renderer).toFixed(2)} ours=${shown.renderer.toFixed(1)} peer=${paced.renderer.toFixed(1)} unit=%core`);
