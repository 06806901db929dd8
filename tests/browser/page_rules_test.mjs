// The page's document-free rules, run in node: theme migration, refresh
// rates, group lists, the visibility of cards, port proposals and ranges.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import test from 'node:test';

const require = createRequire(import.meta.url);
const R = require('../../manager/site/static/js/base.js');

test('stored theme names become one of the four themes', () => {
  for (const [stored, theme] of [
    ['norvex_dark_highcontrast', 'round_dark'], ['norvex_default', 'round_white'], ['norvex_white', 'round_white'],
    ['square_white', 'square_white'], ['square_dark', 'square_dark'], ['round_white', 'round_white'],
    ['round_dark', 'round_dark'], ['', 'round_dark'], [null, 'round_dark'], ['Square White', 'round_dark'],
    ['toString', 'round_dark'],
  ]) {
    assert.equal(R.migrateTheme(stored), theme, String(stored));
  }
});

test('themes are listed by display name, the default keeping its blank', () => {
  assert.deepEqual(R.THEMES.map((t) => t.name), ['Round Dark ', 'Round White', 'Square Dark', 'Square White']);
  assert.deepEqual(R.THEMES.map((t) => t.path), ['round_dark', 'round_white', 'square_dark', 'square_white']);
});

test('a refresh rate other than 20, 50 or 100 becomes 20', () => {
  for (const [value, rate] of [[20, 20], [50, 50], [100, 100], ['50', 50], [0, 20], [30, 20], [null, 20], ['x', 20]]) {
    assert.equal(R.refreshRate(value), rate, String(value));
  }
});

test('group lists: adding trims, drops duplicates and sorts by upper-case name', () => {
  assert.deepEqual(R.splitGroups(''), []);
  assert.deepEqual(R.splitGroups('b,a'), ['b', 'a']);
  assert.deepEqual(R.addGroup(['beta', 'Alpha'], '  gamma '), ['Alpha', 'beta', 'gamma']);
  assert.deepEqual(R.addGroup(['a', 'b'], 'b'), ['a', 'b']);
  assert.deepEqual(R.renameGroup(['a', 'b', 'c'], 'b', ' x '), ['a', 'x', 'c']);
  assert.deepEqual(R.renameGroup(['a', 'b'], 'b', 'a'), ['a']);
  assert.deepEqual(R.deleteGroup(['a', 'b'], 'a'), ['b']);
  assert.equal(R.deviceGroup({ Groups: 'x,y' }), 'x');
  assert.equal(R.deviceGroup({ Groups: '' }), '');
  assert.equal(R.keptSelection(['a'], 'b'), '');
  assert.equal(R.keptSelection([], 'b'), '');
  assert.equal(R.keptSelection(['a', 'b'], 'b'), 'b');
});

test('group names with an apostrophe, a double quote or a comma are refused', () => {
  for (const name of ["it's", 'say "x"', 'a,b', '', '   ']) assert.notEqual(R.groupNameError(name), null, name);
  for (const name of ['Studio 1', 'Ünïcode', '<b>x</b>']) assert.equal(R.groupNameError(name), null, name);
});

test('the visibility rule', () => {
  const base = { groups: ['A', 'B'], activeGroups: false, selectedGroup: '', activeSearch: false, filter: '' };
  const cases = [
    [{}, { name: 'x', group: 'B' }, true],
    [{ activeSearch: true, filter: 'AB' }, { name: 'xaby', group: '' }, true],
    [{ activeSearch: true, filter: 'AB' }, { name: 'a b', group: '' }, false],
    [{ activeSearch: false, filter: 'AB' }, { name: 'zz', group: '' }, true],
    [{ activeGroups: true, selectedGroup: 'A' }, { name: 'x', group: 'B' }, false],
    [{ activeGroups: true, selectedGroup: 'A' }, { name: 'x', group: 'A' }, true],
    [{ activeGroups: true, selectedGroup: '' }, { name: 'x', group: 'B' }, true],
    [{ activeGroups: true, selectedGroup: 'A', groups: [] }, { name: 'x', group: 'B' }, true],
    [{ activeGroups: true, selectedGroup: 'A', activeSearch: true, filter: 'Q' }, { name: 'x', group: 'A' }, false],
  ];
  for (const [state, card, shown] of cases) {
    assert.equal(R.cardVisible({ ...base, ...state }, card), shown, JSON.stringify([state, card]));
  }
});

test('the proposed port follows the list order', () => {
  assert.equal(R.proposedPort([41000, 41005], 41000), 41006);
  assert.equal(R.proposedPort([41005, 41000], 41000), 41007);
  assert.equal(R.proposedPort([], 41234), 41234);
});

test('the proposal stays inside the port range: after 65535 the first free port from the lowest', () => {
  const cases = [
    // proposal, device ports, base, port offered
    [41006, [41000, 41005], 41000, 41006],
    [65535, [65534], 41000, 65535],
    [65536, [41000, 65535], 41000, 41001],
    [65536, [65535], 41000, 41000],
    [65536, [30000, 30001, 65535], 41000, 30002],
    [65536, [65534, 65535], 65534, null],
    [65536, [65533, 65535], 65534, 65534],
    [null, [], 41000, null],
  ];
  for (const [proposal, ports, base, offered] of cases) {
    assert.equal(R.portInRange(proposal, ports, base), offered, JSON.stringify([proposal, ports, base]));
  }
  // The proposal rule and the range together, as the page uses them.
  assert.equal(R.portInRange(R.proposedPort([41000, 65535], 41000), [41000, 65535], 41000), 41001);
});

test('a device name of blanks only counts as empty; any other is kept', () => {
  for (const name of ['', ' ', '   ', '\t', null, undefined]) assert.equal(R.blankName(name), true, JSON.stringify(name));
  for (const name of ['a', ' a ', '0', '<b>']) assert.equal(R.blankName(name), false, JSON.stringify(name));
});

test('ports: whole numbers from 1 to 65535; a range must fit below 65536', () => {
  for (const [text, port] of [['41000', 41000], [' 8 ', 8], ['65535', 65535], ['0', null], ['-3', null],
    ['65536', null], ['4.5', null], ['', null], ['-', null], ['12a', null]]) {
    assert.equal(R.parsePort(text), port, text);
  }
  assert.equal(R.portRangeError(65534, 3),
    'Invalid Port Number<br>You have 3 instances.<br>The first port must be less than or equal to 65532');
  assert.equal(R.portRangeError(65532, 3), null);
  assert.notEqual(R.portRangeError(65533, 3), null);
});
