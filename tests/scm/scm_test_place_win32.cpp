// On Windows the system's own service control manager serves the tests.
#include "scm_test_place.h"

namespace arvix::test {

struct ScmTestPlace::Root {};

ScmTestPlace::ScmTestPlace() = default;
ScmTestPlace::~ScmTestPlace() = default;

}  // namespace arvix::test
