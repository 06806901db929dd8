#include "platform/text.h"

#include <windows.h>

namespace platform {

// The system's invariant lower-case mapping (LCMAP_LOWERCASE without a
// locale's special rules), so that folding is the same whatever the user's
// language; the registry compares names the same way.
std::wstring FoldCase(std::wstring_view text) {
  std::wstring out(text);
  if (out.empty()) return out;
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, out.data(), static_cast<int>(out.size()),
                                out.data(), static_cast<int>(out.size()), nullptr, nullptr, 0);
  if (n != static_cast<int>(out.size())) {
    // Simple mappings never change the length; should the call fail, ASCII
    // at least folds.
    out.assign(text);
    for (auto& c : out) {
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + (L'a' - L'A'));
    }
  }
  return out;
}

}  // namespace platform
