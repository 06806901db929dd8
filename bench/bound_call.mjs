// The page-to-manager-to-page round trip of a bound call through the
// browser bridge, against a fetch of a small static file from the same
// server, by the same page in the same run (interleaved, so that both see
// the same machine). Prints p50/p99 of each and the ratio of the p99s.
//   node bench/bound_call.mjs HOST_PROGRAM [CALLS]
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { launchChromium, missingBrowser, startHost } = await import(path.join(here, '..', 'tests', 'browser', 'bridge_host.mjs'));

const program = process.argv[2];
const calls = Number(process.argv[3] || 3000);
const missing = missingBrowser();
if (missing) {
  console.error(`bound-call: ${missing}`);
  process.exit(1);
}

const host = await startHost(program);
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(host.address);
  const result = await page.evaluate(async (calls) => {
    const bound = [];
    const fetched = [];
    const once = async (list, work) => {
      const start = performance.now();
      await work();
      list.push(performance.now() - start);
    };
    const call = async () => {
      if ((await go_getDevicesCount()) !== 2) throw new Error('go_getDevicesCount gave a wrong answer');
    };
    const get = async () => {
      const response = await fetch('/credits.txt', { cache: 'no-store' });
      if (!response.ok) throw new Error(`fetch: ${response.status}`);
      await response.text();
    };
    const warm = [];
    for (let i = 0; i < 200; i++) {
      await once(warm, call);
      await once(warm, get);
    }
    for (let i = 0; i < calls; i++) {
      // Alternate which goes first so that neither always follows the other.
      if (i % 2 === 0) {
        await once(bound, call);
        await once(fetched, get);
      } else {
        await once(fetched, get);
        await once(bound, call);
      }
    }
    // The timer's step in this page (browsers coarsen performance.now()).
    let step = Infinity;
    for (let i = 0; i < 2000; i++) {
      const a = performance.now();
      let b = performance.now();
      while (b === a) b = performance.now();
      step = Math.min(step, b - a);
    }
    return { bound, fetched, step };
  }, calls);
  const percentile = (values, p) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
  };
  const ms = (v) => v.toFixed(3);
  const b50 = percentile(result.bound, 50);
  const b99 = percentile(result.bound, 99);
  const f50 = percentile(result.fetched, 50);
  const f99 = percentile(result.fetched, 99);
  console.log(`browser: Chromium ${browser.version()} (headless), ${calls} of each, interleaved`);
  console.log(`timer step in the page: ${ms(result.step)} ms`);
  console.log(`bound call go_getDevicesCount through the bridge: p50 ${ms(b50)} ms  p99 ${ms(b99)} ms`);
  console.log(`fetch of /credits.txt from the same server:       p50 ${ms(f50)} ms  p99 ${ms(f99)} ms`);
  console.log(`p99(bound)/p99(fetch) = ${(b99 / f99).toFixed(2)}  (goal <= 2)`);
  console.log(`RESULT bound-call ratio=${(b99 / f99).toFixed(2)} ours=${ms(b99)} peer=${ms(f99)} unit=ms-p99`);
} finally {
  await browser.close();
  await host.stop();
}
