/*
 * Checks CRegistry against a key under a temporary system root: reading text and numbers, the
 * message and Windows code of each failure, creating and listing subkeys, moving and closing the
 * handle, and a key deleted while open; the service's text helpers are checked at the end. SetUp
 * writes the values through a raw key with full access, so the read-only keys that OpenKey gives
 * can be shown to refuse writes.
 */
#include "config/registry.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/testing/temp_system_root.h"
#include "config/config_errors.h"
#include "config/text.h"
#include "platform/error_codes.h"

namespace norvex {
namespace {

namespace reg = platform::registry;
using arvix::testing::TempSystemRoot;

class CRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(reg::Key::Create(reg::Hive::kLocalMachine, L"SOFTWARE\\Test", reg::kKeyAllAccess, raw_), 0u);
    raw_.SetString(L"Text", L"hello");
    raw_.SetString(L"Empty", L"");
    raw_.SetDword(L"Number", 4711);
    // The variable is set only after this write, yet GetString returns the value expanded, so
    // expansion happens when the value is read.
    raw_.SetString(L"Expand", L"%ARVIX_TEST_EXPAND%\\x", reg::kRegExpandSz);
    // A QWORD shows that GetDWORD refuses a 64-bit value instead of truncating it.
    raw_.SetQword(L"Big", 1);
    // Text stored without its terminating NUL, as some writers do.
    const std::vector<uint8_t> unterminated = {'a', 0, 'b', 0};
    raw_.SetValue(L"Bare", reg::kRegSz, unterminated);
    ::setenv("ARVIX_TEST_EXPAND", "expanded", 1);
  }
  void TearDown() override { ::unsetenv("ARVIX_TEST_EXPAND"); }

  // Runs `action`, which must throw RegistryError, and returns it.
  template <typename F>
  static RegistryError Thrown(F&& action) {
    try {
      action();
    } catch (const RegistryError& e) {
      return e;
    }
    ADD_FAILURE() << "no RegistryError";
    // Reached only after the failure has been recorded; the placeholder keeps the return type.
    return RegistryError("none", 0);
  }

  TempSystemRoot root_;
  reg::Key raw_;
};

TEST_F(CRegistryTest, ReadsTextAndNumbers) {
  CRegistry key;
  key.OpenKey(reg::Hive::kLocalMachine, L"SOFTWARE\\Test");
  EXPECT_EQ(key.GetString(L"Text"), L"hello");
  EXPECT_EQ(key.GetString(L"text"), L"hello") << "value names compare without case";
  EXPECT_EQ(key.GetString(L"Empty"), L"");
  // Bare holds four bytes with no NUL and still reads as "ab".
  EXPECT_EQ(key.GetString(L"Bare"), L"ab");
  EXPECT_EQ(key.GetString(L"Expand"), L"expanded\\x");
  EXPECT_EQ(key.GetDWORD(L"Number"), 4711u);
  EXPECT_TRUE(key.HasString(L"Text"));
  EXPECT_TRUE(key.HasString(L"Empty"));
  EXPECT_FALSE(key.HasString(L"Missing"));
}

TEST_F(CRegistryTest, EachFailureCarriesItsMessageAndCode) {
  CRegistry key;
  key.OpenKey(reg::Hive::kLocalMachine, L"SOFTWARE\\Test");
  struct Case {
    const char* what;
    std::function<void()> action;
    const char* message;
    uint32_t code;
  };
  // A 300-character key name is longer than the registry allows, and a default-constructed
  // CRegistry has no open key, so its query fails with an invalid handle.
  const Case cases[] = {
      {"open missing", [] { CRegistry k; k.OpenKey(reg::Hive::kLocalMachine, L"SOFTWARE\\Nope"); },
       "Cannot open from registry.", platform::kErrorFileNotFound},
      {"create bad name", [&] { CRegistry k; k.CreateKey(key, std::wstring(300, L'n')); },
       "Cannot open from registry.", platform::kErrorInvalidParameter},
      {"string missing", [&] { key.GetString(L"Missing"); }, "Cannot read string from registry",
       platform::kErrorFileNotFound},
      {"string of a DWORD", [&] { key.GetString(L"Number"); }, "Cannot read string from registry",
       reg::kErrorUnsupportedType},
      {"has string of a DWORD", [&] { key.HasString(L"Number"); }, "Cannot found string from registry",
       reg::kErrorUnsupportedType},
      {"DWORD of a string", [&] { key.GetDWORD(L"Text"); }, "Cannot read DWORD from registry.",
       reg::kErrorUnsupportedType},
      {"DWORD of a QWORD", [&] { key.GetDWORD(L"Big"); }, "Cannot read DWORD from registry.",
       reg::kErrorUnsupportedType},
      {"DWORD missing", [&] { key.GetDWORD(L"Missing"); }, "Cannot read DWORD from registry.",
       platform::kErrorFileNotFound},
      {"write through a read-only key", [&] { key.SetString(L"New", L"x"); }, "Cannot write String to registry.",
       platform::kErrorAccessDenied},
      {"closed key", [] { CRegistry k; k.GetSubKeyNames(); }, "Cannot query key info from the registry",
       platform::kErrorInvalidHandle},
  };
  for (const Case& c : cases) {
    // Thrown copies each error out of its handler, so message and code are compared after the
    // action has returned.
    const RegistryError e = Thrown(c.action);
    EXPECT_STREQ(e.what(), c.message) << c.what;
    EXPECT_EQ(e.Code(), c.code) << c.what;
  }
  std::wstring after;
  // The key opened with OpenKey has read access only, so the refused write must have left no value
  // behind.
  EXPECT_EQ(raw_.GetString(L"New", &after), platform::kErrorFileNotFound);
}

