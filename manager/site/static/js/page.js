// The page logic: its state, the calls to the manager's bound functions,
// the reloads the manager asks for and the visibility of the cards.
// Runs on the page's only thread; everything the manager answers arrives
// as promise results. Dialogs live in page_dialogs.js, filters and groups in
// page_filters.js, display settings in page_display.js.
(function () {
  "use strict";
  const R = window.ArvixRules;
  const cards = window.cards;

  const page = {
    elevated: document.body.dataset.elevated === "true",
    parameters: null,         // last WebParameters
    userparameters: null,     // last UserParameters; null until the first read
    aDeviceGroups: [],        // [{Id, Name}]
    SelectedGroup: "",
    CurrentFilter: "",
    current_httpport: typeof PortBase === "number" ? PortBase : 0,
    devices: [],              // last device list, in list order
    removalMode: false,
    ready: false,             // the cards and the filter bar exist
    hooks: { parametersLoaded: [], devicesLoaded: [] },
  };
  window.ArvixPage = page;

  // Calls a bound function; a rejection is written to the page's own
  // console with the function's name and goes on to the caller.
  page.call = function (name, ...args) {
    const fn = window[name];
    if (typeof fn !== "function") {
      const error = name + " is not available";
      console.error(name, error);
      return Promise.reject(error);
    }
    return Promise.resolve()
      .then(() => fn(...args))
      .catch((error) => {
        console.error(name, error);
        throw error;
      });
  };

  page.errorText = function (error) {
    if (error === null || error === undefined) return "";
    if (typeof error === "string") return error;
    if (error instanceof Error) return error.message;
    if (typeof error.message === "string") return error.message;
    return JSON.stringify(error);
  };

  page.groupNames = () => page.aDeviceGroups.map((g) => g.Name);

  // Saves the user parameters (filters, selected group, search text).
  page.saveUserParameters = function () {
    if (!page.userparameters) return Promise.resolve();
    return page.call("go_setUserAllParameters", Object.assign({}, page.userparameters)).catch(() => {});
  };

  // Saves the group list into the global parameters.
  page.saveGroups = function (names) {
    page.aDeviceGroups = names.map((n) => ({ Id: n, Name: n }));
    const copy = Object.assign({}, page.parameters || {}, { Groups: names.join(",") });
    page.parameters = copy;
    return page.call("go_setAllParameters", copy);
  };

  // Appends a group when it is new (adding a device, applying its setup).
  page.ensureGroup = function (name) {
    if (!name || page.groupNames().includes(name)) return Promise.resolve();
    return page.saveGroups(R.addGroup(page.groupNames(), name)).catch(() => {});
  };

  // The visibility rule.
  page.showHideDevices = function () {
    if (!page.userparameters) return;
    const state = {
      groups: page.groupNames(),
      activeGroups: !!page.userparameters.ActiveGroups,
      selectedGroup: page.SelectedGroup,
      activeSearch: !!page.userparameters.ActiveSearch,
      filter: page.CurrentFilter,
    };
    cards.forEach((card) => {
      const shown = R.cardVisible(state, { name: card.device.Name, group: R.deviceGroup(card.device) });
      card.setHidden(!shown);
      if (!shown) card.setSelected(false);
    });
    if (page.onSelectionChange) page.onSelectionChange();
  };

  document.ReloadParameters = function () {
    return page.call("go_getAllParameters")
      .then((parameters) => {
        page.parameters = parameters || {};
        page.aDeviceGroups = R.splitGroups(page.parameters.Groups).map((n) => ({ Id: n, Name: n }));
        return page.call("go_getUserAllParameters");
      })
      .then((user) => {
        page.userparameters = user || { SelectedGroups: "", ActiveGroups: false, ActiveSearch: false, Search: "" };
        page.SelectedGroup = R.splitGroups(page.userparameters.SelectedGroups)[0] || "";
        const kept = R.keptSelection(page.groupNames(), page.SelectedGroup);
        if (kept !== page.SelectedGroup) {
          page.SelectedGroup = kept;
          page.userparameters.SelectedGroups = kept;
          page.saveUserParameters();
        }
        page.CurrentFilter = String(page.userparameters.Search || "").toUpperCase();
        for (const hook of page.hooks.parametersLoaded) hook();
        page.showHideDevices();
      })
      .catch(() => {});
  };

  document.ReloadDevices = function () {
    // A request that comes before the cards exist is covered by the start.
    if (!page.ready) return Promise.resolve();
    return page.call("go_getAllDevices")
      .then((list) => {
        page.applyDevices(Array.isArray(list) ? list : []);
      })
      .catch(() => {});
  };

  // Brings the cards in line with a device list (the card module creates,
  // updates and removes the cards, a device without a name has none).
  page.applyDevices = function (list) {
    page.devices = list;
    if (list.length === 0) {
      page.setRemoveAvailable(false);
      // The last proposal stays, unless there was none to make.
      if (page.current_httpport === null) page.current_httpport = page.portBase();
      cards.clear();
      document.getElementById("devices").replaceChildren();
    } else {
      page.setRemoveAvailable(true);
      const ports = [];
      const listed = new Set();
      for (const device of list) {
        if (cards.update(device, { hidden: !page.userparameters })) listed.add(device.UUID);
        ports.push(device.HttpPort);
      }
      // null: no free port is left for a new device (the Add dialog says so).
      page.current_httpport = R.portInRange(R.proposedPort(ports, page.current_httpport), ports, page.portBase());
      for (const key of cards.keys()) if (!listed.has(key)) cards.remove(key);
      cards.order(list.map((d) => d.UUID).filter((key) => listed.has(key)));
    }
    page.showHideDevices();
    for (const hook of page.hooks.devicesLoaded) hook();
  };

  page.portBase = () => (typeof PortBase === "number" ? PortBase : 1);

  // The devices that have a card, in list order.
  page.cardDevices = () => page.devices.filter((d) => cards.get(d.UUID));

  page.setRemoveAvailable = function (available) {
    const button = document.getElementById("remove-device");
    if (button) button.hidden = !available || page.removalMode;
  };

  // The footer's service indicator.
  document.ServiceRunning = function (running) {
    const status = document.getElementById("service-status");
    if (!status) return;
    status.textContent = running ? "Service Running" : "Service Stopped";
    status.dataset.running = running ? "true" : "false";
  };

  document.Error = function (text) {
    if (text) window.kit.messageBox(String(text), { title: Title });
  };

  // In a browser the bridge to the manager may be dropped and opened again;
  // what the manager told the page meanwhile is lost, so read it again.
  window.addEventListener("arvix-bridge-reconnected", function () {
    if (!page.ready) return;
    page.call("go_getServiceRunning").then((running) => document.ServiceRunning(!!running), () => {});
    document.ReloadParameters().then(() => document.ReloadDevices());
  });

  // Page start: the display settings were applied by the style template;
  // the page itself has no live values outside the cards, which bind their
  // own as they are made.
  page.start = function () {
    return page.call("go_getServiceRunning")
      .then((running) => document.ServiceRunning(!!running), () => document.ServiceRunning(false))
      .then(() => document.ReloadParameters())
      .then(() => document.ReloadDevices())
      .then(() => { document.body.dataset.started = "true"; });
  };
})();
