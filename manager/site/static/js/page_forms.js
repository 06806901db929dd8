// Form pieces shared by the dialogs: labelled fields, the port-field input
// rule, the one-choice group picker and the tracking of unapplied changes.
(function () {
  "use strict";
  const R = window.ArvixRules;
  const page = window.ArvixPage;
  const kit = window.kit;
  const forms = (page.forms = {});

  // A labelled text field. opts: {value, readonly, type, id}.
  forms.field = function (label, opts) {
    opts = opts || {};
    const input = kit.textField({ value: opts.value, type: opts.type, readOnly: !!opts.readonly });
    if (opts.id) input.id = opts.id;
    input.autocomplete = "off";
    return { row: kit.field(label, input), input };
  };

  // A port field: input breaking the port rule is undone by the kit.
  forms.portField = function (label, opts) {
    opts = opts || {};
    const input = kit.portField({ value: opts.value, readOnly: !!opts.readonly });
    if (opts.id) input.id = opts.id;
    return { row: kit.field(label, input), input };
  };

  // A row with a text and a button acting on it; the button keeps its own
  // name and is described by the text.
  forms.buttonRow = function (label, button) {
    const text = kit.el("span", { class: "kit-field-label", text: label, attrs: { id: kit.uid("lbl") } });
    button.setAttribute("aria-describedby", text.id);
    return kit.el("div", { class: "kit-field" }, [text, button]);
  };

  // A one-choice group picker that can add a new group (the group joins
  // the global list only when the dialog is confirmed). Fires "change".
  forms.groupPicker = function (selected) {
    const items = page.groupNames().slice();
    if (selected && !items.includes(selected)) items.push(selected);
    let picker = null;
    picker = kit.picker({
      single: true,
      label: "Groups",
      allowAdd: true,
      validate: R.groupNameError,
      items,
      selected: selected || "",
      onChange: () => picker.dispatchEvent(new Event("change")),
    });
    return picker;
  };

  forms.pickerValue = (picker) => picker.get() || "";

  // Tracks fields against their applied values: marks changed rows and
  // tells `onChange` whether anything changed.
  forms.tracker = function (onChange) {
    const entries = [];
    const t = {
      add(row, read, initial) {
        const entry = { row, read, initial };
        entries.push(entry);
        return entry;
      },
      update() {
        let any = false;
        for (const e of entries) {
          const changed = e.read() !== e.initial;
          e.row.setChanged(changed);
          any = any || changed;
        }
        onChange(any);
        return any;
      },
      changed() { return entries.some((e) => e.read() !== e.initial); },
      // New stored value for a field: an untouched field shows it, an edited
      // one keeps the edit (still marked when it differs).
      rebase(entry, fresh, write) {
        if (entry.read() === entry.initial) write(fresh);
        entry.initial = fresh;
        t.update();
      },
      // The values as applied: nothing is marked any more.
      settle() {
        for (const e of entries) e.initial = e.read();
        t.update();
      },
    };
    return t;
  };

  // The question asked before unapplied changes are lost; resolves with
  // "Yes", "No" or "Cancel".
  forms.askApply = function () {
    return kit.question("Changes have not been applied.<br>Do you want to apply them now?",
      { buttons: ["Yes", "No", "Cancel"], title: Title });
  };
})();
