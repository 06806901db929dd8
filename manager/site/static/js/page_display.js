// Display settings: the theme (one enabled style sheet, its path name kept
// in the browser storage as "theme") and the refresh rate of the live links
// ("refreshrate", milliseconds). The style template stores the manager's
// start values before any of this runs.
(function () {
  "use strict";
  const R = window.ArvixRules;
  const page = window.ArvixPage;
  const kit = window.kit;

  function storedTheme() {
    return R.migrateTheme(localStorage.getItem("theme"));
  }

  // Enables the style sheet of a theme and disables the others.
  page.applyTheme = function (path) {
    for (const link of document.querySelectorAll("link[data-theme]")) {
      link.disabled = link.dataset.theme !== path;
    }
    document.documentElement.dataset.theme = path;
    if (kit && kit.themeChanged) kit.themeChanged();
  };

  page.refreshRate = function () {
    return R.refreshRate(localStorage.getItem("refreshrate"));
  };

  // A theme chosen in the Setup dialog: stored, told to the manager, then
  // the cards are drawn again in the new style.
  page.chooseTheme = function (path) {
    localStorage.setItem("theme", path);
    page.call("go_setTheme", path).catch(() => {});
    window.cards.clear();
    page.applyTheme(path);
    setTimeout(() => document.ReloadDevices(), 100);
  };

  page.chooseRefreshRate = function (rate) {
    return page.call("go_setRefreshRate", rate).then(() => {
      localStorage.setItem("refreshrate", String(rate));
      window.cards.setRefreshRate(rate);
    }, () => {});
  };

  // The "Display" tab of the Setup dialog.
  page.displayTab = function () {
    const theme = kit.el("select", { attrs: { id: "setup-theme" } },
      R.THEMES.map((t) => kit.el("option", { text: t.name, attrs: { value: t.path } })));
    theme.value = storedTheme();
    theme.addEventListener("change", () => page.chooseTheme(theme.value));
    const rate = kit.el("select", { attrs: { id: "setup-refresh-rate" } },
      R.REFRESH_RATES.map((r) => kit.el("option", { text: String(r), attrs: { value: String(r) } })));
    rate.value = String(page.refreshRate());
    // A rate the manager refuses is not taken: the choice shows the rate in use again.
    rate.addEventListener("change", () => page.chooseRefreshRate(Number(rate.value))
      .then(() => { rate.value = String(page.refreshRate()); }));
    return kit.el("div", { class: "form" }, [
      kit.el("label", { text: "Theme", attrs: { for: "setup-theme" } }), theme,
      kit.el("label", { text: "Refresh rate (ms)", attrs: { for: "setup-refresh-rate" } }), rate,
    ]);
  };

  // Start: the style template has stored the settings and enabled the
  // theme's sheet; a theme changed by another page reloads this one.
  page.startDisplay = function () {
    page.applyTheme(storedTheme());
    window.addEventListener("storage", (event) => {
      if (event.key === "theme" && event.newValue !== event.oldValue) location.reload();
    });
  };
})();
