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
  page.buildFilters(document.getElementById("filters"));
  page.start();
})();
