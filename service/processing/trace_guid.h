#pragma once
// The library's form of an activity id: our providers number activities
// with 64-bit ids, the library takes Windows' 128-bit GUID layout.
#include <cstdint>

#include "processing/library_contract.h"

namespace norvex {

inline NvxGuid ActivityGuid(std::uint64_t id) noexcept {
  NvxGuid guid{};
  guid.data1 = static_cast<std::uint32_t>(id);
  guid.data2 = static_cast<std::uint16_t>(id >> 32);
  guid.data3 = static_cast<std::uint16_t>(id >> 48);
  return guid;
}

}  // namespace norvex
