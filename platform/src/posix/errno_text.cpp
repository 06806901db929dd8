#include "platform/error_codes.h"

#include <cstring>

namespace platform {

std::string ErrnoText(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = ::strerror_r(errnum, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error");
}

}  // namespace platform
