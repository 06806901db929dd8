#include "platform/guid.h"

#include <objbase.h>

#include <cstring>
#include <random>

namespace platform {

// CoCreateGuid hands out version-4 identifiers from the system's random
// source, in the same field layout as Guid.
Guid NewRandomGuid() {
  GUID g{};
  Guid out;
  if (FAILED(::CoCreateGuid(&g))) {
    // Never hand out a fixed value: fall back to the library's generator.
    std::random_device device;
    g.Data1 = device();
    g.Data2 = static_cast<unsigned short>(device());
    g.Data3 = static_cast<unsigned short>((device() & 0x0FFF) | 0x4000);
    for (auto& b : g.Data4) b = static_cast<unsigned char>(device());
    g.Data4[0] = static_cast<unsigned char>((g.Data4[0] & 0x3F) | 0x80);
  }
  out.data1 = g.Data1;
  out.data2 = g.Data2;
  out.data3 = g.Data3;
  std::memcpy(out.data4.data(), g.Data4, 8);
  return out;
}

}  // namespace platform
