/*
 * Checks that the console control handler signals the stop event and logs, and that a failed
 * signal becomes a logged error rather than an exception.
 */
#include "host/console_control.h"

#include <gtest/gtest.h>

#include "config/config_errors.h"
#include "logging/log.h"
#include "platform/error_codes.h"

namespace norvex {
namespace {

TEST(ConsoleControlTest, SignalsTheStopEventAndLogs) {
  logging::CapturedLog log;
  platform::Event stop;
  EXPECT_TRUE(HandleConsoleControl(stop));
  EXPECT_TRUE(stop.IsSet());
  EXPECT_TRUE(log.Contains(L"Interrupt Caught, leaving"));
}

// A closed event makes the set fail, and LastSetError reports that as an invalid handle.
TEST(ConsoleControlTest, AFailedSetIsAnEventErrorWithTheWindowsCode) {
  platform::Event stop;
  stop.Close();
  try {
    SignalStopForControl(stop);
    FAIL() << "no exception";
  } catch (const EventError& error) {
    EXPECT_STREQ(error.what(), "Cannot open set event");
    EXPECT_EQ(error.Code(), platform::kErrorInvalidHandle);
  }
}

// The same failure through the handler is caught and logged with its code.
TEST(ConsoleControlTest, AFailedSetIsLoggedOnTheSignalThreadNotThrown) {
  logging::CapturedLog log;
  platform::Event stop;
  stop.Close();
  bool handled = false;
  EXPECT_NO_THROW(handled = HandleConsoleControl(stop));
  EXPECT_TRUE(handled);  // not handled would let the signal end the process
  EXPECT_TRUE(log.Contains(L"Cannot open set event (error 6)"));
}

}  // namespace
}  // namespace norvex
