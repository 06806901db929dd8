#include "host/service_arguments.h"

#include <gtest/gtest.h>

namespace norvex {
namespace {

TEST(ServiceArguments, LineIsEveryArgumentThenTheParameters) {
  EXPECT_EQ(BuildServiceArgumentLine({L"NORVEX Arvix drv"}, L"-vv "), L"NORVEX Arvix drv -vv ");
  EXPECT_EQ(BuildServiceArgumentLine({L"svc", L"a"}, L""), L"svc a ");
  EXPECT_EQ(BuildServiceArgumentLine({L"svc"}, L"-v --event-log"), L"svc -v --event-log ");
}

TEST(ServiceArguments, SplitTakesTheWordsBetweenSpaces) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> words;
  };
  const Case cases[] = {
      {L"NORVEX Arvix drv -vv ", {L"NORVEX", L"Arvix", L"drv", L"-vv"}},
      // Only the ends are trimmed of line breaks and tabs; inside, a word
      // ends at a space and keeps what comes before it.
      {L"\t svc\r\n  -v --event-log \n", {L"svc\r\n", L"-v", L"--event-log"}},
      {L"svc -v\t-v", {L"svc", L"-v\t-v"}},  // only a space ends a word
      {L" \r\n\t", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitServiceArgumentLine(c.line), c.words) << c.line;
}

}  // namespace
}  // namespace norvex
