/*
 * Table-driven check of the JSON text MakeAdminAccountRequest builds from a wide password and the
 * unlogged flag.
 */
#include "processing/admin_account.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace norvex {
namespace {

TEST(AdminAccountRequestTest, TextOfTheAccountRequest) {
  struct Case {
    std::wstring password;
    bool unlogged;
    std::string request;
  };
  // Prefix shared by every case with a non-empty password; the password goes into "secret_clear"
  // right after it.
  const std::string head = R"({"_auth":{"init":{"setup_account":{"user":"admin","secret_clear":")";
  // An empty password gives a null "setup_account" whatever the flag. Quotes, backslashes and
  // control characters come out JSON-escaped, and non-ASCII letters come out as UTF-8 bytes.
  const Case cases[] = {
      {L"", true, R"({"_auth":{"init":{"setup_account":null}}})"},
      {L"", false, R"({"_auth":{"init":{"setup_account":null}}})"},
      {L"s3cret", false, head + R"(s3cret"},"setup_is_admin":true}}})"},
      {L"s3cret", true, head + R"(s3cret"},"setup_is_admin":true,"unlogged_access":"v"}}})"},
      {L"a\"b\\c", false, head + R"(a\"b\\c"},"setup_is_admin":true}}})"},
      {L"\b\f\n\r\t", false, head + R"(\b\f\n\r\t"},"setup_is_admin":true}}})"},
      {L"pässwörd", false, head + "p\xC3\xA4ssw\xC3\xB6rd" + R"("},"setup_is_admin":true}}})"},
  };
  for (const Case& c : cases) {
    // Streaming the password as UTF-8 names the failing case in the output.
    EXPECT_EQ(MakeAdminAccountRequest(c.password, c.unlogged), c.request) << platform::ToUtf8(c.password);
  }
}

}  // namespace
}  // namespace norvex
