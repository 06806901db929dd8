// The device cards and the widget kit in Chromium, against fake device live
// links (cards_site.mjs): the request cycle, ERROR answers, reopening, the
// alert, the operate badge, the footer, drawing only on-screen cards, and the
// kit's dialogs and fields.
//   node cards_test.mjs
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, missingBrowser, waitFor } from './bridge_host.mjs';
import { answerTree, startCardsSite } from './cards_site.mjs';

const missing = missingBrowser();
if (missing) {
  console.log(`SKIP: ${missing}`);
  process.exit(77);
}

const staticDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../manager/site/static');
const VU = { Channels: 'L|R', Min: -36, Max: 0, StepMinor: 3, StepMajor: 6, InValueWarnth: -9 };
const config = { vu: VU, tidewell: true, quillmark: true, rate: 20 };
const device = (uuid, extra = {}) => ({ UUID: uuid, Name: 'Radio ' + uuid, HttpPort: 41000, Groups: '', ...extra });

const cases = [];
const test = (name, body) => cases.push({ name, body });

async function open(browser, site, options = {}) {
  const page = await browser.newPage(options);
  page.on('pageerror', (e) => console.error('page error:', e));
  await page.goto(site.address);
  return page;
}

test('a card subscribes 100 ms after opening, shows the live values and replaces its title', async ({ browser }) => {
  const site = await startCardsSite({ config });
  const page = await open(browser, site);
  await page.evaluate((d) => cards.update(d), device('a b/1', { Name: 'Morning <b>show</b>' }));
  await waitFor('the first request', () => site.linksOf('a b/1')[0]?.requests.length > 0);
  const link = site.linksOf('a b/1')[0];
  const first = link.requests[0];
  assert.ok(first.at - link.openedAt >= 90, `first request ${first.at - link.openedAt} ms after open`);
  assert.deepEqual(JSON.parse(first.text), { change: {
    processorname: null, settings: { general: { operate: null } }, presetinfo: { name: null },
    vu: { in: { standby: null, vu: { pk: null, hold: null, vu: null } }, out: { vu: { pk: null, hold: null, vu: null } } },
    tidewell: { vu: { settings: { general: { led: null } } } },
    quillmark: { vu: { settings: { wm: { error: null, cur_channel: null, status: null } } } } } });
  await page.waitForFunction(() => document.querySelector('.card-title').textContent === 'Processor');
  await page.waitForFunction(() => document.querySelector('.kit-meter [role=meter]').getAttribute('aria-valuetext') === 'L -6.0, R -6.0',
    null, { timeout: 3000 });
  const shown = await page.evaluate(() => ({
    preset: document.querySelector('.card-preset').textContent,
    meters: Array.from(document.querySelectorAll('.kit-meter-title')).map((n) => n.textContent),
    blocks: Array.from(document.querySelectorAll('.card-block-title')).map((n) => n.textContent),
    wm: document.querySelector('.card-quillmark .card-block-value').textContent,
    input: document.querySelector('.kit-meter [role=meter]').getAttribute('aria-valuetext'),
  }));
  assert.deepEqual(shown, { preset: 'Preset A', meters: ['Input', 'Output'], blocks: ['Tidewell', 'Quillmark Watermarking'],
    wm: 'Channel 5', input: 'L -6.0, R -6.0' });
  await page.close();
  await site.stop();
});

test('a name with markup stays text until the live name arrives', async ({ browser }) => {
  const site = await startCardsSite({ config, device: () => ({ onText: () => {} }) });
  const page = await open(browser, site);
  await page.evaluate((d) => cards.update(d), device('k', { Name: 'Morning <b>show</b>' }));
  const title = await page.evaluate(() => ({ text: document.querySelector('.card-title').textContent,
    bold: document.querySelectorAll('.card b').length }));
  assert.deepEqual(title, { text: 'Morning <b>show</b>', bold: 0 });
  assert.equal(await page.evaluate(() => cards.update({ UUID: 'e', Name: '', HttpPort: 1 })), null);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.card').length), 1);
  await page.close();
  await site.stop();
});

test('a next request waits for the answer and follows the refresh rate', async ({ browser }) => {
  // The device answers 60 ms late: requests never overlap an open one.
  const late = (text, l) => setTimeout(() => l.send({ change: answerTree() }), 60);
  const site = await startCardsSite({ config, device: (key) => (key === 'quiet' ? { onText: () => {} } : { onText: late }) });
  const page = await open(browser, site);
  await page.evaluate(() => cards.setRefreshRate(20));
  await page.evaluate((list) => list.forEach((d) => cards.update(d)), [device('slow'), device('quiet')]);
  await new Promise((r) => setTimeout(r, 1500));
  const slow = site.linksOf('slow')[0];
  const quiet = site.linksOf('quiet')[0];
  assert.equal(quiet.requests.length, 1, 'a device that never answers gets one request');
  assert.ok(slow.requests.length >= 5, `only ${slow.requests.length} requests`);
  for (let i = 1; i < slow.requests.length; i++) {
    assert.ok(slow.answers[i - 1] && slow.answers[i - 1].at <= slow.requests[i].at, `request ${i} before the answer`);
  }
  // Rate 100: the gaps between requests grow to about the rate.
  await page.evaluate(() => cards.setRefreshRate(100));
  const before = slow.requests.length;
  await new Promise((r) => setTimeout(r, 1200));
  const gaps = slow.requests.slice(before + 1).map((r, i) => r.at - slow.requests[before + i].at);
  // Delivery jitter moves single gaps; their median stays at the rate.
  assert.ok(gaps.length >= 5, `${gaps.length} requests at 100 ms`);
  const median = [...gaps].sort((a, b) => a - b)[Math.floor(gaps.length / 2)];
  assert.ok(median >= 95 && Math.min(...gaps) >= 60, `gaps ${gaps}`);
  await page.close();
  await site.stop();
});

