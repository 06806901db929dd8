#include "platform/text.h"

#include <locale.h>
#include <wctype.h>

namespace platform {
namespace {

// The case mapping of a fixed locale, so that folding never follows the
// process's LC_CTYPE (which a program may change at any time, as GTK does).
// C.UTF-8 is built into the C library. Without it non-ASCII characters stay
// as they are, which is at least the same in every locale.
locale_t FoldingLocale() noexcept {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::wstring FoldCase(std::wstring_view text) {
  std::wstring out(text);
  const locale_t locale = FoldingLocale();
  for (auto& c : out) {
    if (c >= L'A' && c <= L'Z') {
      c = static_cast<wchar_t>(c + (L'a' - L'A'));
    } else if (c >= 0x80 && locale != static_cast<locale_t>(nullptr)) {
      c = static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(c), locale));
    }
  }
  return out;
}

}  // namespace platform
