/*
 * Checks SplitCommandLine against a table of lines and the argument lists they must give. The
 * cases cover a quoted program path, doubled blanks, backslash runs before quotes, a doubled quote
 * inside a group, tabs with a trailing blank, and an empty line.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct Case {
  const wchar_t* line;
  std::vector<std::wstring> args;
};

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  const Case cases[] = {
      {LR"("/opt/arvix/bin/arvix-service" --service)", {L"/opt/arvix/bin/arvix-service", L"--service"}},
      {LR"("/path with space/prog" a  b)", {L"/path with space/prog", L"a", L"b"}},
      {LR"(C:\dir\prog.exe "a b" c)", {LR"(C:\dir\prog.exe)", L"a b", L"c"}},
      {LR"(p a\\\"b)", {L"p", LR"(a\"b)"}},
      {LR"(p "a\\" b)", {L"p", LR"(a\)", L"b"}},
      {LR"(p a\b\c)", {L"p", LR"(a\b\c)"}},
      {LR"(p "x""y")", {L"p", LR"(x"y)"}},
      {L"p\t-vv\t ", {L"p", L"-vv"}},
      {L"", {L""}},
  };
  // A failure prints the line's length to tell the cases apart.
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << std::wstring(c.line).size();
}

}  // namespace
}  // namespace platform