test('an ERROR answer shows its message box and asks {"get":null} once it is closed', async ({ browser }) => {
  const answers = [
    { ERROR: { command: 'get', message: 'no such <i>value</i>' } },
    { ERROR: { command: 'set', message: '' } },
    { ERROR: { command: 'login', message: 'x' } },
  ];
  let n = 0;
  const site = await startCardsSite({ config, device: () => ({ onText: (text, l) => {
    if (text === '{"get":null}') return l.send({ get: answerTree() });
    if (n < answers.length) l.send(answers[n++]);
  } }) });
  const page = await open(browser, site);
  await page.evaluate((d) => cards.update(d), device('err'));
  const expected = [['Failed to get value!', 'no such <i>value</i>'], ['Failed to set value!'], ['Unknown error command', 'x']];
  for (const lines of expected) {
    await page.waitForSelector('[role=alertdialog]');
    const text = await page.evaluate(() => {
      const p = document.querySelector('[role=alertdialog] .kit-message');
      return { lines: Array.from(p.childNodes).filter((c) => c.nodeType === 3).map((c) => c.textContent), tags: p.querySelectorAll('i').length };
    });
    assert.deepEqual(text, { lines, tags: 0 });
    const link = site.linksOf('err')[0];
    const count = link.requests.length;
    await new Promise((r) => setTimeout(r, 150));
    assert.equal(link.requests.length, count, 'a request went out while the box was open');
    await page.keyboard.press('Enter');
    await waitFor('{"get":null}', () => link.requests.slice(count).some((r) => r.text === '{"get":null}'));
  }
  await page.close();
  await site.stop();
});

test('the same refusal again after its box is closed shows on the card, not in a new box; the link keeps asking', async ({ browser }) => {
  // A device with a password refuses every request until it lets the card view it.
  // It answers the first request, then refuses.
  let locked = true;
  let answered = false;
  const site = await startCardsSite({ config, device: () => ({ onText: (text, l) => {
    const command = text.startsWith('{"change"') ? 'change' : 'get';
    if (!answered) { answered = true; return l.send({ change: answerTree({ level: -12, hold: -6 }) }); }
    if (locked) return l.send({ ERROR: { command, message: 'login required to view this device' } });
    l.send({ change: answerTree({ name: 'Unlocked' }) });
  } }) });
  const page = await open(browser, site);
  await page.evaluate((d) => cards.update(d), device('pw'));
  await page.waitForSelector('[role=alertdialog]');
  await page.keyboard.press('Enter');
  const link = site.linksOf('pw')[0];
  await waitFor('{"get":null}', () => link.requests.some((r) => r.text === '{"get":null}'));
  await new Promise((r) => setTimeout(r, 800));
  assert.equal(await page.locator('[role=alertdialog]').count(), 0, 'a second box for the same refusal');
  assert.equal(await page.locator('.card[data-key="pw"] .card-notice').innerText(), 'Failed to get value!\nlogin required to view this device');
  // The meters no longer show the levels from before the refusal.
  await page.waitForFunction(() => Array.from(document.querySelectorAll('.card[data-key="pw"] [role=meter]'))
    .every((m) => m.getAttribute('aria-valuetext') === 'L -99.9, R -99.9'), null, { timeout: 3000 });
  // It asks again without a box, and recovers once the device answers.
  const asked = link.requests.length;
  await waitFor('another request', () => link.requests.length > asked, 4000);
  locked = false;
  await page.waitForFunction(() => document.querySelector('.card[data-key="pw"] .card-title').textContent === 'Unlocked', null, { timeout: 5000 });
  assert.equal(await page.locator('.card[data-key="pw"] .card-notice').count(), 0);
  assert.equal(await page.locator('[role=alertdialog]').count(), 0);
  await page.close();
  await site.stop();
});

test('cards refused with the same message share one box (a password for every device)', async ({ browser }) => {
  const site = await startCardsSite({ config, device: () => ({ onText: (text, l) =>
    l.send({ ERROR: { command: 'get', message: 'login required to view this device' } }) }) });
  const page = await open(browser, site);
  await page.evaluate((list) => list.forEach((d) => cards.update(d)), [device('p1'), device('p2'), device('p3')]);
  await page.waitForSelector('[role=alertdialog]');
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await page.locator('[role=alertdialog]').count(), 1);
  await page.keyboard.press('Enter');
  // Closing it lets every card ask again.
  for (const key of ['p1', 'p2', 'p3']) {
    await waitFor(`{"get":null} from ${key}`, () => site.linksOf(key)[0].requests.some((r) => r.text === '{"get":null}'));
  }
  await page.close();
  await site.stop();
});

