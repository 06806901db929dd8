/*
 * Gives a test process fresh, empty registry hives and lets programs it starts share them. The
 * constructor starts a HiveRedirect and publishes its base key in ARVIX_TEST_HIVES. The destructor
 * clears that variable and undoes the redirect. A started program calls JoinFromEnvironment to
 * open the existing keys named there.
 */
#include "platform/registry_test_hives.h"

#include "registry_test_redirect.h"

#include <cstdlib>

#include "platform/text.h"

namespace platform::registry {

namespace {
constexpr const wchar_t* kVariable = L"ARVIX_TEST_HIVES";
}

struct TestHives::State {
  testing::HiveRedirect redirect;
};

TestHives::TestHives() : state_(std::make_unique<State>()) {
  if (!state_->redirect.Start()) {
    error_ = state_->redirect.Error();
    return;
  }
  // Both the C runtime's copy of the environment and the process's, which
  // started programs inherit.
  ::_wputenv_s(kVariable, state_->redirect.Base().c_str());
}

TestHives::~TestHives() {
  // A failed Start has already called Stop itself, so there is nothing left to undo.
  if (!error_.empty()) return;
  ::_wputenv_s(kVariable, L"");
  state_->redirect.Stop();
}

bool TestHives::JoinFromEnvironment(std::string* error) {
  const wchar_t* base = ::_wgetenv(kVariable);
  // When no test hives are published, there is nothing to join, and that counts as success.
  if (base == nullptr || *base == L'\0') return true;
  const LSTATUS rc = testing::HiveRedirect::Redirect(base, false);
  if (rc != ERROR_SUCCESS && error != nullptr) {
    *error = "cannot open the test's hives below HKEY_CURRENT_USER\\" + ToUtf8(base) + ": error " + std::to_string(rc);
  }
  return rc == ERROR_SUCCESS;
}

}  // namespace platform::registry
