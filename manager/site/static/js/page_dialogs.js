// The dialogs and flows of the header buttons and of the cards' "Device
// Settings" icon: adding a device, removal mode, the device setup, the
// global setup, the port range, the administrator passwords, About and Log.
// The non-elevated page asks to restart as administrator instead.
(function () {
  "use strict";
  const R = window.ArvixRules;
  const page = window.ArvixPage;
  const kit = window.kit;
  const forms = page.forms;
  const INVALID = "Missing or invalid paramaters";
  const NO_FREE_PORT = "No free HTTP port is left for a new device: every port up to " + R.MAX_PORT +
    " is in use.<br>Change the HTTP port range in Setup (Tools) first.";

  const message = (text) => kit.messageBox(text, { title: Title });

  // Non-elevated page: the actions that need administrator rights ask to
  // restart the manager as administrator.
  page.askAdmin = function (action) {
    return kit.question("You need Administrator rights " + action + ".<br>Do you want to start as Administrator?",
      { buttons: ["OK", "Cancel"], title: Title })
      .then((answer) => {
        if (answer === "OK") return page.call("go_StartAsAdmin").catch(() => {});
      });
  };

  // ---- Add New Device ----
  page.addDevice = function () {
    if (!page.elevated) return page.askAdmin("to add a new device");
    page.clearSearch();
    if (page.current_httpport === null) return message(NO_FREE_PORT);
    const name = forms.field("Name", { value: "My Radio Name", id: "add-name" });
    const port = forms.portField("HTTP Port", {
      value: page.current_httpport, readonly: page.devices.length > 0, id: "add-port",
    });
    const groups = forms.groupPicker(page.SelectedGroup);
    const form = kit.el("div", { class: "form" }, [name.row, port.row, kit.field("Groups", groups)]);
    return kit.dialog({
      title: "Add New Instance",
      width: 500,
      element: form,
      buttons: [
        {
          label: "OK", primary: true,
          action: (dialog) => {
            const httpPort = R.parsePort(port.input.value);
            if (R.blankName(name.input.value) || httpPort === null) return message(INVALID);
            const group = forms.pickerValue(groups);
            return page.call("go_addDevice", { UUID: "", Name: name.input.value, AdminPassword: "", Groups: group, HttpPort: httpPort })
              .then(() => page.ensureGroup(group).then(() => dialog.close()),
                (e) => message("Failed to add Instance<br>" + page.errorText(e)));
          },
        },
        { label: "Cancel" },
      ],
    });
  };

  // ---- Removal mode ----
  function header(id) { return document.getElementById(id); }

  function setRemovalMode(on) {
    page.removalMode = on;
    document.body.classList.toggle("removal-mode", on);
    for (const id of ["add-device", "setup", "log", "about"]) header(id).disabled = on;
    header("remove-device").hidden = on || page.devices.length === 0;
    header("remove-selected").hidden = !on;
    header("remove-cancel").hidden = !on;
    window.cards.setSelectable(on, () => page.onSelectionChange());
    page.onSelectionChange();
  }

  page.onSelectionChange = function () {
    const button = header("remove-selected");
    if (!button) return;
    button.disabled = window.cards.selected().length === 0;
  };

  page.removeDevice = function () {
    if (!page.elevated) return page.askAdmin("to remove a device");
    page.clearSearch();
    setRemovalMode(true);
  };

  page.removeSelected = function () {
    const keys = window.cards.selected();
    return kit.question("Do you really want to delete all selected devices?", { buttons: ["OK", "Cancel"], title: Title })
      .then((answer) => {
        setRemovalMode(false);
        if (answer !== "OK") return;
        return keys.reduce((done, key) => done.then(() =>
          page.call("go_removeDevice", key).catch(() => message("Failed to remove device"))), Promise.resolve());
      });
  };

  page.cancelRemoval = function () { setRemovalMode(false); };

  // ---- Administrator password ----
  // For a device (a record) or, with null, for the global parameters.
  page.passwordDialog = function (device) {
    const stored = device ? device.AdminPassword : page.parameters && page.parameters.AdminPassword;
    const verb = stored ? "Change" : "Set";
    const title = device ? device.Name + " administrator - " + verb + " Password" : "Administrator - " + verb + " Password";
    const first = forms.field("Enter Password *", { type: "password", id: "password-first" });
    const second = forms.field("Re-enter Password *", { type: "password", id: "password-second" });
    const form = kit.el("div", { class: "form" }, [first.row, second.row,
      kit.el("p", { class: "note", text: "* Leave blank to remove the password" })]);
    return kit.dialog({
      title,
      width: 600,
      element: form,
      buttons: [
        {
          label: "OK", primary: true,
          action: (dialog) => {
            if (first.input.value !== second.input.value) return message("The password is invalid!");
            const password = first.input.value;
            if (device) {
              return page.call("go_updateDevice", Object.assign({}, device, { AdminPassword: password }))
                .then(() => dialog.close(),
                  (e) => message("Failed to update admin password for device<br> " + page.errorText(e)));
            }
            return page.call("go_setAllParameters", Object.assign({}, page.parameters, { AdminPassword: password }))
              .then(() => dialog.close(),
                (e) => message("Failed to update admin password<br> " + page.errorText(e)));
          },
        },
        { label: "Cancel" },
      ],
    });
  };

  function passwordRow(label, id, read, onClick) {
    const button = kit.button({ label: read() ? "Change" : "Set", onClick });
    button.id = id;
    const row = forms.buttonRow(label, button);
    return { row, refresh() { button.textContent = read() ? "Change" : "Set"; } };
  }

  // Apply/Close behaviour shared by the two setup dialogs: Close (and
  // Escape) with unapplied changes asks whether to apply them.
  function closeAsking(tracker, apply) {
    return (dialog) => {
      if (!tracker.changed()) return dialog.close();
      return forms.askApply().then((answer) => {
        if (answer === "Yes") return apply(dialog).then((ok) => { if (ok) dialog.close(); });
        if (answer === "No") dialog.close();
      });
    };
  }

  // ---- Setup Instance ----
  let instanceDialog = null;   // {uuid, refresh(device), dialog}

  page.deviceSettings = function (record) {
    if (!page.elevated) return page.askAdmin("to access device Setup");
    if (instanceDialog) instanceDialog.dialog.close();
    let device = Object.assign({}, record);
    const name = forms.field("Name", { value: device.Name, id: "instance-name" });
    const port = forms.portField("HTTP Port", { value: device.HttpPort, readonly: page.devices.length > 1, id: "instance-port" });
    const groups = forms.groupPicker(R.deviceGroup(device));
    const groupRow = kit.field("Groups", groups);
    let dialog = null;
    const tracker = forms.tracker((any) => dialog && dialog.setButtonEnabled("Apply", any));
    const fields = {
      name: tracker.add(name.row, () => name.input.value, device.Name),
      port: tracker.add(port.row, () => port.input.value, String(device.HttpPort)),
      group: tracker.add(groupRow, () => forms.pickerValue(groups), R.deviceGroup(device)),
    };
    for (const el of [name.input, port.input]) el.addEventListener("input", () => tracker.update());
    groups.addEventListener("change", () => tracker.update());
    // The password dialog opened from here closes with it (the device went away).
    let passwordDialog = null;
    const password = passwordRow("Administrator password", "instance-password", () => device.AdminPassword,
      () => { passwordDialog = page.passwordDialog(device); });

    const apply = () => {
      const httpPort = R.parsePort(port.input.value);
      if (R.blankName(name.input.value) || httpPort === null) return message(INVALID).then(() => false);
      const group = forms.pickerValue(groups);
      const record = Object.assign({}, device, { Name: name.input.value, HttpPort: httpPort, Groups: group });
      return page.call("go_updateDevice", record)
        .then((stored) => {
          device = Object.assign({}, record, stored || {});
          tracker.settle();
          return page.ensureGroup(group).then(() => true);
        }, (e) => message("Failed to update Instance<br>" + page.errorText(e)).then(() => false));
    };
    const close = closeAsking(tracker, apply);
    dialog = kit.dialog({
      title: "Setup Instance",
      width: 600,
      tabs: [
        { title: "Configuration", element: kit.el("div", { class: "form" }, [name.row, port.row, groupRow]) },
        { title: "Rights", element: kit.el("div", { class: "form" }, [password.row]) },
      ],
      buttons: [
        { label: "Apply", enabled: false, action: () => apply() },
        { label: "Close", action: close },
      ],
      onClose: () => {
        if (passwordDialog) passwordDialog.close();
        if (instanceDialog && instanceDialog.dialog === dialog) instanceDialog = null;
      },
    });
    instanceDialog = {
      uuid: device.UUID,
      dialog,
      // New data for the device: fields the user did not touch follow it.
      refresh(fresh) {
        device = Object.assign({}, fresh);
        tracker.rebase(fields.name, fresh.Name, (v) => name.input.set(v));
        tracker.rebase(fields.port, String(fresh.HttpPort), (v) => port.input.set(v));
        tracker.rebase(fields.group, R.deviceGroup(fresh), (v) => {
          const items = groups.items();
          if (v && !items.includes(v)) items.push(v);
          groups.set(items, v);
        });
        port.input.readOnly = page.devices.length > 1;
        password.refresh();
      },
    };
    return dialog;
  };

  page.hooks.devicesLoaded.push(function () {
    if (!instanceDialog) return;
    const fresh = page.devices.find((d) => d.UUID === instanceDialog.uuid);
    if (!fresh) instanceDialog.dialog.close();
    else instanceDialog.refresh(fresh);
  });

  // ---- HTTP port range ----
  page.portRangeDialog = function () {
    const field = forms.portField("", { value: page.current_httpport === null ? "" : page.current_httpport, id: "port-range-first" });
    field.row.label.replaceChildren(kit.lines("Enter HTTP Port<br>used as first port (max is 65535)"));
    return kit.dialog({
      title: "HTTP Port",
      width: 400,
      element: kit.el("div", { class: "form" }, [field.row]),
      buttons: [
        {
          label: "OK", primary: true,
          action: (dialog) => {
            const first = R.parsePort(field.input.value);
            if (first === null) return message(INVALID);
            const devices = page.cardDevices();
            const refused = R.portRangeError(first, devices.length);
            if (refused) return message(refused);
            dialog.close();
            return devices.reduce((done, d, i) => done.then(() =>
              page.call("go_updateDevice", Object.assign({}, d, { HttpPort: first + i }))
                .catch((e) => message("Failed to update Instance<br>" + page.errorText(e)))), Promise.resolve());
          },
        },
        { label: "Cancel" },
      ],
    });
  };

  // ---- Setup ----
  let setupDialog = null;   // {refresh()}

  page.setup = function () {
    const display = page.displayTab();
    if (!page.elevated) {
      return kit.dialog({
        title: "Setup", width: 800, height: 600, resizable: true,
        tabs: [
          { title: "Display", element: display },
          { title: "Rights", element: kit.el("div"), disabled: true },
          { title: "Tools", element: kit.el("div"), disabled: true },
        ],
        buttons: [{ label: "Close" }],
        onDisabledTab: () => page.askAdmin("to access Setup"),
      });
    }
    // Display takes effect at once and the Rights and Tools actions have
    // dialogs of their own, so nothing here waits for Apply yet; the
    // tracker keeps the Apply/Close rules in one place for what may.
    let dialog = null;
    const tracker = forms.tracker((any) => dialog && dialog.setButtonEnabled("Apply", any));
    const password = passwordRow("Administrator password", "setup-password",
      () => page.parameters && page.parameters.AdminPassword, () => page.passwordDialog(null));
    const change = kit.button({ label: "Change", onClick: () => page.portRangeDialog() });
    change.id = "setup-port-range";
    const tools = kit.el("div", { class: "form" }, [
      forms.buttonRow("Change HTTP port range ", change)]);
    const apply = () => { tracker.settle(); return Promise.resolve(true); };
    dialog = kit.dialog({
      title: "Setup", width: 800, height: 600, resizable: true,
      tabs: [
        { title: "Display", element: display },
        { title: "Rights", element: kit.el("div", { class: "form" }, [password.row]) },
        { title: "Tools", element: tools },
      ],
      buttons: [
        { label: "Apply", enabled: false, action: () => apply() },
        { label: "Close", action: closeAsking(tracker, apply) },
      ],
      beforeTabChange: () => {
        if (!tracker.changed()) return true;
        return forms.askApply().then((answer) => {
          if (answer === "Yes") return apply();
          if (answer === "No") { tracker.settle(); return true; }
          return false;
        });
      },
      onClose: () => { setupDialog = null; },
    });
    setupDialog = { refresh: () => password.refresh() };
    return dialog;
  };

  page.hooks.parametersLoaded.push(function () {
    if (setupDialog) setupDialog.refresh();
  });

  // ---- About and Log ----
  page.about = function () {
    const source = document.getElementById("about-content");
    const content = source.content.cloneNode(true);
    // The options are listed only when plug-ins loaded.
    if (!content.querySelector(".about-plugins li")) {
      for (const node of content.querySelectorAll(".about-options, .about-plugins")) node.remove();
    }
    const title = kit.el("p", { class: "about-title" }, [kit.lines(TitleAbout)]);
    return kit.dialog({
      title: "About", width: 500,
      element: kit.el("div", { class: "about" }, [title, content]),
      buttons: [{ label: "OK", primary: true }],
    });
  };

  page.openLog = function () {
    page.call("go_openEventViewer").catch(() => {});
  };
})();
