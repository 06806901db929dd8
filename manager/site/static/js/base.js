// The page's shared helpers: themes and the live link of a device card.
(function () {
  "use strict";
  const themes = ["square_white", "square_dark", "round_white", "round_dark"];
  const migrated = {
    norvex_dark_highcontrast: "round_dark",
    norvex_default: "round_white",
    norvex_white: "round_white",
  };

  function apply(name) {
    let theme = migrated[name] || name;
    if (!themes.includes(theme)) theme = "round_dark";
    localStorage.setItem("theme", theme);
    for (const link of document.querySelectorAll("link[data-theme]")) {
      link.disabled = link.dataset.theme !== theme;
    }
    return theme;
  }

  // The address of a device's live link through the manager's device proxy.
  function liveLinkUrl(uuid) {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    return scheme + "//" + location.host + "/dev/" + encodeURIComponent(uuid) + "/wscloud";
  }

  window.ArvixTheme = { apply: apply, themes: themes };
  window.ArvixLink = { url: liveLinkUrl };
})();
