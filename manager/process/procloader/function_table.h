#pragma once
// Resolving a library's functions group by group.
//
// Each function of a table belongs to a group and, within it, either to the
// required functions (subgroup 0) or to one optional subgroup (1, 2, ...).
// A missing required function marks the table incomplete, records the
// lookup's error (the first one only) and ends the group; a missing optional
// function leaves it and the rest of its subgroup unresolved, silently.
#include <span>
#include <string_view>

#include "process/dynlib/dynlib.h"

namespace procloader {

struct FunctionEntry {
  int group;
  int subgroup;  // 0: required
  const char* name;
};

// The index of `name` in `entries`, for addressing resolved functions; a
// name that is not there fails to compile where it is used as a constant.
template <std::size_t N>
consteval std::size_t IndexOf(const FunctionEntry (&entries)[N], std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (name == entries[i].name) return i;
  }
  throw "no such function in the table";
}

struct ResolveState {
  bool incomplete = false;
  errors::Error missing;  // the first missing required function's lookup error
};

// Resolves the functions of `group` under `prefix` into `addresses` (indexed
// like `entries`). Returns true when the group has required functions.
bool ResolveGroup(const dynlib::Library& library, std::string_view prefix,
                  std::span<const FunctionEntry> entries, int group, std::span<void*> addresses,
                  ResolveState& state);

// "missing function in dynamic library" with the recorded error, or alone.
errors::Error MissingFunctionError(const ResolveState& state);

}  // namespace procloader
