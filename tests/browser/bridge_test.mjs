// The manager's page in Chromium through the browser bridge: with the
// address's token the bound functions answer and evaluated scripts arrive;
// without it, or from another origin, the socket is refused; a dropped
// socket is opened again.
//   node bridge_test.mjs <path of arvix-bridge-test-host>
import assert from 'node:assert/strict';
import http from 'node:http';
import { launchChromium, missingBrowser, startHost, waitFor } from './bridge_host.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node bridge_test.mjs HOST_PROGRAM');
  process.exit(2);
}
const missing = missingBrowser();
if (missing) {
  console.log(`SKIP: ${missing}`);
  process.exit(77);
}

const cases = [];
const test = (name, body) => cases.push({ name, body });

test('with the token, bound functions answer and evaluated scripts arrive', async ({ browser, host }) => {
  const page = await browser.newPage();
  await page.goto(host.address);
  assert.equal(await page.evaluate(() => GO_EMBEDED_APP), true);
  // The Init scripts ran before any script of the page: only the bridge's
  // client and the Init scripts themselves were there.
  assert.equal(await page.evaluate(() => window.__scriptsBeforeInit), 3);
  assert.equal(await page.evaluate(() => go_getDevicesCount()), 2);
  assert.deepEqual(await page.evaluate(() => go_echo('a', 1, { b: [true, null] })), ['a', 1, { b: [true, null] }]);
  assert.equal(await page.evaluate(() => go_evalBack('window.__fromManager = 40 + 2')), null);
  await page.waitForFunction(() => window.__fromManager === 42, null, { timeout: 10000 });
  // The token leaves the address bar, and a reload keeps the page connected.
  assert.equal(new URL(page.url()).hash, '');
  await page.reload();
  assert.equal(await page.evaluate(() => go_getDevicesCount()), 2);
  await page.close();
});

test('the main sequence\'s address (/index.html, redirected) keeps the token', async ({ browser, host }) => {
  const page = await browser.newPage();
  await page.goto(host.address.replace(/\/#/, '/index.html#'));
  assert.equal(new URL(page.url()).pathname, '/');
  assert.equal(await page.evaluate(() => go_getDevicesCount()), 2);
  await page.close();
});

test('calls made before the socket opens wait for it', async ({ browser, host }) => {
  const page = await browser.newPage();
  await page.addInitScript(() => {
    document.addEventListener('DOMContentLoaded', () => {
      window.__early = go_getDevicesCount();
    });
  });
  await page.goto(host.address);
  assert.equal(await page.evaluate(() => window.__early), 2);
  await page.close();
});

test('without the token the page is refused and its calls reject', async ({ browser, host }) => {
  const page = await browser.newPage();
  const before = host.log.length;
  await page.goto(host.address.replace(/#.*$/, ''));
  const outcome = await page.evaluate(() => go_getDevicesCount().then((v) => `resolved ${v}`, (e) => `rejected ${e}`));
  assert.match(outcome, /^rejected bridge: /);
  await page.close();
  // A tab of its own, no token in its session: opened by hand with a wrong token.
  const wrong = await browser.newPage();
  await wrong.goto(host.address.replace(/token=[0-9a-f]+/, 'token=' + '0'.repeat(64)));
  const wrongOutcome = await wrong.evaluate(() => go_getDevicesCount().then(() => 'resolved', (e) => `rejected ${e}`));
  assert.match(wrongOutcome, /^rejected bridge: (connection to the manager closed|not connected)/);
  await waitFor('the refusal in the log', () => /refused the page socket .*wrong token/.test(host.log.slice(before)));
  assert.equal(host.log.slice(before).includes(new URL(host.address).hash.slice(7)), false, 'the token reached the log');
  await wrong.close();
});

test('a page of another origin cannot open the socket even with the token', async ({ browser, host }) => {
  const token = new URL(host.address).hash.slice('#token='.length);
  const page = await browser.newPage();
  // Another web server on this machine: another origin that the browser
  // lets reach loopback addresses, so that the refusal is the manager's.
  const other = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<p>elsewhere</p>');
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const otherOrigin = `http://127.0.0.1:${other.address().port}`;
  await page.goto(otherOrigin + '/');
  const before = host.log.length;
  const opened = await page.evaluate(
    ([port, token]) =>
      new Promise((resolve) => {
        const socket = new WebSocket(`ws://127.0.0.1:${port}/bridge/socket`, ['arvix-bridge', 'token.' + token]);
        socket.onopen = () => resolve('opened');
        socket.onerror = () => resolve('refused');
      }),
    [host.port, token],
  );
  assert.equal(opened, 'refused');
  await waitFor('the refusal in the log', () =>
    host.log.slice(before).includes(`refused the page socket of 127.0.0.1:`) &&
    host.log.slice(before).includes(`Origin "${otherOrigin}" is not this manager's page`),
  );
  await page.close();
  other.close();
});

test('a page dropped for too much unread is connected again and told so', async ({ browser, host }) => {
  const page = await browser.newPage();
  await page.goto(host.address);
  await page.evaluate(() => {
    window.__reconnected = 0;
    window.addEventListener('arvix-bridge-reconnected', () => { window.__reconnected += 1; });
  });
  const before = host.log.length;
  // One script larger than what the manager holds for a page: the page's
  // socket is dropped, and the call's reply is lost with it.
  const outcome = await page.evaluate(() => go_evalBig(9 << 20).then(() => 'resolved', (e) => `rejected ${e}`));
  assert.match(outcome, /^rejected bridge: connection to the manager closed/);
  await waitFor('the drop in the log', () => host.log.slice(before).includes('dropped the socket of page'));
  await page.waitForFunction(() => window.__reconnected === 1, null, { timeout: 10000 });
  assert.equal(await page.evaluate(() => go_getDevicesCount()), 2);
  assert.equal(await page.evaluate(() => window.__big), undefined);
  assert.equal(host.log.slice(before).split('dropped the socket of page').length - 1, 1);
  await page.close();
});

const host = await startHost(program);
const browser = await launchChromium();
let failed = 0;
for (const c of cases) {
  try {
    await c.body({ browser, host });
    console.log(`ok - ${c.name}`);
  } catch (error) {
    failed++;
    console.log(`not ok - ${c.name}\n${error.stack}\nhost output:\n${host.log}`);
  }
}
await browser.close();
const code = await host.stop();
if (code !== 0) {
  console.log(`not ok - the host ended with ${code}`);
  failed++;
}
process.exit(failed ? 1 : 0);
