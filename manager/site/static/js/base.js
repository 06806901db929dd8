// The page's base: the rules that need no document (display settings,
// group lists, the visibility of cards, port proposals, port values and
// ranges). Loaded first by the page as a plain script (window.ArvixRules)
// and by node for its tests.
(function (root) {
  "use strict";

  // Themes by display name, sorted by display name; the default comes last
  // in the table only because of its name ("Round Dark " ends with a blank).
  const THEMES = [
    { name: "Square White", path: "square_white" },
    { name: "Square Dark", path: "square_dark" },
    { name: "Round White", path: "round_white" },
    { name: "Round Dark ", path: "round_dark" },
  ].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const DEFAULT_THEME = "round_dark";
  const OLD_THEMES = {
    norvex_dark_highcontrast: "round_dark",
    norvex_default: "round_white",
    norvex_white: "round_white",
  };

  // The theme's path name for a stored name, old names migrated.
  function migrateTheme(name) {
    if (Object.prototype.hasOwnProperty.call(OLD_THEMES, name)) return OLD_THEMES[name];
    return THEMES.some((t) => t.path === name) ? name : DEFAULT_THEME;
  }

  const REFRESH_RATES = [20, 50, 100];
  const DEFAULT_REFRESH_RATE = 20;

  function refreshRate(value) {
    const n = Number(value);
    return REFRESH_RATES.includes(n) ? n : DEFAULT_REFRESH_RATE;
  }

  // A group list text ("a,b") as names; an empty text is no group.
  function splitGroups(text) {
    if (!text) return [];
    return String(text).split(",");
  }

  // The one group a device belongs to: the first element of its list.
  function deviceGroup(device) {
    return splitGroups(device && device.Groups)[0] || "";
  }

  // Why a group name is refused, or null.
  function groupNameError(name) {
    const trimmed = String(name || "").trim();
    if (!trimmed) return "The group name is empty";
    if (/['",]/.test(trimmed)) return "A group name may not contain ', \" or ,";
    return null;
  }

  function byUpperName(a, b) {
    const x = a.toUpperCase();
    const y = b.toUpperCase();
    return x < y ? -1 : x > y ? 1 : 0;
  }

  // The list after adding a name: trimmed, appended, duplicates dropped,
  // sorted by upper-case name.
  function addGroup(groups, name) {
    const list = groups.concat([String(name).trim()]);
    return Array.from(new Set(list)).sort(byUpperName);
  }

  function renameGroup(groups, from, to) {
    const name = String(to).trim();
    return Array.from(new Set(groups.map((g) => (g === from ? name : g))));
  }

  function deleteGroup(groups, name) {
    return groups.filter((g) => g !== name);
  }

  // The selected group kept after a reload of the parameters: cleared when
  // it names a group that no longer exists.
  function keptSelection(groups, selected) {
    if (!selected) return "";
    return groups.includes(selected) ? selected : "";
  }

  // Whether a card is shown. `state`: {groups, activeGroups, selectedGroup,
  // activeSearch, filter (upper case)}; `card`: {name, group}.
  function cardVisible(state, card) {
    if (state.activeGroups && state.groups.length > 0) {
      if (state.selectedGroup && state.selectedGroup !== card.group) return false;
    }
    if (state.activeSearch && state.filter) {
      return String(card.name).toUpperCase().includes(state.filter);
    }
    return true;
  }

  // The port proposed for the next device after a list of ports, in list
  // order; `previous` when the list is empty.
  function proposedPort(ports, previous) {
    if (!ports.length) return previous;
    let current = null;
    for (const port of ports) {
      if (current === null || current <= port) current = port;
      current += 1;
    }
    return current;
  }

  const MAX_PORT = 65535;

  // The port offered to a new device: `proposal` while it is a real port,
  // else the first port from the lowest of `base` and the devices' ports up
  // to 65535 that no device uses; null when every one of them is taken.
  function portInRange(proposal, ports, base) {
    if (proposal === null || proposal <= MAX_PORT) return proposal;
    const used = new Set(ports);
    const low = Math.max(1, Math.min(base, ...ports));
    for (let port = low; port <= MAX_PORT; port += 1) if (!used.has(port)) return port;
    return null;
  }

  // A device name that shows nothing on its card: empty or only blanks.
  function blankName(name) {
    return String(name === undefined || name === null ? "" : name).trim() === "";
  }

  // The port of a field's text, or null when it is not a usable port (not a
  // whole number, or below 1: a device needs a real port).
  function parsePort(text) {
    const value = String(text).trim();
    if (!/^-?[0-9]+$/.test(value)) return null;
    const n = Number(value);
    return n >= 1 && n <= MAX_PORT ? n : null;
  }

  // Why a first port does not fit `count` devices, or null.
  function portRangeError(first, count) {
    if (first + count > MAX_PORT) {
      return "Invalid Port Number<br>You have " + count + " instances." +
        "<br>The first port must be less than or equal to " + (MAX_PORT - count);
    }
    return null;
  }

  const api = {
    THEMES, DEFAULT_THEME, migrateTheme, REFRESH_RATES, DEFAULT_REFRESH_RATE, refreshRate,
    splitGroups, deviceGroup, groupNameError, addGroup, renameGroup, deleteGroup, keptSelection,
    cardVisible, proposedPort, MAX_PORT, portInRange, blankName, parsePort, portRangeError,
  };
  if (typeof module === "object" && module.exports) module.exports = api;
  else root.ArvixRules = api;
})(typeof window !== "undefined" ? window : globalThis);
