// The manager's page in Chromium against the real programs: arvix-manager in
// bridge mode, arvix-service making and removing devices, the driver host,
// all in a temporary system root. Every wait has a deadline.
//   node page_test.mjs <folder of the built programs>
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, missingBrowser } from './bridge_host.mjs';
import { ManagerSystem } from './manager_system.mjs';

const bin = process.argv[2];
if (!bin) {
  console.error('usage: node page_test.mjs BIN_DIR');
  process.exit(2);
}
const missing = missingBrowser();
if (missing) {
  console.log(`SKIP: ${missing}`);
  process.exit(77);
}

const STEP_MS = 15000;
const cases = [];
// Each case gets a system of its own, closed after it.
const test = (name, body) => cases.push({ name, body });

// ---- page helpers ----
async function openPage(browser, address, context) {
  const page = await (context || browser).newPage();
  page.setDefaultTimeout(STEP_MS);
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  // Everything the page loads is in the manager's site (its icon included).
  page.on('console', (m) => { if (m.type() === 'error' && /Failed to load resource/.test(m.text())) page.errors.push(m.text()); });
  await page.goto(address);
  await page.waitForFunction(() => document.body.dataset.started === 'true', null, { timeout: STEP_MS });
  return page;
}
const dialog = (page, title) => page.getByRole('dialog', { name: title, exact: true });
const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const cardTitles = (page) => page.locator('#devices .card:not([hidden]) .card-title').allTextContents();
const card = (page, name) => page.locator('#devices .card').filter({ has: page.locator('.card-title', { hasText: name }) });

