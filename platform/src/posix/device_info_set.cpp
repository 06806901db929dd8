// The parts of device setup that hold no system call, for both systems:
// the set's element list and the restart switch of the environment.
#include <cstdlib>
#include <cstring>

#include "platform/device_setup.h"
#include "platform/error_codes.h"
#include "platform/text.h"

namespace platform::setup {

// True only when the variable is set, non-empty and not exactly "0": "1" or "00" ask for a
// restart, while "" or "0" do not.
bool RestartRequiredByEnvironment() {
  const char* value = std::getenv("ARVIX_VAD_REQUIRE_RESTART");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// Destroy deletes the nodes this set created and never registered, so a set that goes out of scope
// takes its unfinished devices with it.
DeviceInfoSet::~DeviceInfoSet() { Destroy(); }

// The source's list is cleared so that its own destructor cannot delete nodes whose ownership
// moved here.
DeviceInfoSet::DeviceInfoSet(DeviceInfoSet&& other) noexcept
    : class_guid_(other.class_guid_), elements_(std::move(other.elements_)), native_(std::move(other.native_)) {
  other.elements_.clear();
}

DeviceInfoSet& DeviceInfoSet::operator=(DeviceInfoSet&& other) noexcept {
  if (this != &other) {
    // This set's own unregistered nodes are deleted before its elements are replaced, or they
    // would be left behind.
    Destroy();
    class_guid_ = other.class_guid_;
    elements_ = std::move(other.elements_);
    native_ = std::move(other.native_);
    other.elements_.clear();
  }
  return *this;
}

// Only the index is checked, so enumeration ends at the first index past the list.
uint32_t DeviceInfoSet::Enum(size_t index) const {
  return index < elements_.size() ? kErrorSuccess : kErrorNoMoreItems;
}

uint32_t DeviceInfoSet::GetInstanceId(size_t index, std::wstring* id, size_t capacity) const {
  if (index >= elements_.size()) return kErrorNoMoreItems;
  // The capacity counts UTF-16 units plus a terminator: "ROOT\MEDIA\0000" is 15 units, so it needs
  // a capacity of 16, and 15 fails.
  if (ToUtf16(elements_[index].instance_id).size() + 1 > capacity) return kErrorInsufficientBuffer;
  *id = elements_[index].instance_id;
  return kErrorSuccess;
}

}  // namespace platform::setup