TEST_F(CRegistryTest, CreateWritesAndListsSubkeys) {
  CRegistry parent;
  parent.CreateKey(reg::Hive::kLocalMachine, L"SOFTWARE\\Test\\Parent");
  EXPECT_TRUE(parent.GetSubKeyNames().empty());
  for (const wchar_t* name : {L"beta", L"Alpha", L"gamma"}) {
    CRegistry child;
    child.CreateKey(parent, name);
    child.SetString(L"Name", name);
  }
  // Enumeration gives alphabetical order without regard to case, not creation order: "Alpha" comes
  // first although it was created second.
  EXPECT_EQ(parent.GetSubKeyNames(), (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma"}));
  CRegistry alpha;
  // Key names also compare without case, so "ALPHA" opens "Alpha".
  alpha.OpenKey(parent, L"ALPHA");
  EXPECT_EQ(alpha.GetString(L"Name"), L"Alpha");
}

TEST_F(CRegistryTest, MovesAndClosesTheHandle) {
  CRegistry a;
  a.OpenKey(reg::Hive::kLocalMachine, L"SOFTWARE\\Test");
  CRegistry b = std::move(a);
  // The moved-from object no longer owns the handle.
  EXPECT_FALSE(a.IsOpen());
  ASSERT_TRUE(b.IsOpen());
  EXPECT_EQ(b.GetString(L"Text"), L"hello");
  // A failed open leaves the object as it was.
  EXPECT_THROW(b.OpenKey(reg::Hive::kLocalMachine, L"SOFTWARE\\Nope"), RegistryError);
  EXPECT_EQ(b.GetString(L"Text"), L"hello");
  b.Close();
  EXPECT_FALSE(b.IsOpen());
  // After Close any read fails, because the handle is gone.
  EXPECT_THROW(b.GetString(L"Text"), RegistryError);
}

TEST_F(CRegistryTest, KeyDeletedUnderTheReader) {
  CRegistry key;
  key.OpenKey(reg::Hive::kLocalMachine, L"SOFTWARE\\Test");
  reg::Key software;
  ASSERT_EQ(reg::Key::Open(reg::Hive::kLocalMachine, L"SOFTWARE", reg::kKeyAllAccess, software), 0u);
  // The tree is deleted through a second handle while key stays open; the next read through key
  // fails with kErrorKeyDeleted instead of finding the value.
  ASSERT_EQ(software.DeleteTree(L"Test"), 0u);
  const RegistryError e = Thrown([&] { key.GetString(L"Text"); });
  EXPECT_EQ(e.Code(), platform::kErrorKeyDeleted);
}

TEST(ServiceText, ConvertsAndNamesErrors) {
  const std::wstring text = L"Grüße ④ \U0001F3B5";
  // A code point above U+FFFF takes four UTF-8 bytes and must survive the round trip back to the
  // wide text.
  EXPECT_EQ(ToUtf8(text), "Grüße ④ \xF0\x9F\x8E\xB5");
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
  EXPECT_EQ(ToUtf8(L""), "");
  EXPECT_EQ(FromUtf8(""), L"");
  EXPECT_EQ(GetErrorText(0), L"No error");
  EXPECT_EQ(GetErrorText(2), L"The system cannot find the file specified.");
  EXPECT_EQ(GetErrorText(5), L"Access is denied.");
}

}  // namespace
}  // namespace norvex