test('a closed link opens again 2000 ms later; an unreachable device shows the alert and retries', async ({ browser }) => {
  let closeFirst = true;
  const site = await startCardsSite({ config, device: (key) => {
    if (key === 'down') return { refuse: true };
    return { onOpen: (l) => { if (closeFirst) { closeFirst = false; setTimeout(() => l.close(), 300); } } };
  } });
  const page = await open(browser, site);
  await page.evaluate((list) => list.forEach((d) => cards.update(d)), [device('bye'), device('down')]);
  await waitFor('the reopened link', () => site.linksOf('bye').length === 2, 6000);
  const [first, second] = site.linksOf('bye');
  const after = second.openedAt - first.closedAt;
  assert.ok(after >= 1900 && after < 3500, `reopened ${after} ms after the close`);
  await page.waitForSelector('.card[data-key="down"] .card-alert');
  const alert = await page.evaluate(() => ({
    lines: Array.from(document.querySelectorAll('.card[data-key="down"] .card-alert p')).map((p) => p.textContent),
    body: document.querySelectorAll('.card[data-key="down"] .card-body').length,
  }));
  assert.deepEqual(alert, { lines: ['Unable to connect to the instance!', 'Check that the service is started.'], body: 0 });
  await waitFor('a retry', () => site.linksOf('down').length >= 2, 6000);
  const tries = site.linksOf('down');
  const gap = tries[1].openedAt - tries[0].openedAt;
  assert.ok(gap >= 1900 && gap < 3500, `retried after ${gap} ms`);
  // Removing the card ends its retries.
  await page.evaluate(() => cards.remove('down'));
  const count = site.linksOf('down').length;
  await new Promise((r) => setTimeout(r, 2600));
  assert.equal(site.linksOf('down').length, count);
  await page.close();
  await site.stop();
});

test('an answer that is neither values nor ERROR still counts as an answer: the cycle goes on', async ({ browser }) => {
  // The first answer of each device is unusable; the ones after carry values.
  const odd = { garbage: 'not json {', list: '[1,2]', other: '{"other":1}', nothing: 'null' };
  const site = await startCardsSite({ config, device: (key) => ({ onText: (text, l) => {
    l.send(l.requests.length === 1 ? odd[key] : { change: answerTree({ name: 'Live ' + key }) });
  } }) });
  const page = await open(browser, site);
  await page.evaluate((list) => list.forEach((d) => cards.update(d)), Object.keys(odd).map((k) => device(k)));
  for (const key of Object.keys(odd)) {
    await waitFor(`a second request to ${key}`, () => site.linksOf(key)[0]?.requests.length >= 2, 3000);
    await page.waitForFunction((k) => document.querySelector(`.card[data-key="${k}"] .card-title`).textContent === 'Live ' + k,
      key, { timeout: 3000 });
  }
  await page.close();
  await site.stop();
});

test('a device that comes back after being unreachable loses its alert and shows values again', async ({ browser }) => {
  let refusals = 2;
  const site = await startCardsSite({ config, device: () => (refusals-- > 0 ? { refuse: true } : {}) });
  const page = await open(browser, site);
  await page.evaluate((d) => cards.update(d), device('back'));
  await page.waitForSelector('.card[data-key="back"] .card-alert');
  await page.waitForFunction(() => document.querySelector('.card[data-key="back"] .card-title').textContent === 'Processor',
    null, { timeout: 8000 });
  const shown = await page.evaluate(() => ({
    alerts: document.querySelectorAll('.card[data-key="back"] .card-alert').length,
    bodies: document.querySelectorAll('.card[data-key="back"] .card-body').length,
  }));
  assert.deepEqual(shown, { alerts: 0, bodies: 1 });
  assert.equal(site.linksOf('back').length, 3);
  await page.close();
  await site.stop();
});

test('a short peak in an answer that a lower one follows before the next frame is still drawn', async ({ browser }) => {
  // The device is quiet: the answers below are the only values.
  const site = await startCardsSite({ config, device: () => ({ onText: () => {} }) });
  const page = await open(browser, site);
  await page.evaluate((d) => cards.update(d), device('pk'));
  await page.waitForSelector('.card[data-key="pk"] .kit-meter-canvas');
  await page.evaluate(() => {
    const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
    window.__rgb = (name) => {
      probe.fillStyle = getComputedStyle(document.documentElement).getPropertyValue('--' + name).trim();
      probe.fillRect(0, 0, 1, 1);
      return Array.from(probe.getImageData(0, 0, 1, 1).data.slice(0, 3));
    };
    // What channel L of the input meter (the left half of the canvas) shows at a level (scale -36..0).
    window.__at = (level) => {
      const c = document.querySelector('.card[data-key="pk"] .kit-meter-canvas');
      const r = window.devicePixelRatio || 1, w = c.width / r / 2, h = c.height / r;
      const labelH = 15, along = h - labelH - 17, across = (w - 24) / 2;
      const x = 24 + across / 2, y = labelH + along - ((level + 36) / 36) * along;
      return Array.from(c.getContext('2d').getImageData(Math.round(x * r), Math.round(y * r), 1, 1).data.slice(0, 3));
    };
  });
  const frame = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));
  await frame();
  await new Promise((r) => setTimeout(r, 100));
  // Two answers that arrive between two frames: a peak at -3, then -30 (no average, no hold on the scale).
  const answer = (level) => JSON.stringify({ change: answerTree({ level, hold: -40, rms: -40 }) });
  const [peak, track, atPeak] = await page.evaluate(([high, low]) => {
    const link = cards.get('pk').link;
    link.answer(high);
    link.answer(low);
    return new Promise((done) => requestAnimationFrame(() => done([window.__rgb('meter-peak'), window.__rgb('meter-track'), window.__at(-12)])));
  }, [answer(-3), answer(-30)]);
  assert.notDeepEqual(peak, track);
  assert.deepEqual(atPeak, peak, 'the peak between two frames is drawn');
  await new Promise((r) => setTimeout(r, 300));
  await frame();
  assert.deepEqual(await page.evaluate(() => [window.__at(-12), window.__at(-33)]), [track, peak], 'then the latest level');
  await page.close();
  await site.stop();
});

