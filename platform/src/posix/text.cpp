/*
 * Converts text between wide strings, UTF-8, UTF-16 and file system paths. The width of wchar_t is
 * checked at compile time: with 2 bytes a wide string is UTF-16 and surrogate pairs are joined or
 * split, otherwise each wchar_t is one code point. AppendUtf8 and DecodeUtf8 do the per-code-point
 * work for ToUtf8 and FromUtf8. Malformed input never fails a conversion; each bad sequence
 * becomes one U+FFFD and decoding resumes right after it. Off Windows, paths pass through UTF-8.
 */
#include "platform/text.h"

namespace platform {
namespace {

// Written for every code point that cannot be encoded or decoded.
constexpr char32_t kReplacement = 0xFFFD;

// Writes one code point as 1 to 4 UTF-8 bytes, replacing surrogates and values above U+10FFFF
// first so the output is always valid. Example: U+00E9 gives 0xC0|(0xE9>>6)=0xC3, then
// 0x80|(0xE9&0x3F)=0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Four-byte form for U+10000 to U+10FFFF; c>>18 is at most 4 here, so the lead byte is at most
    // 0xF4.
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one code point starting at text[i]; advances i past it.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i++]);
  if (b0 < 0x80) return b0;
  int extra;
  char32_t c;
  char32_t min;
  // The lead byte's pattern sets the number of continuation bytes, the payload bits it carries and
  // the smallest code point that length may encode. A lone continuation byte or a byte of 0xF8 and
  // above matches none of these and costs only itself.
  if ((b0 & 0xE0) == 0xC0) { extra = 1; c = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { extra = 2; c = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { extra = 3; c = b0 & 0x07; min = 0x10000; }
  else return kReplacement;
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size()) return kReplacement;
    const auto b = static_cast<unsigned char>(text[i]);
    // For "a\xE2\x91z", i is left on 'z', which the next call decodes normally.
    if ((b & 0xC0) != 0x80) return kReplacement;  // do not swallow the next lead byte
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  // Rejects overlong forms, such as C0 AF decoding to 0x2F, which is below 0x80. Also rejects
  // encoded surrogates, such as ED A0 80 decoding to 0xD800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  return c;
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
  std::string out;
  // The input length is only a lower bound on the output; reserving it saves early reallocations.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    // A high surrogate followed by a low one becomes one code point: D83C DFB5 gives 0x10000 +
    // (0x3C<<10) + 0x3B5 = 0x1F3B5. An unpaired surrogate is passed on as it is and replaced by
    // AppendUtf8.
    if constexpr (sizeof(wchar_t) == 2) {
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
        const char32_t lo = static_cast<char32_t>(text[i + 1]);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
          ++i;
        }
      }
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::wstring FromUtf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char32_t c = DecodeUtf8(text, i);
    if constexpr (sizeof(wchar_t) == 2) {
      // Splits code points above 0xFFFF back into a pair: 0x1F3B5 gives 0xD83C and 0xDFB5.
      if (c >= 0x10000) {
        out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

// With a 2-byte wchar_t no unit reaches 0x10000, so units, pairs and even unpaired surrogates are
// copied unchanged; with a wider wchar_t, astral code points are split here.
std::u16string ToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    char32_t c = static_cast<char32_t>(w);
    if (c > 0x10FFFF) c = kReplacement;
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// A valid pair is kept as two units when wchar_t is 2 bytes and combined otherwise; an unpaired
// surrogate becomes U+FFFD at either width.
std::wstring FromUtf16(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      if constexpr (sizeof(wchar_t) == 2) {
        out.push_back(static_cast<wchar_t>(c));
        out.push_back(static_cast<wchar_t>(text[++i]));
        continue;
      }
      // Reached only when wchar_t is wider than 2 bytes.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

// Windows' paths hold UTF-16 (wchar_t), Linux's bytes read as UTF-8.
#ifdef _WIN32
std::filesystem::path ToPath(std::wstring_view text) { return std::filesystem::path(std::wstring(text)); }
std::wstring FromPath(const std::filesystem::path& path) { return path.native(); }
#else
// The path holds the UTF-8 bytes of the name; FromPath decodes them back, and any invalid bytes in
// a name listed from disk become U+FFFD.
std::filesystem::path ToPath(std::wstring_view text) { return std::filesystem::path(ToUtf8(text)); }
std::wstring FromPath(const std::filesystem::path& path) { return FromUtf8(path.native()); }
#endif

}  // namespace platform