// The open message or question: its text (lines joined with "\n").
async function message(page) {
  const box = page.getByRole('alertdialog');
  await box.waitFor();
  return box.locator('.kit-message').innerText();
}
async function answer(page, label) {
  await button(page.getByRole('alertdialog'), label).click();
  await page.getByRole('alertdialog').waitFor({ state: 'detached' });
}
// Turns a filter switch on or off as a user does: a click on its label.
async function setSwitch(page, name, on) {
  const input = page.getByRole('switch', { name, exact: true });
  if ((await input.isChecked()) !== on) {
    await page.locator('label.kit-switch').filter({ has: input }).click();
  }
  assert.equal(await input.isChecked(), on);
}
async function expectTitles(page, titles) {
  const want = JSON.stringify([...titles].sort());
  const end = Date.now() + STEP_MS;
  let got = null;
  while (Date.now() < end) {
    got = JSON.stringify((await cardTitles(page)).sort());
    if (got === want) return;
    await page.waitForTimeout(50);
  }
  assert.equal(got, want);
}
async function until(what, check) {
  const end = Date.now() + STEP_MS;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
// The port the Add dialog proposes (the dialog is closed again).
async function proposedPort(page) {
  await button(page, 'Add New Device').click();
  const add = dialog(page, 'Add New Instance');
  const port = await add.getByLabel('HTTP Port', { exact: true }).inputValue();
  const readOnly = await add.getByLabel('HTTP Port', { exact: true }).evaluate((n) => n.readOnly);
  await button(add, 'Cancel').click();
  await add.waitFor({ state: 'detached' });
  return { port: Number(port), readOnly };
}

// ---- cases ----
test('no devices: add one through the dialog; it is in the driver list and shown as a card', async ({ browser, system }) => {
  const page = await openPage(browser, await system.startManager());
  assert.equal(await button(page, 'Remove Device').isHidden(), true);
  assert.deepEqual(await cardTitles(page), []);
  assert.equal(await page.locator('#service-status').textContent(), 'Service Stopped');
  // The search field takes the theme's colours (no white box on a dark page).
  assert.deepEqual(await page.evaluate(() => {
    const style = (n) => getComputedStyle(n);
    const field = document.getElementById('search-text');
    return [style(field).backgroundColor === style(document.body).backgroundColor, style(field).color === style(document.body).color];
  }), [true, true]);
  const base = await page.evaluate(() => PortBase);
  assert.deepEqual(await proposedPort(page), { port: base, readOnly: false });

  await button(page, 'Add New Device').click();
  const add = dialog(page, 'Add New Instance');
  const name = add.getByLabel('Name', { exact: true });
  assert.equal(await name.inputValue(), 'My Radio Name');
  // The port field undoes what breaks the port rule.
  const port = add.getByLabel('HTTP Port', { exact: true });
  await port.fill('');
  await port.pressSequentially('41x2');
  assert.equal(await port.inputValue(), '412');
  await port.fill('99999');
  assert.notEqual(await port.inputValue(), '99999');
  // An empty name, or one of blanks only (a card without a title), is refused with the message.
  await port.fill('41020');
  for (const blank of ['', '   ']) {
    await name.fill(blank);
    await button(add, 'OK').click();
    assert.equal(await message(page), 'Missing or invalid paramaters', JSON.stringify(blank));
    await answer(page, 'OK');
  }
  assert.equal(system.deviceKeys().length, 0);
  // A new group made in the dialog joins the group list once the device is added.
  await name.fill('Studio New');
  await button(add.getByRole('listbox', { name: 'Groups' }).locator('..'), 'Add').click();
  await add.getByRole('textbox', { name: 'Name' }).last().fill('Morning');
  await add.getByRole('textbox', { name: 'Name' }).last().press('Enter');
  await button(add, 'OK').click();
  await add.waitFor({ state: 'detached', timeout: 60000 });
  await expectTitles(page, ['Studio New']);
  const keys = system.deviceKeys();
  assert.equal(keys.length, 1);
  assert.equal(system.deviceValue(keys[0], 'Name'), 'Studio New');
  assert.equal(system.deviceValue(keys[0], 'HttpPort'), '0x' + (41020).toString(16));
  assert.equal(system.deviceValue(keys[0], 'Groups'), 'Morning');
  await until('the group in the global parameters', () => system.globalValue('Groups') === 'Morning');
  assert.equal(await button(page, 'Remove Device').isVisible(), true);
  // The next proposal follows the new device, and the field is read-only now.
  assert.deepEqual(await proposedPort(page), { port: 41021, readOnly: true });
  // A second device of the same name is refused by the store; the page says so.
  await button(page, 'Add New Device').click();
  await dialog(page, 'Add New Instance').getByLabel('Name', { exact: true }).fill('Studio New');
  await button(dialog(page, 'Add New Instance'), 'OK').click();
  assert.match(await message(page), /^Failed to add Instance\n./);
  await answer(page, 'OK');
  await button(dialog(page, 'Add New Instance'), 'Cancel').click();
  assert.equal(system.deviceKeys().length, 1);
  // A long group name wraps inside the filter bar; the page keeps the window's width.
  const filter = page.getByRole('listbox', { name: 'Group filter' });
  await button(filter.locator('..'), 'Add').click();
  await filter.locator('..').getByRole('textbox').fill('G'.repeat(150));
  await filter.locator('..').getByRole('textbox').press('Enter');
  await filter.getByRole('option', { name: 'G'.repeat(150) }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true);
  assert.deepEqual(page.errors, []);
});

test('two devices: port proposals follow the list order; removal mode; device setup: rename, and following its device', async ({ browser, system }) => {
  const first = system.addDevice({ name: 'First', port: 41005 });
  const second = system.addDevice({ name: 'Second', port: 41000 });
  const page = await openPage(browser, await system.startManager());
  await expectTitles(page, ['First', 'Second']);
  assert.equal((await proposedPort(page)).port, 41007);
  // The manager follows the registry: listed as 41000 then 41005.
  system.setValue(first, 'HttpPort', 'REG_DWORD', 41000);
  system.setValue(second, 'HttpPort', 'REG_DWORD', 41005);
  await until('the new ports on the page', () => page.evaluate(() =>
    window.ArvixPage.devices.map((d) => d.HttpPort).join() === '41000,41005'));
  assert.equal((await proposedPort(page)).port, 41006);

  // Setup Instance: Apply is enabled once something changed; the name is applied.
  await card(page, 'Second').getByRole('button', { name: 'Device Settings' }).click();
  const setup = dialog(page, 'Setup Instance');
  assert.equal(await setup.getByLabel('HTTP Port', { exact: true }).evaluate((n) => n.readOnly), true);
  assert.equal(await button(setup, 'Apply').isDisabled(), true);
  await setup.getByLabel('Name', { exact: true }).fill('Second Renamed');
  assert.equal(await button(setup, 'Apply').isEnabled(), true);
  // Close with the change unapplied asks; Cancel keeps the dialog.
  await button(setup, 'Close').click();
  assert.equal(await message(page), 'Changes have not been applied.\nDo you want to apply them now?');
  await answer(page, 'Cancel');
  // A name of blanks only is refused as an empty one.
  await setup.getByLabel('Name', { exact: true }).fill('  ');
  await button(setup, 'Apply').click();
  assert.equal(await message(page), 'Missing or invalid paramaters');
  await answer(page, 'OK');
  assert.equal(system.deviceValue(second, 'Name'), 'Second');
  await setup.getByLabel('Name', { exact: true }).fill('Second Renamed');
  await button(setup, 'Apply').click();
  await until('the new name in the registry', () => system.deviceValue(second, 'Name') === 'Second Renamed');
  await expectTitles(page, ['First', 'Second Renamed']);
  await until('Apply disabled again', () => button(setup, 'Apply').isDisabled());
  // The Rights tab: the password button reads "Set" while none is stored.
  await setup.getByRole('tab', { name: 'Rights' }).click();
  assert.equal(await setup.locator('#instance-password').textContent(), 'Set');
  await button(setup, 'Close').click();
  await setup.waitFor({ state: 'detached' });

  // Removal mode: a click selects, on the footer icons too, which then do
  // nothing else; Cancel leaves it without removing.
  await page.evaluate(() => {
    window.__opened = [];
    window.go_openDevice = (port) => { window.__opened.push(port); return Promise.resolve(null); };
  });
  await button(page, 'Remove Device').click();
  assert.equal(await button(page, 'Remove Selected').isDisabled(), true);
  assert.equal(await button(page, 'Setup').isDisabled(), true);
  const selected = (name) => card(page, name).evaluate((n) => n.classList.contains('selected'));
  const icons = [
    ['Device Settings', (n) => n.getByRole('button', { name: 'Device Settings' })],
    ['Device GUI', (n) => n.getByRole('button', { name: 'Device GUI' })],
    ['group icon', (n) => n.locator('.kit-icon-group')],
    ['card', (n) => n],
  ];
  for (const [what, target] of icons) {
    const before = await selected('Second Renamed');
    await target(card(page, 'Second Renamed')).click();
    assert.equal(await selected('Second Renamed'), !before, what);
  }
  assert.equal(await dialog(page, 'Setup Instance').count(), 0);
  assert.deepEqual(await page.evaluate(() => window.__opened), []);
  assert.equal(await selected('Second Renamed'), false);
  await card(page, 'First').click();
  assert.equal(await button(page, 'Remove Selected').isEnabled(), true);
  await button(page, 'Cancel').click();
  assert.equal(await button(page, 'Remove Selected').isHidden(), true);
  assert.equal(await button(page, 'Setup').isEnabled(), true);
  // Again, and this time remove.
  await button(page, 'Remove Device').click();
  await card(page, 'First').click();
  await button(page, 'Remove Selected').click();
  assert.equal(await message(page), 'Do you really want to delete all selected devices?');
  await answer(page, 'OK');
  await expectTitles(page, ['Second Renamed']);
  await until('one device in the driver list', () => system.deviceKeys().length === 1);
  assert.deepEqual(system.deviceKeys(), [second]);
  assert.equal(await button(page, 'Remove Device').isVisible(), true);

  // A device setup dialog follows its device: a port changed elsewhere
  // shows up, and the dialog closes when the device goes away.
  await card(page, 'Second Renamed').getByRole('button', { name: 'Device Settings' }).click();
  const open = dialog(page, 'Setup Instance');
  await open.getByLabel('Name', { exact: true }).fill('Edited');
  system.setValue(second, 'HttpPort', 'REG_DWORD', 41050);
  await until('the new port in the dialog', async () =>
    (await open.getByLabel('HTTP Port', { exact: true }).inputValue()) === '41050');
  // The edit in progress stays, still waiting to be applied.
  assert.equal(await open.getByLabel('Name', { exact: true }).inputValue(), 'Edited');
  assert.equal(await button(open, 'Apply').isEnabled(), true);
  // The password dialog opened from it goes with it.
  await open.getByRole('tab', { name: 'Rights' }).click();
  await open.locator('#instance-password').click();
  const password = dialog(page, 'Second Renamed administrator - Set Password');
  await password.waitFor();
  system.run('arvix-service', ['-r', second]);
  await open.waitFor({ state: 'detached' });
  await password.waitFor({ state: 'detached' });
  await expectTitles(page, []);
  assert.equal(await button(page, 'Remove Device').isHidden(), true);
  assert.deepEqual(page.errors, []);
});

test('a device on the last port: the proposal stays inside the port range', async ({ browser, system }) => {
  system.addDevice({ name: 'Low', port: 41000 });
  system.addDevice({ name: 'Top', port: 65535 });
  const page = await openPage(browser, await system.startManager());
  await expectTitles(page, ['Low', 'Top']);
  // After 65535 the next free port from the first one is proposed.
  assert.deepEqual(await proposedPort(page), { port: 41001, readOnly: true });
  await button(page, 'Add New Device').click();
  const add = dialog(page, 'Add New Instance');
  await add.getByLabel('Name', { exact: true }).fill('Third');
  await button(add, 'OK').click();
  await add.waitFor({ state: 'detached', timeout: 60000 });
  await expectTitles(page, ['Low', 'Top', 'Third']);
  const third = system.deviceKeys().find((k) => system.deviceValue(k, 'Name') === 'Third');
  assert.equal(system.deviceValue(third, 'HttpPort'), '0x' + (41001).toString(16));
  assert.equal((await proposedPort(page)).port, 41002);
  // With no free port left the Add dialog is not offered; the page says why.
  await page.evaluate(() => { window.ArvixPage.current_httpport = null; });
  await button(page, 'Add New Device').click();
  assert.match(await message(page), /^No free HTTP port is left for a new device/);
  await answer(page, 'OK');
  assert.equal(await dialog(page, 'Add New Instance').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('three devices: port range, groups, filters, hidden cards, names as text, display settings kept', async ({ browser, system }) => {
  const html = '<img src=x onerror="window.__ran=1"><b>Bold</b>';
  const keys = [
    system.addDevice({ name: 'Alpha', port: 41000, groups: 'Red' }),
    system.addDevice({ name: html, port: 41001, groups: 'Blue' }),
    system.addDevice({ name: 'Gamma ab', port: 41002 }),
  ];
  system.addDevice({ name: '', port: 41003 });  // no name: no card
  const address = await system.startManager();
  const page = await openPage(browser, address);
  await expectTitles(page, ['Alpha', html, 'Gamma ab']);
  assert.deepEqual(await cardTitles(page), ['Alpha', html, 'Gamma ab']);  // in list order
  assert.equal(await page.locator('#devices img, #devices b').count(), 0);
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  assert.equal(await card(page, 'Alpha').locator('.kit-icon-group').getAttribute('aria-label'), 'Groups: Red');
  assert.equal(await card(page, 'Gamma').locator('.kit-icon-group').getAttribute('aria-label'), 'Not in a group');

  // Port range: 65534 for three devices is refused naming 65532; 42000 is applied in list order.
  await button(page, 'Setup').click();
  const setup = dialog(page, 'Setup');
  await setup.getByRole('tab', { name: 'Tools' }).click();
  await button(setup, 'Change').click();
  const range = dialog(page, 'HTTP Port');
  const first = range.locator('#port-range-first');
  assert.equal(await first.inputValue(), '41004');
  await first.fill('65534');
  await button(range, 'OK').click();
  assert.equal(await message(page),
    'Invalid Port Number\nYou have 3 instances.\nThe first port must be less than or equal to 65532');
  await answer(page, 'OK');
  await first.fill('42000');
  await button(range, 'OK').click();
  await range.waitFor({ state: 'detached' });
  await until('the new ports', () =>
    keys.map((k) => system.deviceValue(k, 'HttpPort')).join() === ['0xa410', '0xa411', '0xa412'].join());
  await button(setup, 'Close').click();
  await setup.waitFor({ state: 'detached' });

  // Search filter: "ab" keeps only names holding "AB" in upper case.
  const search = page.getByRole('searchbox', { name: 'Search text' });
  await search.fill('ab');
  await expectTitles(page, ['Alpha', html, 'Gamma ab']);  // the filter is off
  await setSwitch(page, 'Search', true);
  await expectTitles(page, ['Gamma ab']);
  await setSwitch(page, 'Search', false);
  await expectTitles(page, ['Alpha', html, 'Gamma ab']);

  // Group filter: add a group from the filter picker, select Red, turn the filter on.
  const filter = page.getByRole('listbox', { name: 'Group filter' });
  await until('the groups in the filter', async () => (await filter.getByRole('option').count()) === 0);
  for (const name of ['Red', 'Blue']) {
    await button(filter.locator('..'), 'Add').click();
    await filter.locator('..').getByRole('textbox').fill(` ${name} `);
    await filter.locator('..').getByRole('textbox').press('Enter');
  }
  await until('the saved groups', () => system.globalValue('Groups') === 'Blue,Red');
  // A name with a comma, or of blanks only, is refused.
  for (const refused of ['a,b', '   ']) {
    await button(filter.locator('..'), 'Add').click();
    await filter.locator('..').getByRole('textbox').fill(refused);
    await filter.locator('..').getByRole('textbox').press('Enter');
    assert.notEqual(await filter.locator('..').locator('.kit-picker-error').textContent(), '', JSON.stringify(refused));
    await filter.locator('..').getByRole('textbox').press('Escape');
  }
  assert.equal(system.globalValue('Groups'), 'Blue,Red');

  await filter.getByRole('option', { name: 'Red', exact: true }).click();
  await setSwitch(page, 'Groups', true);
  await expectTitles(page, ['Alpha']);
  // The filters are kept in the user parameters: a reload shows the same.
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.started === 'true', null, { timeout: STEP_MS });
  await expectTitles(page, ['Alpha']);
  assert.equal(await page.getByRole('switch', { name: 'Groups' }).isChecked(), true);
  assert.equal(await page.getByRole('searchbox', { name: 'Search text' }).inputValue(), 'ab');

  // Renaming Red follows the selection and the devices of the group.
  await filter.focus();
  await filter.press('ArrowDown');  // Blue, Red: the second is Red
  await button(filter.locator('..'), 'Rename').click();
  await filter.locator('..').getByRole('textbox').fill('Crimson');
  await filter.locator('..').getByRole('textbox').press('Enter');
  await until('the renamed group on the device', () => system.deviceValue(keys[0], 'Groups') === 'Crimson');
  await until('the renamed group saved', () => system.globalValue('Groups') === 'Blue,Crimson');
  await expectTitles(page, ['Alpha']);
  // Deleting the selected group asks, clears the selection and the devices' group.
  await button(filter.locator('..'), 'Delete').click();
  assert.equal(await message(page), 'Do you really want to delete this group?');
  await answer(page, 'OK');
  await until('the group gone from the device', () => system.deviceValue(keys[0], 'Groups') === '');
  await until('the group gone from the list', () => system.globalValue('Groups') === 'Blue');
  await expectTitles(page, ['Alpha', html, 'Gamma ab']);
  assert.equal(await filter.getByRole('option', { selected: true }).count(), 0);

  // Display settings: theme and refresh rate survive a reload.
  await button(page, 'Setup').click();
  const display = dialog(page, 'Setup');
  const themes = await display.locator('#setup-theme option').allTextContents();
  assert.deepEqual(themes, ['Round Dark ', 'Round White', 'Square Dark', 'Square White']);
  await display.locator('#setup-theme').selectOption('square_white');
  await display.locator('#setup-refresh-rate').selectOption('100');
  await button(display, 'Close').click();
  await until('the cards drawn again', async () => (await page.locator('#devices .card').count()) === 3);
  const sheet = () => page.evaluate(() =>
    Array.from(document.querySelectorAll('link[data-theme]')).filter((l) => !l.disabled).map((l) => l.dataset.theme));
  assert.deepEqual(await sheet(), ['square_white']);
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.started === 'true', null, { timeout: STEP_MS });
  assert.deepEqual(await sheet(), ['square_white']);
  assert.equal(await page.evaluate(() => localStorage.getItem('refreshrate')), '100');
  // A new manager start (a new port: a new origin with empty storage)
  // hands the page the theme it was told.
  await system.stopManager();
  const again = await openPage(browser, await system.startManager());
  assert.equal(await again.evaluate(() => localStorage.getItem('theme')), 'square_white');
  assert.deepEqual(await again.evaluate(() =>
    Array.from(document.querySelectorAll('link[data-theme]')).filter((l) => !l.disabled).map((l) => l.dataset.theme)),
  ['square_white']);
  assert.deepEqual(page.errors, []);
  assert.deepEqual(again.errors, []);
});

test('an old theme name from the manager is migrated; a theme change in another page reloads this one', async ({ browser, system }) => {
  // The manager's settings as an older version left them.
  const config = path.join(system.env.XDG_CONFIG_HOME, 'NORVEX', 'Arvix VDM');
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, 'Arvix VDM.json'), JSON.stringify({ parameters: { Theme: 'norvex_default', RefreshRate: 33 } }));
  const address = await system.startManager();
  const context = await browser.newContext();
  const one = await openPage(browser, address, context);
  const two = await context.newPage();
  two.setDefaultTimeout(STEP_MS);
  await two.goto(address);
  await two.waitForFunction(() => document.body.dataset.started === 'true', null, { timeout: STEP_MS });
  const settings = () => one.evaluate(() => [localStorage.getItem('theme'), localStorage.getItem('refreshrate'),
    Array.from(document.querySelectorAll('link[data-theme]')).filter((l) => !l.disabled).map((l) => l.dataset.theme).join()]);
  assert.deepEqual(await settings(), ['round_white', '20', 'round_white']);
  // A refresh rate the manager refuses is not taken: the choice shows the rate in use again.
  await one.evaluate(() => { window.go_setRefreshRate = () => Promise.reject('refused'); });
  await button(one, 'Setup').click();
  const rate = dialog(one, 'Setup').locator('#setup-refresh-rate');
  await rate.selectOption('50');
  await until('the rate in use shown again', async () => (await rate.inputValue()) === '20');
  assert.deepEqual([await one.evaluate(() => window.cards.refreshRate), (await settings())[1]], [20, '20']);
  await button(dialog(one, 'Setup'), 'Close').click();
  await one.evaluate(() => { window.__marker = 1; });
  await button(two, 'Setup').click();
  await dialog(two, 'Setup').locator('#setup-theme').selectOption('square_dark');
  await one.waitForFunction(() => window.__marker === undefined && document.body.dataset.started === 'true',
    null, { timeout: STEP_MS });
  assert.deepEqual(await settings(), ['square_dark', '20', 'square_dark']);
  await context.close();
});

