// The processing manager's process-wide rule. The rule is for the whole
// process, so each case runs in a fresh child process (death-test style
// "threadsafe" re-executes the test binary).
#include "processing/processing_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/testing/temp_system_root.h"

namespace norvex {
namespace {

// 0: the second manager was refused with the message; 1: it was accepted;
// 2: another failure.
int SecondManagerOutcome() {
  arvix::testing::TempSystemRoot root;
  helper::CDynLoader loader;
  if (!loader.LoadProcessingLibrary(L"norvex.arvix.so")) return 2;
  { CProcessing first(&loader); }  // gone again: the flag stays set
  try {
    CProcessing second(&loader);
    return 1;
  } catch (const std::runtime_error& e) {
    return std::string(e.what()) == "Can not have multiple CProcessing instances" ? 0 : 2;
  }
}

TEST(ProcessingManagerDeathTest, OnlyTheFirstManagerOfAProcessMayExist) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(SecondManagerOutcome()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace norvex