test('64 cards added and removed at once, twice: every link ends and none opens again', async ({ browser }) => {
  const site = await startCardsSite({ config });
  const page = await open(browser, site);
  const list = Array.from({ length: 64 }, (_, i) => device('m' + i));
  for (let round = 0; round < 2; round++) {
    await page.evaluate((l) => { l.forEach((d) => cards.update(d)); }, list);
    // Half of them right away (links still opening), the rest once some answered.
    await page.evaluate(() => { for (let i = 0; i < 32; i++) cards.remove('m' + i); });
    await waitFor('answers to the remaining cards', () => site.links.filter((l) => l.answers?.length > 0).length >= 32 * (round + 1), 10000);
    await page.evaluate(() => cards.clear());
  }
  assert.equal(await page.evaluate(() => [cards.size, document.querySelectorAll('.card').length].join()), '0,0');
  // One link per card and round; one closed while its opening handshake runs
  // (the browser may hold the handshake back) must not stay open at the device.
  await waitFor('every link opened and closed', () => site.links.length === 128 && site.links.every((l) => l.closed), 10000)
    .catch(() => {});
  assert.deepEqual(site.links.filter((l) => !l.closed).map((l) => l.key), [], 'links still open at the device');
  await new Promise((r) => setTimeout(r, 2600));
  assert.equal(site.links.length, 128, 'a removed card opened its link again');
  const requests = site.links.reduce((n, l) => n + l.requests.length, 0);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(site.links.reduce((n, l) => n + l.requests.length, 0), requests, 'a removed card still asks');
  await page.close();
  await site.stop();
});

test('operate false alternates the name and "FULL BYPASS" every second', async ({ browser }) => {
  let operate = false;
  const site = await startCardsSite({ config, device: () => ({ onText: (t, l) => l.send({ change: answerTree({ operate }) }) }) });
  const page = await open(browser, site);
  await page.evaluate((d) => cards.update(d), device('op'));
  await page.waitForFunction(() => !document.querySelector('.card-badge').hidden, null, { timeout: 5000 });
  const states = [];
  for (let i = 0; i < 6; i++) {
    states.push(await page.evaluate(() => [document.querySelector('.card-title').hidden, document.querySelector('.card-badge').hidden,
      document.querySelector('.card-badge').textContent]));
    await new Promise((r) => setTimeout(r, 500));
  }
  assert.ok(states.some((s) => s[0] && !s[1]) && states.some((s) => !s[0] && s[1]), JSON.stringify(states));
  assert.ok(states.every((s) => s[0] !== s[1] && s[2] === 'FULL BYPASS'));
  operate = true;
  await page.waitForFunction(() => document.querySelector('.card-badge').hidden && !document.querySelector('.card-title').hidden);
  await new Promise((r) => setTimeout(r, 1200));
  assert.equal(await page.evaluate(() => document.querySelector('.card-badge').hidden), true);
  await page.close();
  await site.stop();
});

test('footer icons, group tooltip, card click and removal selection', async ({ browser }) => {
  const site = await startCardsSite({ config });
  const page = await open(browser, site);
  await page.evaluate((list) => list.forEach((d) => cards.update(d)), [device('g1', { Groups: 'News', HttpPort: 41005 }), device('g2')]);
  const foot = await page.evaluate(() => Array.from(document.querySelectorAll('.card')).map((c) =>
    Array.from(c.querySelectorAll('.card-foot [aria-label]')).map((n) => [n.getAttribute('aria-label'), n.title])));
  assert.deepEqual(foot, [
    [['Device GUI', 'Device GUI'], ['Device Settings', 'Device Settings'], ['Groups: News', 'Groups: News']],
    [['Device GUI', 'Device GUI'], ['Device Settings', 'Device Settings'], ['Not in a group', 'Not in a group']]]);
  await page.click('.card[data-key="g1"] .card-head');
  await page.click('.card[data-key="g1"] .kit-icon-gui');
  await page.click('.card[data-key="g1"] .kit-icon-settings');
  await page.focus('.card[data-key="g2"]');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => [window.__opened, window.__settings]), [[41005, 41005, 41000], ['g1']]);
  await page.evaluate(() => { window.__toggled = []; cards.setSelectable(true, (c, on) => window.__toggled.push([c.key, on])); });
  await page.click('.card[data-key="g2"] .card-head');
  assert.deepEqual(await page.evaluate(() => [cards.selected(), window.__toggled, window.__opened.length]), [['g2'], [['g2', true]], 3]);
  // A card that arrives during removal mode is selectable like the others.
  await page.evaluate((d) => cards.update(d), device('g3'));
  assert.equal(await page.evaluate(() => document.querySelector('.card[data-key="g3"]').classList.contains('selectable')), true);
  await page.evaluate(() => cards.setSelectable(false));
  assert.equal(await page.evaluate(() => document.querySelectorAll('.card.selectable').length), 0);
  await page.evaluate(() => cards.remove('g3'));
  assert.deepEqual(await page.evaluate(() => cards.selected()), []);
  // List order: the cards follow it.
  await page.evaluate(() => cards.order(['g2', 'g1']));
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.card')).map((c) => c.dataset.key)), ['g2', 'g1']);
  // A changed port reopens the live link.
  await waitFor('the link', () => site.linksOf('g2').length === 1);
  await page.evaluate((d) => cards.update(d), device('g2', { HttpPort: 41001 }));
  await waitFor('the reopened link', () => site.linksOf('g2').length === 2, 3000);
  await page.close();
  await site.stop();
});

