/*
 * Looks up prefix plus name for each entry of one group, stores each address at the entry's own
 * index, and records a missing required function in a ResolveState shared across groups, from
 * which MissingFunctionError builds the final error.
 */
#include "process/procloader/function_table.h"

#include <string>

#include "process/procloader/procloader.h"

namespace procloader {

const errors::Error& ErrMissingFunction() {
  static const errors::Error error = errors::New("missing function in dynamic library");
  return error;
}

bool ResolveGroup(const dynlib::Library& library, std::string_view prefix,
                  std::span<const FunctionEntry> entries, int group, std::span<void*> addresses,
                  ResolveState& state) {
  bool has_required = false;
  int stopped_subgroup = -1;  // an optional subgroup that met a missing function
  std::string name;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FunctionEntry& entry = entries[i];
    if (entry.group != group) continue;
    if (entry.subgroup == 0) has_required = true;
    // Only the most recently stopped subgroup is skipped, so each optional subgroup's entries must
    // stand together in the table.
    if (entry.subgroup == stopped_subgroup) continue;
    name.assign(prefix);
    name += entry.name;
    auto [address, err] = library.GetSymbol(name);
    if (err) {
      if (entry.subgroup != 0) {
        stopped_subgroup = entry.subgroup;
        continue;
      }
      state.incomplete = true;
      if (!state.missing) state.missing = err;
      return true;  // the rest of the group is not looked up: the load fails after it
    }
    addresses[i] = address;
  }
  return has_required;
}

errors::Error MissingFunctionError(const ResolveState& state) {
  // Without a recorded lookup error the bare base error is returned; otherwise its text follows
  // the base, as in "missing function in dynamic library: symbol not found: ...".
  if (!state.missing) return ErrMissingFunction();
  return errors::Wrap(ErrMissingFunction(), state.missing.Text());
}

}  // namespace procloader
