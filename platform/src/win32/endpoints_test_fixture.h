#pragma once
// The endpoints the tests shared with Linux work on, on Windows: the
// machine's own (under Wine those of its sound driver, which the tests give
// ALSA's null device). platform/src/posix/endpoints_test_fixture.h is the
// Linux form.
#include <gtest/gtest.h>

namespace platform::endpoints::testing {

class EndpointsTest : public ::testing::Test {};

}  // namespace platform::endpoints::testing