test('values reach only on-screen cards; an off-screen card catches up when scrolled in', async ({ browser }) => {
  const site = await startCardsSite({ config });
  const page = await open(browser, site);
  await page.setViewportSize({ width: 800, height: 600 });
  await page.evaluate(() => {
    const spacer = document.createElement('div');
    spacer.style.height = '3000px';
    spacer.id = 'spacer';
    document.getElementById('devices').before(spacer);
  });
  await page.evaluate((d) => cards.update(d), device('far'));
  await waitFor('answers', () => site.linksOf('far')[0]?.answers.length > 5);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.card-preset').textContent, document.querySelector('.card-title').textContent]),
    ['', 'Radio far']);
  await page.evaluate(() => document.querySelector('.card').scrollIntoView());
  await page.waitForFunction(() => document.querySelector('.card-preset').textContent === 'Preset A', null, { timeout: 3000 });
  await page.close();
  await site.stop();
});

test('quillmark shows its status while in error, tidewell lights its lamps, standby and low levels', async ({ browser }) => {
  const site = await startCardsSite({ config, device: () => ({ onText: (t, l) => l.send({ change: answerTree({ wmError: true, level: -120, hold: -50, led: 8 }) }) }) });
  const page = await open(browser, site);
  await page.evaluate((d) => cards.update(d), device('q'));
  await page.waitForFunction(() => document.querySelector('.card-quillmark .card-block-value')?.textContent === 'No licence');
  await page.waitForFunction(() => document.querySelector('.kit-meter [role=meter]').getAttribute('aria-valuetext') === 'L -99.9, R -99.9',
    null, { timeout: 3000 });
  const shown = await page.evaluate(() => ({
    error: document.querySelector('.card-quillmark .card-block-value').classList.contains('card-error'),
    input: document.querySelector('.kit-meter [role=meter]').getAttribute('aria-valuetext'),
    led: document.querySelector('.kit-led').getAttribute('aria-label'),
  }));
  assert.deepEqual(shown, { error: true, input: 'L -99.9, R -99.9', led: 'Tidewell: 8 of 8' });
  await page.close();
  await site.stop();
});

test('kit dialogs: lines at <br>, keyboard answers, focus kept inside, tabs', async ({ browser }) => {
  const site = await startCardsSite({ config });
  const page = await open(browser, site);
  await page.evaluate(() => {
    const b = kit.button({ label: 'Opener' });
    document.body.append(b);
    b.focus();
    window.__answer = kit.question('First<br><img src=x onerror="window.__ran=1">', { buttons: ['Yes', 'No', 'Cancel'], title: 'Q' });
  });
  const dialog = await page.evaluate(() => {
    const d = document.querySelector('[role=alertdialog]');
    return { title: document.getElementById(d.getAttribute('aria-labelledby')).textContent, imgs: d.querySelectorAll('img').length,
      text: d.querySelector('.kit-message').textContent, focused: document.activeElement.textContent };
  });
  assert.deepEqual(dialog, { title: 'Q', imgs: 0, text: 'First<img src=x onerror="window.__ran=1">', focused: 'Yes' });
  for (let i = 0; i < 4; i++) await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.closest('[role=alertdialog]') !== null), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__answer), 'Cancel');
  assert.deepEqual(await page.evaluate(() => [document.activeElement.textContent, window.__ran === undefined]), ['Opener', true]);
  // Tabs: a disabled tab reports instead of opening; a refused change stays.
  await page.evaluate(() => {
    window.__events = [];
    window.__dlg = kit.dialog({ title: 'Setup', width: 800, height: 600, resizable: true,
      tabs: [{ title: 'Display', element: kit.el('div', { text: 'd' }) }, { title: 'Rights', element: kit.el('div', { text: 'r' }), disabled: true },
        { title: 'Tools', element: kit.el('div', { text: 't' }) }],
      onDisabledTab: (i) => window.__events.push('disabled ' + i),
      beforeTabChange: (from, to) => { window.__events.push(from + '>' + to); return to !== 2 || window.__allow; },
      buttons: [{ label: 'Close' }] });
  });
  await page.click('text=Rights', { force: true });
  await page.click('text=Tools');
  assert.equal(await page.evaluate(() => window.__dlg.tab), 0);
  await page.evaluate(() => { window.__allow = true; });
  await page.click('text=Tools');
  assert.deepEqual(await page.evaluate(() => [window.__dlg.tab, window.__events]), [2, ['disabled 1', '0>2', '0>2']]);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__dlg.closed), true);
  await page.close();
  await site.stop();
});

