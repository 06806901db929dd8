/*
 * Checks the parameters text for verbosities inside and outside the stored range, with and without
 * the event log.
 */
#include "host/service_parameters.h"

#include <gtest/gtest.h>

namespace norvex {
namespace {

TEST(ServiceParametersText, VerbosityCountsAndEventLog) {
  struct Case {
    // 4 is the default with no -v, so 9 means five -v and 10 means six, the first count stored as
    // nothing.
    int verbosity;  // 4 + number of -v
    bool event_log;
    const wchar_t* text;
  };
  const Case cases[] = {
      {4, false, L""},
      {5, false, L"-v "},
      {6, true, L"-vv --event-log "},
      {9, false, L"-vvvvv "},
      {10, false, L""},  // six -v store nothing for the verbosity
      {10, true, L"--event-log "},
      {15, false, L""},
      {4, true, L"--event-log "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verbosity);
    EXPECT_EQ(BuildServiceParametersText(c.verbosity, c.event_log), c.text);
  }
}

}  // namespace
}  // namespace norvex
