#include "platform/registry_test_hives.h"

namespace platform::registry {

// The hives follow ARVIX_SYSTEM_ROOT, which the test has pointed at a
// folder of its own and which every program it starts inherits.
struct TestHives::State {};

TestHives::TestHives() = default;
TestHives::~TestHives() = default;
bool TestHives::JoinFromEnvironment(std::string*) { return true; }

}  // namespace platform::registry