test('kit dialogs: Tab and Shift+Tab stay inside from any tab; Escape in a picker name field ends only the edit', async ({ browser }) => {
  const site = await startCardsSite({ config });
  const page = await open(browser, site);
  await page.evaluate(() => {
    const behind = kit.button({ label: 'Behind' });
    document.body.append(behind);
    window.__dlg = kit.dialog({ title: 'Setup',
      tabs: [{ title: 'Display', element: kit.el('div', { text: 'd' }) }, { title: 'Rights', element: kit.el('div', { text: 'r' }) },
        { title: 'Tools', element: kit.picker({ single: true, allowAdd: true, items: ['A'], label: 'Groups' }) }],
      buttons: [{ label: 'Close' }] });
  });
  const inside = () => page.evaluate(() => document.activeElement.closest('[role=dialog]') !== null);
  // From the last tab: backwards and forwards around the whole dialog.
  await page.click('text=Tools');
  const walk = [];
  for (const key of ['Shift+Tab', 'Shift+Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab']) {
    await page.keyboard.press(key);
    walk.push(await inside());
  }
  assert.deepEqual(walk, walk.map(() => true));
  // Escape while naming a new group closes the name field, not the dialog.
  await page.click('.kit-picker button:has-text("Add")');
  await page.keyboard.type('Half');
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [window.__dlg.closed, document.querySelectorAll('.kit-picker-edit').length]), [false, 0]);
  assert.equal(await inside(), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__dlg.closed), true);
  await page.close();
  await site.stop();
});

test('kit dialogs: a long unbroken name in a title or a message stays inside the dialog', async ({ browser }) => {
  const site = await startCardsSite({ config });
  const page = await open(browser, site);
  const name = 'W'.repeat(300);
  await page.evaluate((n) => {
    kit.dialog({ title: n + ' administrator - Set Password', width: 600, element: kit.el('div', { text: 'x' }), buttons: [{ label: 'Cancel' }] });
    kit.messageBox('Failed to add Instance<br>' + n);
  }, name);
  const overflow = await page.evaluate(() => Array.from(document.querySelectorAll('.kit-dialog')).map((d) =>
    Array.from(d.querySelectorAll('.kit-dialog-title, .kit-message')).map((n) => n.scrollWidth <= d.clientWidth)));
  assert.deepEqual(overflow, [[true], [true, true]]);
  await page.close();
  await site.stop();
});

test('kit dialogs: Enter in a field runs the primary button once; Enter in a picker name field only takes the name', async ({ browser }) => {
  const site = await startCardsSite({ config });
  const page = await open(browser, site);
  await page.evaluate(() => {
    window.__runs = [];
    const name = kit.textField({ value: 'x', label: 'Name' });
    const secret = kit.textField({ type: 'password', label: 'Secret' });
    const port = kit.portField({ value: '41000', label: 'Port' });
    const picker = kit.picker({ single: true, allowAdd: true, items: [], label: 'Groups' });
    window.__dlg = kit.dialog({ title: 'Form', element: kit.el('div', {}, [name, secret, port, picker]),
      buttons: [{ label: 'OK', primary: true, action: () => { window.__runs.push('OK'); return new Promise((r) => setTimeout(r, 300)); } },
        { label: 'Cancel' }] });
    window.__picker = picker;
  });
  for (const label of ['Name', 'Secret', 'Port']) {
    await page.getByLabel(label, { exact: true }).focus();
    // A second Enter while the first action runs is ignored, as a double click is.
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await new Promise((r) => setTimeout(r, 400));
  }
  assert.deepEqual(await page.evaluate(() => window.__runs), ['OK', 'OK', 'OK']);
  await page.click('.kit-picker button:has-text("Add")');
  await page.keyboard.type('Sport');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => [window.__runs.length, window.__picker.items(), window.__dlg.closed]), [3, ['Sport'], false]);
  // A disabled primary button is not run by Enter.
  await page.evaluate(() => window.__dlg.setButtonEnabled('OK', false));
  await page.getByLabel('Name', { exact: true }).focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.__runs.length), 3);
  await page.evaluate(() => window.__dlg.close());
  // Enter held down on a button that opens a dialog: the repeats reach the
  // dialog's field and do not confirm it.
  await page.evaluate(() => {
    const opener = kit.button({ label: 'Open', onClick: () => kit.dialog({ title: 'Held', element: kit.textField({ value: 'pre-filled', label: 'Held field' }),
      buttons: [{ label: 'OK', primary: true, action: (d) => { window.__runs.push('held'); d.close(); } }, { label: 'Cancel' }] }) });
    document.body.append(opener);
    opener.focus();
  });
  await page.keyboard.down('Enter');
  await page.keyboard.down('Enter');
  await page.keyboard.down('Enter');
  await page.keyboard.up('Enter');
  assert.deepEqual(await page.evaluate(() => [document.activeElement.getAttribute('aria-label'), window.__runs.length]), ['Held field', 3]);
  await page.close();
  await site.stop();
});

