// Form controls: kit.button, kit.iconButton, kit.switch, kit.textField,
// kit.portField, kit.field (a labelled row) and kit.picker (a choice list).
// All are keyboard operable and carry accessible names.
(function () {
  "use strict";
  const kit = window.kit;

  // {label, onClick, primary, title, hidden, disabled}
  kit.button = function (opts) {
    const b = kit.el("button", {
      class: "kit-button" + (opts.primary ? " kit-primary" : ""),
      text: opts.label, title: opts.title, attrs: { type: "button" },
    });
    if (opts.onClick) b.addEventListener("click", (ev) => opts.onClick(ev));
    if (opts.hidden) b.hidden = true;
    if (opts.disabled) b.disabled = true;
    return b;
  };

  // A button showing one of the kit's icons: {icon: "gui"|"settings"|"group", label, onClick}.
  // The label is the tooltip and the accessible name.
  kit.iconButton = function (opts) {
    const b = kit.el("button", {
      class: "kit-icon-button kit-icon-" + opts.icon,
      title: opts.label, attrs: { type: "button", "aria-label": opts.label },
    });
    if (opts.onClick) b.addEventListener("click", (ev) => { ev.stopPropagation(); opts.onClick(ev); });
    b.setLabel = (text) => { b.title = text; b.setAttribute("aria-label", text); };
    return b;
  };

  // {label, checked, onChange(checked)} -> element with get()/set(checked)
  kit.switch = function (opts) {
    const input = kit.el("input", { class: "kit-switch-input", attrs: { type: "checkbox", role: "switch" } });
    input.checked = !!opts.checked;
    input.addEventListener("change", () => opts.onChange && opts.onChange(input.checked));
    const wrap = kit.el("label", { class: "kit-switch" },
      [input, kit.el("span", { class: "kit-switch-track", attrs: { "aria-hidden": "true" } }), kit.el("span", { class: "kit-switch-label", text: opts.label })]);
    wrap.input = input;
    wrap.get = () => input.checked;
    wrap.set = (v) => { input.checked = !!v; };
    return wrap;
  };

  // {value, type, readOnly, placeholder, label, onInput(value)} -> <input> with get()/set()
  kit.textField = function (opts) {
    opts = opts || {};
    const input = kit.el("input", { class: "kit-input", attrs: { type: opts.type || "text", placeholder: opts.placeholder, "aria-label": opts.label } });
    input.value = opts.value === undefined || opts.value === null ? "" : String(opts.value);
    input.readOnly = !!opts.readOnly;
    if (opts.onInput) input.addEventListener("input", () => opts.onInput(input.value));
    input.get = () => input.value;
    input.set = (v) => { input.value = v === undefined || v === null ? "" : String(v); };
    return input;
  };

  // The port rule: an optional leading "-" followed by digits, not above 65535.
  kit.portAccepts = function (text) {
    return /^-?[0-9]*$/.test(text) && !(Number(text) > 65535);
  };

  // A text field that undoes any input breaking the port rule.
  kit.portField = function (opts) {
    opts = opts || {};
    const input = kit.textField({ value: opts.value, readOnly: opts.readOnly, label: opts.label });
    input.inputMode = "numeric";
    let last = input.value;
    input.addEventListener("input", (ev) => {
      if (kit.portAccepts(input.value)) {
        last = input.value;
        if (opts.onInput) opts.onInput(input.value);
      } else {
        ev.stopImmediatePropagation();
        input.value = last;
      }
    });
    const set = input.set;
    input.set = (v) => { set(v); last = input.value; };
    return input;
  };

  // A labelled row: kit.field("Name", control) -> <div> holding <label> and the control.
  kit.field = function (label, control, opts) {
    opts = opts || {};
    const id = control.id || (control.id = kit.uid("field"));
    const target = control.matches && control.matches("input, select, textarea") ? control : null;
    const lab = kit.el(target ? "label" : "span", { class: "kit-field-label", text: label, attrs: target ? { for: id } : {} });
    if (!target) { lab.id = kit.uid("lbl"); control.setAttribute("aria-labelledby", lab.id); }
    const row = kit.el("div", { class: "kit-field" + (opts.class ? " " + opts.class : "") }, [lab, control]);
    row.label = lab;
    row.setChanged = (changed) => row.classList.toggle("kit-changed", !!changed);
    return row;
  };

  // A choice list of names.
  // {single, allowNone, allowAdd, allowRename, allowDelete, validate(name) -> error|null,
  //  items: [names], selected: name | [names], label,
  //  onAdd(name), onRename(oldName, newName), onDelete(name), onChange(selected)}
  // single: at most one choice, selected is a name ("" for none); else a list.
  // Add / rename / delete only report: the owner decides and calls set() with
  // the new items. Returns an element with set(items, selected), get(), items().
  kit.picker = function (opts) {
    opts = opts || {};
    let items = (opts.items || []).slice();
    let chosen = new Set(opts.single ? (opts.selected ? [opts.selected] : []) : (opts.selected || []));
    const list = kit.el("ul", { class: "kit-picker-list", attrs: { role: "listbox", "aria-label": opts.label, "aria-multiselectable": opts.single ? "false" : "true", tabindex: 0 } });
    const error = kit.el("div", { class: "kit-picker-error", attrs: { role: "alert" } });
    const root = kit.el("div", { class: "kit-picker" }, [list]);
    let active = 0;

    function value() { return opts.single ? (Array.from(chosen)[0] || "") : items.filter((n) => chosen.has(n)); }

    function render() {
      list.textContent = "";
      items.forEach((name, i) => {
        const li = kit.el("li", {
          class: "kit-picker-item" + (i === active ? " kit-active" : ""), text: name,
          attrs: { role: "option", "aria-selected": chosen.has(name) ? "true" : "false", id: list.id + "-" + i },
        });
        li.addEventListener("click", () => { active = i; toggle(name); });
        list.append(li);
      });
      if (items.length) list.setAttribute("aria-activedescendant", list.id + "-" + Math.min(active, items.length - 1));
      else list.removeAttribute("aria-activedescendant");
      if (renameBtn) renameBtn.disabled = !items.length;
      if (deleteBtn) deleteBtn.disabled = !items.length;
    }
    list.id = kit.uid("picker");

    function toggle(name) {
      if (chosen.has(name)) {
        if (opts.single && opts.allowNone === false) return;
        chosen.delete(name);
      } else {
        if (opts.single) chosen.clear();
        chosen.add(name);
      }
      render();
      if (opts.onChange) opts.onChange(value());
    }

    list.addEventListener("keydown", (ev) => {
      if (!items.length) return;
      if (ev.key === "ArrowDown") active = Math.min(items.length - 1, active + 1);
      else if (ev.key === "ArrowUp") active = Math.max(0, active - 1);
      else if (ev.key === " " || ev.key === "Enter") { toggle(items[active]); ev.preventDefault(); return; }
      else return;
      ev.preventDefault();
      render();
    });

    function activeName() { return items[Math.min(active, items.length - 1)]; }

    function ask(initial, done) {
      const input = kit.textField({ value: initial, label: "Name" });
      const form = kit.el("div", { class: "kit-picker-edit" }, [input]);
      const finish = (ok) => {
        form.remove();
        error.textContent = "";
        if (ok) done(input.value.trim());
        // The keyboard goes on from the list (the field it was in is gone).
        if (list.isConnected) list.focus();
      };
      input.addEventListener("keydown", (ev) => {
        if (ev.key === "Enter") {
          ev.preventDefault();
          const err = opts.validate ? opts.validate(input.value.trim()) : null;
          if (err) { error.textContent = err; return; }
          finish(true);
        } else if (ev.key === "Escape") { ev.preventDefault(); ev.stopPropagation(); finish(false); }
      });
      root.insertBefore(form, tools);
      input.focus();
    }

    const tools = kit.el("div", { class: "kit-picker-tools" });
    let renameBtn = null, deleteBtn = null;
    if (opts.allowAdd) tools.append(kit.button({ label: "Add", onClick: () => ask("", (name) => {
      if (!name) return;
      if (opts.onAdd) opts.onAdd(name);
      if (!items.includes(name)) items.push(name);
      if (opts.single) { chosen.clear(); chosen.add(name); }
      active = items.indexOf(name);
      render();
      if (opts.onChange) opts.onChange(value());
    }) }));
    if (opts.allowRename) tools.append(renameBtn = kit.button({ label: "Rename", onClick: () => {
      const old = activeName();
      if (old === undefined) return;
      ask(old, (name) => { if (name && name !== old && opts.onRename) opts.onRename(old, name); });
    } }));
    if (opts.allowDelete) tools.append(deleteBtn = kit.button({ label: "Delete", onClick: () => {
      const name = activeName();
      if (name !== undefined && opts.onDelete) opts.onDelete(name);
    } }));
    if (tools.childElementCount) root.append(tools, error);

    root.set = (newItems, selected) => {
      items = (newItems || []).slice();
      chosen = new Set((opts.single ? (selected ? [selected] : []) : (selected || [])).filter((n) => items.includes(n)));
      active = Math.max(0, Math.min(active, items.length - 1));
      render();
    };
    root.get = value;
    root.items = () => items.slice();
    render();
    return root;
  };
})();
