/*
 * Checks the byte-level value helpers against fixed byte sequences. The tests cover the encoders'
 * exact output, the decoders' tolerance for malformed stored data, exact-width number decoding,
 * environment expansion, ShapeValue's admission and shaping rules, and type-name round trips.
 * Utf16Bytes builds stored data directly, so cases can include layouts the encoders never produce,
 * such as missing terminators or an odd trailing byte. The expansion and ShapeValue tests set an
 * environment variable on the running process and read it back through ExpandEnvironmentText.
 */
#include "platform/registry_value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform::registry {
namespace {

using Bytes = std::vector<uint8_t>;

// Adds no terminator. Cases that need embedded NULs pass an explicit-length u16string_view, since
// building one from a bare literal would stop at the first NUL.
Bytes Utf16Bytes(std::u16string_view units) {
  Bytes out;
  for (char16_t u : units) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

TEST(RegistryValueTest, EncodersProduceWindowsBytes) {
  EXPECT_EQ(EncodeString(L"Ab"), (Bytes{'A', 0, 'b', 0, 0, 0}));
  EXPECT_EQ(EncodeString(L""), (Bytes{0, 0}));
  // A character outside the BMP is a surrogate pair in UTF-16.
  EXPECT_EQ(EncodeString(L"\U0001D11E"), (Bytes{0x34, 0xD8, 0x1E, 0xDD, 0, 0}));
  EXPECT_EQ(EncodeString(L"\u00e9"), (Bytes{0xE9, 0, 0, 0}));
  const std::vector<std::wstring> list{L"a", L"bc"};
  EXPECT_EQ(EncodeMultiString(list), (Bytes{'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}));
  // An empty list is just the final terminator.
  EXPECT_EQ(EncodeMultiString({}), (Bytes{0, 0}));
  // Both numbers come out least significant byte first.
  EXPECT_EQ(EncodeDword(0x11223344), (Bytes{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(EncodeQword(0x0102030405060708ULL), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(RegistryValueTest, StringDecodingAcceptsWhatOtherWritersStore) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::wstring expected;
  };
  // Cases are written as raw bytes because the encoders always terminate and never produce an odd
  // length. The unpaired high surrogate case expects U+FFFD followed by "x".
  const Case cases[] = {
      {"terminated", Utf16Bytes(u"Name\0"), L"Name"},
      {"without terminator", Utf16Bytes(u"Name"), L"Name"},
      {"odd trailing byte", [] { Bytes b = Utf16Bytes(u"Na"); b.push_back('x'); return b; }(), L"Na"},
      {"stops at the first NUL", Utf16Bytes(std::u16string_view(u"ab\0cd\0", 6)), L"ab"},
      {"empty data", Bytes{}, L""},
      {"single byte", Bytes{'a'}, L""},
      {"surrogate pair", Utf16Bytes(u"\U0001D11E"), L"\U0001D11E"},
      {"unpaired surrogate", Utf16Bytes(std::u16string_view(u"\xD834x", 2)), L"\uFFFDx"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeString(c.bytes), c.expected) << c.what;
}

TEST(RegistryValueTest, MultiStringDecodingStopsAtTheEmptyString) {
  struct Case {
    const char* what;
    std::u16string_view units;
    std::vector<std::wstring> expected;
  };
  // In "empty string ends the list", the NUL right after "a\0" is an empty entry, so "b" is never
  // reached.
  const Case cases[] = {
      {"well formed", std::u16string_view(u"a\0bc\0\0", 6), {L"a", L"bc"}},
      {"no final NUL", std::u16string_view(u"a\0bc\0", 5), {L"a", L"bc"}},
      {"last string unterminated", std::u16string_view(u"a\0bc", 4), {L"a", L"bc"}},
      {"empty list", std::u16string_view(u"\0", 1), {}},
      {"empty string ends the list", std::u16string_view(u"a\0\0b\0\0", 6), {L"a"}},
      {"nothing", std::u16string_view(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeMultiString(Utf16Bytes(c.units)), c.expected) << c.what;
}

TEST(RegistryValueTest, NumbersNeedTheirExactWidth) {
  EXPECT_EQ(DecodeDword(Bytes{1, 0, 0, 0x80}), 0x80000001u);
  EXPECT_EQ(DecodeQword(Bytes{1, 0, 0, 0, 0, 0, 0, 0x80}), 0x8000000000000001ULL);
  // A width of 8 is refused for a DWORD, and 4 for a QWORD: neighbouring sizes do not count.
  for (size_t n : {0u, 3u, 5u, 8u}) EXPECT_FALSE(DecodeDword(Bytes(n, 1)).has_value()) << n;
  for (size_t n : {0u, 4u, 7u, 9u}) EXPECT_FALSE(DecodeQword(Bytes(n, 1)).has_value()) << n;
}

TEST(RegistryValueTest, ExpandsEnvironmentReferencesAsWindowsDoes) {
  ASSERT_TRUE(platform::SetEnvironmentVariable("ARVIX_REG_TEST_DIR", "/opt/x"));
#ifndef _WIN32
  ::unsetenv("ARVIX_REG_TEST_UNSET");  // nothing sets it on Windows
#endif
  struct Case {
    std::wstring in;
    std::wstring out;
  };
  // "%ARVIX_REG_TEST_UNSET%ARVIX_REG_TEST_DIR%" keeps "%ARVIX_REG_TEST_UNSET" and expands the
  // second name, because the closing % of the unknown name opens the next reference.
  const Case cases[] = {
      {L"%ARVIX_REG_TEST_DIR%\\bin", L"/opt/x\\bin"},
      {L"a%ARVIX_REG_TEST_DIR%b%ARVIX_REG_TEST_DIR%", L"a/opt/xb/opt/x"},
      {L"%ARVIX_REG_TEST_UNSET%", L"%ARVIX_REG_TEST_UNSET%"},
      {L"100%", L"100%"},
      {L"%%", L"%%"},
      {L"%ARVIX_REG_TEST_UNSET%ARVIX_REG_TEST_DIR%", L"%ARVIX_REG_TEST_UNSET/opt/x"},
      {L"plain", L"plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandEnvironmentText(c.in), c.out) << std::string(c.in.begin(), c.in.end());
}

TEST(RegistryValueTest, ShapeValueAppliesTypeRestrictionsLikeRegGetValue) {
  ASSERT_TRUE(platform::SetEnvironmentVariable("ARVIX_REG_TEST_DIR", "/opt/x"));
  struct Case {
    const char* what;
    uint32_t flags;
    uint32_t stored_type;
    Bytes stored;
    uint32_t rc;
    uint32_t type;  // checked when rc == 0
    Bytes out;      // checked when rc == 0
  };
  // sz carries its terminator while unterminated lacks it, so the second case shows TerminatedText
  // adding the NUL.
  const Bytes sz = EncodeString(L"v");
  const Bytes unterminated = Utf16Bytes(u"v");
  const Bytes expand = EncodeString(L"%ARVIX_REG_TEST_DIR%");
  const Bytes dword = EncodeDword(7);
  // The literal 87 equals the kErrorInvalidParameter that ShapeValue returns for bad flag words.
  const Case cases[] = {
      {"REG_SZ as REG_SZ", kRrfRtRegSz, kRegSz, sz, 0, kRegSz, sz},
      {"unterminated text gets its NUL", kRrfRtRegSz, kRegSz, unterminated, 0, kRegSz, sz},
      {"REG_EXPAND_SZ through REG_SZ is expanded", kRrfRtRegSz, kRegExpandSz, expand, 0, kRegSz,
       EncodeString(L"/opt/x")},
      {"REG_EXPAND_SZ through REG_SZ with no-expand is refused", kRrfRtRegSz | kRrfNoExpand, kRegExpandSz,
       expand, kErrorUnsupportedType, 0, {}},
      {"both text types unexpanded", kRrfRtRegSz | kRrfRtRegExpandSz | kRrfNoExpand, kRegExpandSz, expand, 0,
       kRegExpandSz, expand},
      {"REG_EXPAND_SZ restriction without no-expand", kRrfRtRegExpandSz, kRegExpandSz, expand, 87, 0, {}},
      {"any type expands", kRrfRtAny, kRegExpandSz, expand, 0, kRegSz, EncodeString(L"/opt/x")},
      {"DWORD read as text", kRrfRtRegSz, kRegDword, dword, kErrorUnsupportedType, 0, {}},
      {"text read as DWORD", kRrfRtRegDword, kRegSz, sz, kErrorUnsupportedType, 0, {}},
      {"short DWORD", kRrfRtRegDword, kRegDword, Bytes{1, 2, 3}, kErrorDatatypeMismatch, 0, {}},
      {"DWORD", kRrfRtRegDword, kRegDword, dword, 0, kRegDword, dword},
      {"4-byte binary as RRF_RT_DWORD", kRrfRtDword, kRegBinary, dword, 0, kRegBinary, dword},
      {"5-byte binary as RRF_RT_DWORD", kRrfRtDword, kRegBinary, Bytes(5, 0), kErrorDatatypeMismatch, 0, {}},
      {"QWORD read as DWORD", kRrfRtRegDword, kRegQword, EncodeQword(1), kErrorUnsupportedType, 0, {}},
      {"no type bit", kRrfNoExpand, kRegSz, sz, 87, 0, {}},
      {"unknown flag bit", kRrfRtRegSz | 0x01000000, kRegSz, sz, 87, 0, {}},
      {"MULTI_SZ gets its final NUL", kRrfRtRegMultiSz, kRegMultiSz, Utf16Bytes(std::u16string_view(u"a\0", 2)),
       0, kRegMultiSz, Utf16Bytes(std::u16string_view(u"a\0\0", 3))},
      {"MULTI_SZ unterminated", kRrfRtRegMultiSz, kRegMultiSz, Utf16Bytes(u"a"), 0, kRegMultiSz,
       Utf16Bytes(std::u16string_view(u"a\0\0", 3))},
      {"binary is untouched", kRrfRtRegBinary, kRegBinary, Bytes{0, 1, 2}, 0, kRegBinary, Bytes{0, 1, 2}},
  };
  for (const Case& c : cases) {
    uint32_t type = 99;
    // Values that no success would produce, so any write on a failure path is caught.
    Bytes out{0xEE};
    const uint32_t rc = ShapeValue(c.flags, c.stored_type, c.stored, &type, &out);
    // ASSERT ends the test at the first wrong code, since comparing outputs would then be
    // meaningless.
    ASSERT_EQ(rc, c.rc) << c.what;
    if (rc == 0) {
      EXPECT_EQ(type, c.type) << c.what;
      EXPECT_EQ(out, c.out) << c.what;
    } else {
      EXPECT_EQ(out, Bytes{0xEE}) << c.what << ": output touched on failure";
    }
  }
}

TEST(RegistryValueTest, TypeNamesRoundTrip) {
  // Only these seven types are round-tripped. REG_DWORD_BIG_ENDIAN and REG_LINK are also in the
  // table but untested here.
  for (uint32_t type : {kRegNone, kRegSz, kRegExpandSz, kRegBinary, kRegDword, kRegMultiSz, kRegQword}) {
    uint32_t parsed = 999;
    ASSERT_TRUE(ParseTypeName(TypeName(type), &parsed)) << type;
    EXPECT_EQ(parsed, type);
  }
  uint32_t parsed = 0;
  EXPECT_TRUE(ParseTypeName(L"reg_dword", &parsed));
  EXPECT_EQ(parsed, kRegDword);
  EXPECT_FALSE(ParseTypeName(L"REG_FOO", &parsed));
  // 99 is in neither the table nor this list of known types, so the fallback name is returned.
  EXPECT_EQ(TypeName(99), L"REG_UNKNOWN");
}

}  // namespace
}  // namespace platform::registry