test('kit fields: the port rule undoes bad input; the picker validates and adds', async ({ browser }) => {
  const site = await startCardsSite({ config });
  const page = await open(browser, site);
  await page.evaluate(() => {
    window.__port = kit.portField({ value: '41000' });
    window.__added = [];
    window.__picker = kit.picker({ single: true, allowAdd: true, items: ['A', 'B'], selected: 'B', label: 'Groups',
      validate: (n) => (/[',"]/.test(n) ? 'no quotes or commas' : null), onAdd: (n) => window.__added.push(n) });
    document.body.append(window.__port, window.__picker);
  });
  await page.fill('input.kit-input', '');
  const typed = [];
  for (const text of ['-', '-1', '655', '65535', '65536', '12a', '1-']) {
    await page.fill('input.kit-input', text);
    typed.push(await page.evaluate(() => window.__port.value));
  }
  assert.deepEqual(typed, ['-', '-1', '655', '65535', '65535', '65535', '65535']);
  assert.equal(await page.evaluate(() => window.__picker.get()), 'B');
  await page.click('.kit-picker button:has-text("Add")');
  await page.keyboard.type('Bad,name');
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('.kit-picker-error'), 'no quotes or commas');
  await page.fill('.kit-picker-edit input', ' Sport ');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => [window.__added, window.__picker.get(), window.__picker.items()]), [['Sport'], 'Sport', ['A', 'B', 'Sport']]);
  // The keyboard goes on from the list once the name is taken.
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'listbox');
  await page.click('.kit-picker-item:has-text("Sport")');
  assert.equal(await page.evaluate(() => window.__picker.get()), '');
  await page.close();
  await site.stop();
});

test('a meter shows the highest level received since its last drawn frame, then the latest', async ({ browser }) => {
  const site = await startCardsSite({ config });
  const page = await open(browser, site);
  await page.evaluate(() => {
    window.__panel = kit.meters([{ title: 'T', min: -36, max: 0, channels: ['L', 'R'], decimals: 1, lowText: '-99.9' }]);
    window.__panel.element.style.width = '200px';
    document.body.append(window.__panel.element);
    // The colour a canvas gives a theme colour, and what channel L shows at a level.
    const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
    window.__rgb = (name) => {
      probe.fillStyle = getComputedStyle(document.documentElement).getPropertyValue('--' + name).trim();
      probe.fillRect(0, 0, 1, 1);
      return Array.from(probe.getImageData(0, 0, 1, 1).data.slice(0, 3));
    };
    window.__at = (level) => {
      const c = window.__panel.element.querySelector('canvas');
      const r = window.devicePixelRatio || 1, w = c.width / r, h = c.height / r;
      const labelH = 15, along = h - labelH - 17, across = (w - 24) / 2;
      const x = 24 + across / 2, y = labelH + along - ((level + 36) / 36) * along;
      return Array.from(c.getContext('2d').getImageData(Math.round(x * r), Math.round(y * r), 1, 1).data.slice(0, 3));
    };
  });
  const frame = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));
  await frame();
  // The live clock draws at most every 33 ms: this frame's draw is not held back by the first one.
  await new Promise((r) => setTimeout(r, 100));
  // Two answers between frames: a short peak, then a low level.
  const [peak, track, atPeak] = await page.evaluate(() => {
    window.__panel.meters[0].set(-3);
    window.__panel.meters[0].set(-30);
    return new Promise((done) => requestAnimationFrame(() => done([window.__rgb('meter-peak'), window.__rgb('meter-track'), window.__at(-9)])));
  });
  assert.notDeepEqual(peak, track);
  assert.deepEqual(atPeak, peak, 'the peak between two frames is drawn');
  await new Promise((r) => setTimeout(r, 300));
  await frame();
  assert.deepEqual(await page.evaluate(() => [window.__at(-9), window.__at(-33)]), [track, peak], 'then the latest level');
  await page.close();
  await site.stop();
});

test('a meter canvas has a device pixel for each of its pixels on screen, and its scale fits it', async ({ browser }) => {
  const site = await startCardsSite({ config });
  for (const deviceScaleFactor of [1, 2]) {
    const page = await open(browser, site, { deviceScaleFactor });
    await page.evaluate((d) => cards.update(d), device('px'));
    await page.waitForFunction(() => document.querySelector('.kit-meter [role=meter]')?.getAttribute('aria-valuetext') === 'L -6.0, R -6.0');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const seen = await page.evaluate(() => {
      const c = document.querySelector('.kit-meter-canvas');
      const box = c.getBoundingClientRect();
      // The lowest row of the scale's figures: the top row of the canvas
      // holding scale-coloured pixels in its left 24 CSS pixels, from the bottom up.
      const r = window.devicePixelRatio;
      const data = c.getContext('2d').getImageData(0, 0, Math.round(24 * r), c.height).data;
      return { ratio: r, backing: [c.width, c.height], box: [Math.round(box.width * r), Math.round(box.height * r)], drawnRows: new Set(Array.from({ length: c.height }, (_, y) => y)
        .filter((y) => { for (let x = 0; x < Math.round(24 * r); x++) if (data[(y * Math.round(24 * r) + x) * 4] > 128) return true; return false; })).size };
    });
    assert.deepEqual(seen.backing, seen.box, `ratio ${deviceScaleFactor}`);
    assert.equal(seen.ratio, deviceScaleFactor);
    // The scale's figures fill the same share of the canvas at either ratio.
    assert.ok(seen.drawnRows > 0.4 * seen.backing[1] && seen.drawnRows < 0.9 * seen.backing[1], JSON.stringify(seen));
    await page.close();
  }
  await site.stop();
});

