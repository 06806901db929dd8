#include "platform/error_codes.h"

#include <cstring>

namespace platform {

std::string ErrnoText(int errnum) {
  char buffer[256];
  // The C runtime's strerror_s always writes a terminated text.
  if (::strerror_s(buffer, sizeof buffer, errnum) != 0) return "Unknown error";
  return buffer;
}

}  // namespace platform