test('the non-elevated page asks for administrator rights', async ({ browser, system }) => {
  if (process.getuid() !== 0) {
    console.log('  (not run: dropping privileges needs a test run as root)');
    return;
  }
  system.addDevice({ name: 'Only', port: 41000 });
  // A first run as administrator makes the global parameters, as an
  // installation does; the page under test is the ordinary user's.
  await system.startManager();
  await system.stopManager();
  const nobody = 65534;
  system.shareWith(nobody, nobody);
  const page = await openPage(browser, await system.startManager({ uid: nobody, gid: nobody }));
  assert.equal(await page.evaluate(() => document.body.dataset.elevated), 'false');
  await expectTitles(page, ['Only']);
  await page.evaluate(() => {
    window.__asked = 0;
    window.go_StartAsAdmin = () => { window.__asked += 1; return Promise.resolve(null); };
  });
  const ask = async (click, action, reply) => {
    await click();
    assert.equal(await message(page), `You need Administrator rights ${action}.\nDo you want to start as Administrator?`);
    await answer(page, reply);
  };
  await ask(() => button(page, 'Add New Device').click(), 'to add a new device', 'Cancel');
  await ask(() => button(page, 'Remove Device').click(), 'to remove a device', 'OK');
  assert.equal(await page.evaluate(() => window.__asked), 1);
  await ask(() => card(page, 'Only').getByRole('button', { name: 'Device Settings' }).click(), 'to access device Setup', 'Cancel');
  await button(page, 'Setup').click();
  const setup = dialog(page, 'Setup');
  assert.equal(await setup.locator('#setup-theme').isVisible(), true);
  // The tab is shown as disabled (aria-disabled), yet a click reaches it.
  await ask(() => setup.getByRole('tab', { name: 'Tools' }).click({ force: true }), 'to access Setup', 'OK');
  assert.equal(await page.evaluate(() => window.__asked), 2);
  assert.deepEqual(await setup.getByRole('button').allTextContents().then((l) => l.filter((t) => t === 'Close')), ['Close']);
  assert.equal(await button(setup, 'Apply').count(), 0);
  // The filter picker cannot add groups here.
  assert.equal(await button(page.getByRole('listbox', { name: 'Group filter' }).locator('..'), 'Add').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('messages from the manager, passwords, About, Log and the service indicator', async ({ browser, system }) => {
  const key = system.addDevice({ name: 'Solo', port: 41000 });
  // Installed before the manager starts, which follows it from its start.
  system.run('arvix-service', ['-I']);
  const page = await openPage(browser, await system.startManager());
  await expectTitles(page, ['Solo']);

  // document.Error: a message box unless the text is empty; markup other than <br> stays text.
  await page.evaluate(() => document.Error(''));
  assert.equal(await page.getByRole('alertdialog').count(), 0);
  await page.evaluate(() => document.Error('First line<br><b>second</b>'));
  assert.equal(await message(page), 'First line\n<b>second</b>');
  await answer(page, 'OK');

  // The global administrator password: different entries are refused; equal ones are stored.
  await button(page, 'Setup').click();
  const setup = dialog(page, 'Setup');
  await setup.getByRole('tab', { name: 'Rights' }).click();
  assert.equal(await setup.locator('#setup-password').textContent(), 'Set');
  await setup.locator('#setup-password').click();
  const global = dialog(page, 'Administrator - Set Password');
  await global.getByLabel('Enter Password *', { exact: true }).fill('secret-1');
  await global.getByLabel('Re-enter Password *', { exact: true }).fill('secret-2');
  assert.equal(await global.getByText('* Leave blank to remove the password').count(), 1);
  await button(global, 'OK').click();
  assert.equal(await message(page), 'The password is invalid!');
  await answer(page, 'OK');
  await global.getByLabel('Re-enter Password *', { exact: true }).fill('secret-1');
  await button(global, 'OK').click();
  await global.waitFor({ state: 'detached' });
  await until('a stored global password', () => (system.globalValue('AdminPassword') || '') !== '');
  assert.equal((system.globalValue('AdminPassword') || '').includes('secret-1'), false);
  // The manager tells the page to reload its parameters: the button follows.
  await until('"Change" on the button', async () => (await setup.locator('#setup-password').textContent()) === 'Change');
  await button(setup, 'Close').click();

  // A device's password, from its setup dialog.
  await card(page, 'Solo').getByRole('button', { name: 'Device Settings' }).click();
  const instance = dialog(page, 'Setup Instance');
  await instance.getByRole('tab', { name: 'Rights' }).click();
  await instance.locator('#instance-password').click();
  const own = dialog(page, 'Solo administrator - Set Password');
  await own.getByLabel('Enter Password *', { exact: true }).fill('device-pw');
  await own.getByLabel('Re-enter Password *', { exact: true }).fill('device-pw');
  // A double click on OK stores the password once.
  await page.evaluate(() => {
    const real = window.go_updateDevice;
    window.__updates = 0;
    window.go_updateDevice = (...args) => { window.__updates += 1; return real(...args); };
  });
  await button(own, 'OK').dblclick();
  await own.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => window.__updates), 1);
  await until('a stored device password', () => (system.deviceValue(key, 'AdminPassword') || '') !== '');
  await until('"Change" on the device button',
    async () => (await instance.locator('#instance-password').textContent()) === 'Change');
  // Applying a rename keeps the stored password.
  const stored = system.deviceValue(key, 'AdminPassword');
  await instance.getByRole('tab', { name: 'Configuration' }).click();
  await instance.getByLabel('Name', { exact: true }).fill('Solo 2');
  await button(instance, 'Close').click();
  assert.equal(await message(page), 'Changes have not been applied.\nDo you want to apply them now?');
  await answer(page, 'Yes');
  await instance.waitFor({ state: 'detached' });
  await until('the applied name', () => system.deviceValue(key, 'Name') === 'Solo 2');
  assert.equal(system.deviceValue(key, 'AdminPassword'), stored);

  // Keyboard: a header button opens its dialog, Escape closes it and the
  // focus goes back to the button.
  await button(page, 'About').focus();
  await page.keyboard.press('Enter');
  await dialog(page, 'About').waitFor();
  await page.keyboard.press('Escape');
  await dialog(page, 'About').waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'about');

  // About: the version and the processing libraries.
  await button(page, 'About').click();
  const about = dialog(page, 'About');
  const version = await page.evaluate(() => Version);
  assert.equal(await about.locator('.about > .about-version').textContent(), 'version ' + version);
  assert.ok((await about.locator('.about-processes li').count()) >= 1);
  await button(about, 'OK').click();

  // Log asks the manager for its event viewer.
  await page.evaluate(() => {
    window.__viewer = 0;
    window.go_openEventViewer = () => { window.__viewer += 1; return Promise.resolve(null); };
  });
  await button(page, 'Log').click();
  await until('the event viewer asked for', async () => (await page.evaluate(() => window.__viewer)) === 1);

  // A bridge connection opened again after a drop: the page reads what it
  // may have missed (the manager's reload requests went with the drop).
  await page.evaluate(() => {
    window.__reads = [];
    for (const name of ['go_getServiceRunning', 'go_getAllParameters', 'go_getAllDevices']) {
      const real = window[name];
      window[name] = (...args) => { window.__reads.push(name); return real(...args); };
    }
    window.dispatchEvent(new Event('arvix-bridge-reconnected'));
  });
  await until('the page read again', async () => (await page.evaluate(() => window.__reads.slice().sort().join())) ===
    'go_getAllDevices,go_getAllParameters,go_getServiceRunning');

  // The service indicator follows the service; the card's live link reaches the device.
  system.run('arvix-service', ['-S']);
  await until('"Service Running"', async () => (await page.locator('#service-status').textContent()) === 'Service Running');
  // (Once linked, the card's title shows the device's processor name.)
  const linked = page.locator(`#devices .card[data-key="${key}"]`);
  await linked.locator('.card-body').waitFor({ timeout: 30000 });
  assert.ok((await linked.getByRole('meter').count()) >= 2);
  system.run('arvix-service', ['-K']);
  await until('"Service Stopped"', async () => (await page.locator('#service-status').textContent()) === 'Service Stopped');
  assert.deepEqual(page.errors, []);
});

// ---- runner ----
const browser = await launchChromium();
let failed = 0;
const only = process.env.PAGE_TEST_ONLY;
for (const c of cases) {
  if (only && !c.name.includes(only)) continue;
  const started = Date.now();
  const system = new ManagerSystem(bin);
  try {
    await c.body({ browser, system });
    console.log(`ok - ${c.name} (${Date.now() - started} ms)`);
  } catch (error) {
    failed += 1;
    console.log(`not ok - ${c.name}\n${error.stack || error}`);
  } finally {
    await system.close();
  }
}
await browser.close();
process.exit(failed ? 1 : 0);