test('meters given values at different times between two ticks are drawn in the same frame', async ({ browser }) => {
  const site = await startCardsSite({ config });
  const page = await open(browser, site);
  await page.evaluate(() => {
    window.__panels = [0, 1].map(() => {
      const p = kit.meters([{ title: 'T', min: -36, max: 0, channels: ['L'], decimals: 1, lowText: '-99.9' }]);
      p.element.style.width = '100px';
      document.body.append(p.element);
      return p;
    });
  });
  await new Promise((r) => setTimeout(r, 300));
  // Right after a tick, the first panel gets a value, and the second one in
  // a later task 20 ms on (more than a frame of a 60 Hz display, less than
  // a tick): the frames that change either canvas change both.
  const round = (first, second) => page.evaluate(([first, second]) => new Promise((done) => {
    const panels = window.__panels;
    const copy = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
    const look = () => panels.map((p) => {
      const c = p.element.querySelector('canvas');
      copy.canvas.width = c.width; copy.canvas.height = c.height;
      copy.drawImage(c, 0, 0);
      return copy.getImageData(0, 0, c.width, c.height).data.join();
    });
    let before = null;
    const seen = [];
    const deadline = performance.now() + 3000;
    let secondSet = false;
    // Whether a tick ran between the two values: then the first was rightly
    // drawn alone (the page was held up for longer than a tick) and this
    // round shows nothing. A widget of the test's own, asked for with the
    // first value, is drawn in the first tick after it.
    let ticked = false;
    let void_ = false;
    const watch = () => {
      const now = look();
      const changed = now.map((v, i) => v !== before[i]);
      if (void_ || (changed.some(Boolean) && !secondSet)) { done(null); return; }
      if (changed.some(Boolean)) seen.push(changed);
      before = now;
      if (seen.length && (changed.every(Boolean) || seen.length >= 2) || performance.now() > deadline) { done(seen); return; }
      requestAnimationFrame(watch);
    };
    kit.tick.request({
      draw() {
        before = look();
        panels[first].meters[0].set(-6 - 10 * Math.random());
        kit.tick.request({ draw() { ticked = true; } });
        setTimeout(() => {
          void_ = ticked;
          panels[second].meters[0].set(-20 - 10 * Math.random());
          secondSet = true;
        }, 20);
        requestAnimationFrame(watch);
      },
    });
  }), [first, second]);
  for (const [first, second] of [[0, 1], [1, 0]]) {
    let seen = null;
    for (let attempt = 0; attempt < 5 && !seen; attempt++) seen = await round(first, second);
    assert.deepEqual(seen, [[true, true]], `panel ${first} first`);
  }
  await page.close();
  await site.stop();
});

test('every theme sets each colour the kit draws with, and a theme change reaches the meters', async ({ browser }) => {
  const css = (name) => readFileSync(path.join(staticDir, 'css', name), 'utf8');
  const used = new Set([...css('kit.css').matchAll(/var\(--([a-z0-9-]+)/g)].map((m) => m[1]));
  const drawn = readFileSync(path.join(staticDir, 'js', 'kit', 'meter.js'), 'utf8');
  for (const m of drawn.matchAll(/kit\.colour\("([a-z0-9-]+)"/g)) used.add(m[1]);
  used.delete('font-family');
  used.delete('icon');
  for (const theme of ['square_white', 'square_dark', 'round_white', 'round_dark']) {
    const defined = new Set([...css(theme + '.css').matchAll(/--([a-z0-9-]+)\s*:/g)].map((m) => m[1]));
    assert.deepEqual([...used].filter((v) => !defined.has(v)), [], theme);
  }
  const site = await startCardsSite({ config });
  const page = await open(browser, site);
  await page.evaluate((d) => cards.update(d), device('t'));
  await page.waitForSelector('.kit-meter-canvas');
  await new Promise((r) => setTimeout(r, 300));
  const corner = () => page.evaluate(() => {
    const c = document.querySelector('.kit-meter-canvas');
    const copy = document.createElement('canvas');
    copy.width = c.width; copy.height = c.height;
    const x = copy.getContext('2d');
    x.drawImage(c, 0, 0);
    return Array.from(x.getImageData(1, c.height - 1, 1, 1).data.slice(0, 3));
  });
  const dark = await corner();
  await page.evaluate(() => {
    document.querySelector('link[data-theme]').href = '/css/square_white.css';
  });
  await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--surface').trim() === '#ffffff');
  await page.evaluate(() => kit.themeChanged());
  await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
  assert.deepEqual([dark, await corner()], [[0x25, 0x28, 0x2d], [255, 255, 255]]);
  await page.close();
  await site.stop();
});

const only = process.argv[2];
const browser = await launchChromium();
let failed = 0;
try {
  for (const c of cases) {
    if (only && !c.name.includes(only)) continue;
    try {
      await c.body({ browser });
      console.log(`ok - ${c.name}`);
    } catch (error) {
      failed++;
      console.log(`not ok - ${c.name}\n${error.stack}`);
    }
  }
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
