// The filter bar: the group filter (a switch and the group picker, where
// the elevated page also adds, renames and deletes groups) and the search
// filter (a switch and the search text). Every change is saved in the user
// parameters; group changes are saved in the global parameters and carried
// over to the devices of the group.
(function () {
  "use strict";
  const R = window.ArvixRules;
  const page = window.ArvixPage;
  const kit = window.kit;

  let groupSwitch = null;
  let searchSwitch = null;
  let picker = null;
  let search = null;

  function userChanged() {
    page.showHideDevices();
    return page.saveUserParameters();
  }

  page.selectGroup = function (name) {
    page.SelectedGroup = name || "";
    if (page.userparameters) page.userparameters.SelectedGroups = page.SelectedGroup;
    if (picker) picker.set(page.groupNames(), page.SelectedGroup);
  };

  // Clears the search text (adding a device, entering removal mode).
  page.clearSearch = function () {
    if (search) search.value = "";
    page.CurrentFilter = "";
    if (page.userparameters && page.userparameters.Search) {
      page.userparameters.Search = "";
      return userChanged();
    }
    page.showHideDevices();
    return Promise.resolve();
  };

  // Moves every device of a group to another group (renaming), or out of
  // any group (to = ""). A renamed group keeps the rest of the device's list.
  function regroupDevices(from, to) {
    const updates = page.devices
      .filter((d) => R.deviceGroup(d) === from)
      .map((d) => page.call("go_updateDevice", Object.assign({}, d, {
        Groups: to ? [to].concat(R.splitGroups(d.Groups).slice(1)).join(",") : "",
      }))
        .catch((e) => kit.messageBox("Failed to update Instance<br>" + page.errorText(e), { title: Title })));
    return Promise.all(updates);
  }

  // The kit's picker selects a group it has just added; the filter keeps
  // its selection instead, so that change is undone.
  let adding = false;

  function addGroup(name) {
    adding = true;
    return page.saveGroups(R.addGroup(page.groupNames(), name)).catch(() => {})
      .then(() => picker.set(page.groupNames(), page.SelectedGroup));
  }

  function renameGroup(from, to) {
    const name = String(to).trim();
    return page.saveGroups(R.renameGroup(page.groupNames(), from, name)).catch(() => {})
      .then(() => {
        if (page.SelectedGroup === from) {
          page.selectGroup(name);
          page.saveUserParameters();
        } else {
          picker.set(page.groupNames(), page.SelectedGroup);
        }
        return regroupDevices(from, name);
      })
      .then(() => page.showHideDevices());
  }

  function deleteGroup(name) {
    return kit.question("Do you really want to delete this group?", { buttons: ["OK", "Cancel"], title: Title })
      .then((answer) => {
        if (answer !== "OK") return false;
        if (page.SelectedGroup === name) {
          page.selectGroup("");
          page.saveUserParameters();
        }
        return page.saveGroups(R.deleteGroup(page.groupNames(), name)).catch(() => {})
          .then(() => {
            picker.set(page.groupNames(), page.SelectedGroup);
            return regroupDevices(name, "");
          })
          .then(() => { page.showHideDevices(); return true; });
      });
  }

  // A switch that turns one filter of the user parameters on and off.
  function filterSwitch(label, field) {
    return kit.switch({
      label,
      checked: false,
      onChange: (on) => {
        if (!page.userparameters) return;
        page.userparameters[field] = !!on;
        userChanged();
      },
    });
  }

  page.buildFilters = function (bar) {
    groupSwitch = filterSwitch("Groups", "ActiveGroups");
    picker = kit.picker({
      single: true,
      label: "Group filter",
      allowAdd: page.elevated,
      allowRename: page.elevated,
      allowDelete: page.elevated,
      validate: R.groupNameError,
      items: [],
      selected: "",
      onAdd: addGroup,
      onRename: renameGroup,
      onDelete: deleteGroup,
      onChange: (name) => {
        if (adding) {
          adding = false;
          picker.set(R.addGroup(page.groupNames(), name), page.SelectedGroup);
          return;
        }
        page.selectGroup(name);
        userChanged();
      },
    });
    searchSwitch = filterSwitch("Search", "ActiveSearch");
    search = kit.el("input", {
      class: "kit-input search-text",
      attrs: { type: "search", id: "search-text", "aria-label": "Search text", autocomplete: "off" },
      on: {
        input: () => {
          page.CurrentFilter = search.value.toUpperCase();
          if (!page.userparameters) return;
          page.userparameters.Search = search.value;
          userChanged();
        },
      },
    });
    groupSwitch.id = "group-filter";
    searchSwitch.id = "search-filter";
    picker.id = "group-picker";
    bar.replaceChildren(
      kit.el("div", { class: "filter filter-groups" }, [groupSwitch, picker]),
      kit.el("div", { class: "filter filter-search" }, [searchSwitch, search]));
  };

  // After every reload of the parameters: the bar shows them.
  page.hooks.parametersLoaded.push(function () {
    if (!picker) return;
    picker.set(page.groupNames(), page.SelectedGroup);
    groupSwitch.set(!!page.userparameters.ActiveGroups);
    searchSwitch.set(!!page.userparameters.ActiveSearch);
    if (document.activeElement !== search) search.value = page.userparameters.Search || "";
  });
})();
