#pragma once
// The generic marshaller between records and registry keys.
//
// Save writes each field of a record as a value (or subkey) named after the
// field; Load reads them back into an existing record and leaves fields
// whose values are missing as they were. A record is a struct described
// once with BOOST_DESCRIBE_STRUCT; tags go beside it (tools/winregistry/tag.h).
//
//   field kind                      Save writes                 Load reads (kind word of type errors)
//   bool                            REG_DWORD 1/0               REG_DWORD/QWORD, non-zero true ("bool")
//   signed int, 64-bit              REG_QWORD                   REG_DWORD/QWORD, cut to width ("int")
//   signed int, 8/16/32-bit         REG_DWORD (low 32 bits)     same ("int")
//   unsigned int, 8/16/32 / 64-bit  REG_DWORD / REG_QWORD       same ("uint")
//   float, double                   REG_SZ, FormatFloat         REG_SZ parsed as 64-bit ("float")
//   std::string, StringType types   REG_SZ                      REG_SZ or REG_EXPAND_SZ, not expanded ("string")
//   text types (MarshalText ...)    REG_SZ of its text          REG_SZ through UnmarshalText ("string")
//   record                          a subkey (same key: embed)  the same
//   std::vector<record>             subkey: "Count" + "0","1".. the same ("slice")
//   other std::vector / std::array  REG_MULTI_SZ                REG_MULTI_SZ ("string"); arrays are written only
//   std::map<text-able key, record> subkey with one per entry   the same ("map")
//   std::unique_ptr / shared_ptr    the pointed-to value        allocated when empty, then read
//   anything else                   "Type %s not handled" line  error "unhandled type %s"
//
// Threads: no state of its own; calls on different keys are independent,
// calls on one key interleave value by value. Failures are returned as
// errors (tools/winregistry/type_error.h); nothing throws.
#include <string_view>
#include <type_traits>

#include "platform/text.h"
#include "tools/winregistry/load.h"
#include "tools/winregistry/save.h"

namespace winregistry {

// Opens parent\path for reading (an empty path: the parent itself) and reads
// the record that `target` points to. An open failure is returned as the
// registry's error; a target that is not a pointer gives ErrNeedPointer, a
// pointer to something other than a record (or a null one) ErrNotStruct.
template <class T>
errors::Error Load(const Key& parent, std::string_view path, T&& target) {
  using Target = std::remove_cvref_t<T>;
  if constexpr (!std::is_pointer_v<Target>) {
    return ErrNeedPointer();
  } else if constexpr (!Record<std::remove_cv_t<std::remove_pointer_t<Target>>>) {
    return ErrNotStruct();
  } else {
    if (target == nullptr) return ErrNotStruct();
    Key key;
    if (const uint32_t code = Key::Open(parent, platform::FromUtf8(path), platform::registry::kKeyRead, key);
        code != 0) {
      return SystemError(code);
    }
    return detail::LoadRecord(key, *target);
  }
}

// Creates or opens parent\path for reading and writing and writes the record
// (given as a value or a pointer; a null pointer saves nothing). A source
// that is not a record gives ErrNotStruct.
template <class T>
errors::Error Save(const Key& parent, std::string_view path, const T& source) {
  if constexpr (std::is_pointer_v<T>) {
    if constexpr (!Record<std::remove_cv_t<std::remove_pointer_t<T>>>) {
      return ErrNotStruct();
    } else {
      if (source == nullptr) return {};
      return Save(parent, path, *source);
    }
  } else if constexpr (!Record<T>) {
    return ErrNotStruct();
  } else {
    Key key;
    if (const uint32_t code = Key::Create(parent, platform::FromUtf8(path), kReadWrite, key); code != 0) {
      return SystemError(code);
    }
    return detail::SaveRecord(key, source);
  }
}

}  // namespace winregistry
