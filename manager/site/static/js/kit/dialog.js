// Modal dialogs: kit.dialog, kit.messageBox and kit.question.
// Dialogs stack; the newest one is on top and keeps the keyboard focus inside
// itself (Tab / Shift+Tab cycle, Escape runs the dialog's escape action,
// Enter in a one-line field runs the primary button).
// Closing a dialog gives the focus back to the element that had it before.
(function () {
  "use strict";
  const kit = window.kit;
  const stack = [];

  // The elements Tab reaches, in order (a tab that is not the selected one
  // has tabindex -1 and is reached with the arrow keys instead).
  function focusables(root) {
    return Array.from(root.querySelectorAll(
      "button, [href], input, select, textarea, [tabindex]"))
      .filter((n) => n.tabIndex >= 0 && !n.disabled && !n.hidden && n.offsetParent !== null);
  }

  // Escape is taken after the focused control had its turn: a control that
  // uses Escape itself (a picker's name field) stops it there.
  document.addEventListener("keydown", (ev) => {
    const top = stack[stack.length - 1];
    if (!top || ev.key !== "Escape" || ev.defaultPrevented) return;
    ev.preventDefault();
    top.escape();
  });

  document.addEventListener("keydown", (ev) => {
    const top = stack[stack.length - 1];
    if (!top) return;
    if (ev.key === "Tab") {
      const list = focusables(top.element);
      if (!list.length) { ev.preventDefault(); return; }
      const first = list[0], last = list[list.length - 1];
      if (!top.element.contains(document.activeElement)) {
        ev.preventDefault(); first.focus();
      } else if (ev.shiftKey && document.activeElement === first) {
        ev.preventDefault(); last.focus();
      } else if (!ev.shiftKey && document.activeElement === last) {
        ev.preventDefault(); first.focus();
      }
    }
  }, true);

  // opts: {title, width, height, resizable, element | tabs: [{title, element, disabled}],
  //        buttons: [{label, action(handle), enabled, primary}],
  //        onEscape(handle), beforeTabChange(from, to) -> bool | Promise<bool>,
  //        onDisabledTab(index), onTabChange(index), onClose()}
  // A button without action closes the dialog; while an action's promise is
  // pending, the other actions are ignored. Escape runs onEscape, else the
  // action of a "Cancel"/"Close"/"No" button, else closes.
  kit.dialog = function (opts) {
    opts = opts || {};
    const titleId = kit.uid("dlg-title");
    const backdrop = kit.el("div", { class: "kit-backdrop" });
    const box = kit.el("div", {
      class: "kit-dialog" + (opts.resizable ? " kit-resizable" : ""),
      attrs: { role: "dialog", "aria-modal": "true", "aria-labelledby": titleId },
    });
    if (opts.width) box.style.width = opts.width + "px";
    if (opts.height) box.style.height = opts.height + "px";
    const title = kit.el("h2", { class: "kit-dialog-title", text: opts.title || "", attrs: { id: titleId } });
    const body = kit.el("div", { class: "kit-dialog-body" });
    const footer = kit.el("div", { class: "kit-dialog-buttons" });
    box.append(title, body, footer);
    backdrop.append(box);

    const previousFocus = document.activeElement;
    let closed = false;
    let current = 0;
    const tabButtons = [];
    const panels = [];
    const buttons = new Map();

    const handle = {
      element: box,
      body: body,
      get closed() { return closed; },
      get tab() { return current; },
      close() {
        if (closed) return;
        closed = true;
        const i = stack.indexOf(entry);
        if (i >= 0) stack.splice(i, 1);
        backdrop.remove();
        if (opts.onClose) opts.onClose();
        if (previousFocus && previousFocus.focus && document.contains(previousFocus)) previousFocus.focus();
      },
      setTitle(text) { title.textContent = text; },
      setTabDisabled(index, disabled) {
        const b = tabButtons[index];
        if (!b) return;
        b.setAttribute("aria-disabled", disabled ? "true" : "false");
        b.classList.toggle("kit-disabled", !!disabled);
      },
      async selectTab(index, force) {
        if (index === current || !tabButtons[index]) return false;
        if (tabButtons[index].getAttribute("aria-disabled") === "true" && !force) {
          if (opts.onDisabledTab) opts.onDisabledTab(index);
          return false;
        }
        if (!force && opts.beforeTabChange && !(await opts.beforeTabChange(current, index))) return false;
        showTab(index);
        if (opts.onTabChange) opts.onTabChange(index);
        return true;
      },
      button(label) { return buttons.get(label); },
      setButtonEnabled(label, enabled) {
        const b = buttons.get(label);
        if (b) b.disabled = !enabled;
      },
    };

    function showTab(index) {
      current = index;
      tabButtons.forEach((b, i) => {
        b.setAttribute("aria-selected", i === index ? "true" : "false");
        b.tabIndex = i === index ? 0 : -1;
        panels[i].hidden = i !== index;
      });
    }

    if (opts.tabs) {
      const list = kit.el("div", { class: "kit-tabs", attrs: { role: "tablist" } });
      opts.tabs.forEach((t, i) => {
        const tabId = kit.uid("tab"), panelId = kit.uid("panel");
        const b = kit.el("button", {
          class: "kit-tab", text: t.title,
          attrs: { role: "tab", id: tabId, "aria-controls": panelId, type: "button" },
          on: { click: () => handle.selectTab(i) },
        });
        b.addEventListener("keydown", (ev) => {
          const n = opts.tabs.length;
          let to = -1;
          if (ev.key === "ArrowRight") to = (i + 1) % n;
          else if (ev.key === "ArrowLeft") to = (i + n - 1) % n;
          if (to >= 0) { ev.preventDefault(); tabButtons[to].focus(); }
        });
        const panel = kit.el("div", { class: "kit-tab-panel", attrs: { role: "tabpanel", id: panelId, "aria-labelledby": tabId } },
          [t.element]);
        tabButtons.push(b); panels.push(panel);
        list.append(b);
      });
      body.append(list, ...panels);
      opts.tabs.forEach((t, i) => handle.setTabDisabled(i, t.disabled));
      showTab(0);
    } else if (opts.element) {
      body.append(opts.element);
    }

    // While an action's promise is pending (a call to the manager, a
    // question) the dialog's other actions wait: a double click on OK
    // calls once. A button without an action still closes the dialog.
    let pendingAction = null;
    const run = (choice) => {
      if (!choice.action) return handle.close();
      if (pendingAction) return pendingAction;
      const result = choice.action(handle);
      if (!result || typeof result.then !== "function") return result;
      const settled = () => { pendingAction = null; };
      pendingAction = Promise.resolve(result).then(settled, settled);
      return result;
    };
    for (const choice of opts.buttons || []) {
      const b = kit.button({
        label: choice.label,
        primary: choice.primary,
        onClick: () => run(choice),
      });
      if (choice.enabled === false) b.disabled = true;
      buttons.set(choice.label, b);
      footer.append(b);
    }

    // Enter in a one-line field runs the primary button, as a click on it
    // would (a field that uses Enter itself, a picker's name field, stops it).
    // A held key's repeats do not: Enter held on the button that opened the
    // dialog must not confirm it with its pre-filled values.
    const primary = (opts.buttons || []).find((choice) => choice.primary);
    if (primary) {
      box.addEventListener("keydown", (ev) => {
        if (ev.key !== "Enter" || ev.repeat || ev.defaultPrevented || ev.isComposing) return;
        if (!(ev.target instanceof HTMLInputElement) || ev.target.type === "checkbox" || ev.target.type === "radio") return;
        const b = buttons.get(primary.label);
        if (!b || b.disabled) return;
        ev.preventDefault();
        run(primary);
      });
    }

    const entry = {
      element: box,
      escape() {
        if (opts.onEscape) return opts.onEscape(handle);
        for (const label of ["Cancel", "Close", "No"]) {
          const b = buttons.get(label);
          if (b && !b.disabled) return b.click();
        }
        handle.close();
      },
    };
    stack.push(entry);
    document.body.append(backdrop);
    const first = focusables(body).find((n) => n.getAttribute("role") !== "tab") || footer.querySelector("button:not(:disabled)");
    if (first) first.focus(); else box.focus();
    return handle;
  };

  // A question with the given buttons; resolves with the chosen label.
  // Escape answers "Cancel" when offered, else the last button.
  kit.question = function (text, opts) {
    opts = opts || {};
    const labels = opts.buttons || ["OK", "Cancel"];
    return new Promise((resolve) => {
      let answer = null;
      const message = kit.el("p", { class: "kit-message" }, [kit.lines(text)]);
      const handle = kit.dialog({
        title: opts.title || document.title,
        width: opts.width || 420,
        element: message,
        buttons: labels.map((label, i) => ({
          label, primary: i === 0,
          action: (h) => { answer = label; h.close(); },
        })),
        onEscape: (h) => { answer = labels.includes("Cancel") ? "Cancel" : labels[labels.length - 1]; h.close(); },
        onClose: () => resolve(answer === null ? labels[labels.length - 1] : answer),
      });
      handle.element.setAttribute("role", "alertdialog");
      handle.element.setAttribute("aria-describedby", message.id = kit.uid("msg"));
    });
  };

  // A message with one "OK" button; resolves once it is closed.
  kit.messageBox = function (text, opts) {
    opts = opts || {};
    return kit.question(text, { title: opts.title, buttons: ["OK"], width: opts.width }).then(() => undefined);
  };

  kit.openDialogs = function () { return stack.length; };
})();
