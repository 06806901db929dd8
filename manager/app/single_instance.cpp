/*
 * Keeps one process-wide lock for each name, or hands over to the process that already holds it by
 * raising its window and exiting. CreateSingleInstance stores the lock it takes in a file-level
 * pointer, and ReleaseSingleInstance resets that pointer.
 */
#include "app/single_instance.h"

#include <cstdlib>
#include <memory>

#include "platform/instance_lock.h"
#include "platform/window_tools.h"

namespace vdm {

namespace {

// Holds the lock until ReleaseSingleInstance, or until static destruction at exit.
std::unique_ptr<platform::InstanceLock> singleInstance;

void raiseWindow(const std::string& title) {
  const auto window = platform::FindTopLevelWindow(title);
  if (!window) return;
  // A minimized window is restored before showing and raising.
  if (platform::IsWindowMinimized(*window)) platform::RestoreWindow(*window);
  if (!platform::IsTopLevelWindowVisible(*window)) platform::ShowTopLevelWindow(*window);
  platform::BringWindowToForeground(*window);
}

}  // namespace

void CreateSingleInstance(const std::string& name, const std::string& title) {
  std::unique_ptr<platform::InstanceLock> lock;
  switch (platform::InstanceLock::Acquire(name, &lock)) {
    case platform::InstanceLock::Result::kAcquired:
      singleInstance = std::move(lock);
      return;
    case platform::InstanceLock::Result::kHeldByOther:
      raiseWindow(title);
      std::exit(0);
    case platform::InstanceLock::Result::kFailed:
      std::exit(0);
  }
}

void ReleaseSingleInstance() { singleInstance.reset(); }

}  // namespace vdm
