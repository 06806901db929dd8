#pragma once
// Conversions between the platform's Guid and the system's GUID (the same
// layout, kept apart so that no header outside platform/ needs windows.h).
#include <windows.h>

#include "platform/guid.h"

namespace platform {

inline GUID ToNativeGuid(const Guid& g) {
  GUID out{g.data1, g.data2, g.data3, {}};
  for (int i = 0; i < 8; ++i) out.Data4[i] = g.data4[i];
  return out;
}

inline Guid FromNativeGuid(const GUID& g) {
  Guid out{g.Data1, g.Data2, g.Data3, {}};
  for (int i = 0; i < 8; ++i) out.data4[i] = g.Data4[i];
  return out;
}

}  // namespace platform
