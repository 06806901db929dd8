// The page-to-manager-to-page round trip of a bound call against a fetch of
// a small static file from the manager's own server, by the same page in
// the same run (interleaved, so that both see the same machine): through
// the browser bridge in Chromium, and, when the manager's desktop window is
// built, in that window (WebKitGTK, on a private X server). Prints p50/p99
// of each and the ratio of the p99s; the RESULT line carries the larger
// ratio.
//   node bench/bound_call.mjs BRIDGE_HOST CALLS [WEBKIT_HOST RUN_ON_DESKTOP]
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { launchChromium, missingBrowser, startHost } = await import(path.join(here, '..', 'tests', 'browser', 'bridge_host.mjs'));

const [bridgeHost, callsText, webkitHost, runOnDesktop] = process.argv.slice(2);
const calls = Number(callsText || 3000);

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const ms = (v) => v.toFixed(3);

// Prints one browser's figures; returns [ratio, p99 bound, p99 fetch].
function report(label, result) {
  const b50 = percentile(result.bound, 50);
  const b99 = percentile(result.bound, 99);
  const f50 = percentile(result.fetched, 50);
  const f99 = percentile(result.fetched, 99);
  console.log(`${label}: ${result.bound.length} of each, interleaved; timer step in the page ${ms(result.step)} ms`);
  console.log(`  bound call go_getDevicesCount: p50 ${ms(b50)} ms  p99 ${ms(b99)} ms`);
  console.log(`  fetch of /credits.txt:         p50 ${ms(f50)} ms  p99 ${ms(f99)} ms`);
  console.log(`  p99(bound)/p99(fetch) = ${(b99 / f99).toFixed(2)}  (goal <= 2)`);
  return [b99 / f99, b99, f99];
}

const results = [];

const missing = missingBrowser();
if (missing) {
  console.error(`bound-call: ${missing}`);
  process.exit(1);
}
// Cross-origin isolated pages get a fine timer (5 us in Chromium, 20 us in
// WebKit instead of 100 us and 1 ms).
const host = await startHost(bridgeHost, ['--isolated']);
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(host.address);
  await page.addScriptTag({ path: path.join(here, 'bound_call_page.js') });
  const result = await page.evaluate((calls) => window.arvixBoundCallBench(calls), calls);
  results.push(report(`Chromium ${browser.version()} (headless) through the browser bridge`, result));
} finally {
  await browser.close();
  await host.stop();
}

if (webkitHost) {
  const run = spawnSync(runOnDesktop, [webkitHost, String(calls)], { encoding: 'utf8', timeout: 15 * 60 * 1000 });
  const found = /^RESULT_JSON (.*)$/m.exec(run.stdout || '');
  if (!found) {
    console.error(`bound-call: the desktop window gave no measurements (status ${run.status})\n${run.stdout}${run.stderr}`);
    process.exit(1);
  }
  const [result] = JSON.parse(found[1]);
  results.push(report("WebKitGTK in the manager's desktop window", result));
} else {
  console.log("WebKitGTK: not measured (the manager's desktop window is not built)");
}

const worst = results.reduce((a, b) => (b[0] > a[0] ? b : a));
console.log(`RESULT bound-call ratio=${worst[0].toFixed(2)} ours=${ms(worst[1])} peer=${ms(worst[2])} unit=ms-p99`);
