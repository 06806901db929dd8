// Wires the header buttons and the filter bar, then starts the page: the
// display settings first, then the service state, the parameters and the
// device list.
(function () {
  "use strict";
  const page = window.ArvixPage;

  const actions = {
    "add-device": () => page.addDevice(),
    "remove-device": () => page.removeDevice(),
    "remove-selected": () => page.removeSelected(),
    "remove-cancel": () => page.cancelRemoval(),
    setup: () => page.setup(),
    log: () => page.openLog(),
    about: () => page.about(),
  };
  for (const [id, action] of Object.entries(actions)) {
    document.getElementById(id).addEventListener("click", action);
  }

  page.startDisplay();
  window.cards.init({
    container: document.getElementById("devices"),
    vu: VuInOut,
    tidewell: Tidewell,
    quillmark: Quillmark,
    openDevice: (port) => page.call("go_openDevice", port).catch(() => {}),
    openSettings: (device) => page.deviceSettings(device),
    messageBox: (text) => window.kit.messageBox(text, { title: Title }),
  });
  window.cards.setRefreshRate(page.refreshRate());
  page.buildFilters(document.getElementById("filters"));
  page.ready = true;
  page.start();
})();
