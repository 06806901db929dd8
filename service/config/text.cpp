/*
 * Forwards each text helper unchanged to the platform layer, which converts to and from UTF-8 and
 * looks up Windows error messages.
 */
#include "config/text.h"

#include "platform/error_codes.h"
#include "platform/text.h"

namespace norvex {

std::string ToUtf8(std::wstring_view text) { return platform::ToUtf8(text); }

std::wstring FromUtf8(std::string_view text) { return platform::FromUtf8(text); }

std::wstring GetErrorText(uint32_t code) { return platform::WindowsErrorText(code); }

}  // namespace norvex
