/*
 * Keeps the device's display name behind its own mutex, reached only through the two accessors,
 * and uses it in the start hook to name the library's update thread before that hook logs its
 * message.
 */
#include "processing/processing_instance.h"

#include "logging/log.h"
#include "logging/thread_name.h"

namespace norvex {

CProcessingInstance::CProcessingInstance(helper::CDynLoader* library, std::wstring display_name)
    : library::CInstance(library), display_name_(std::move(display_name)) {}

CProcessingInstance::~CProcessingInstance() {
  // The update thread calls our hooks until it is joined.
  Close();
}

void CProcessingInstance::SetDisplayName(const std::wstring& name) {
  std::lock_guard lock(name_mutex_);
  display_name_ = name;
}

std::wstring CProcessingInstance::DisplayName() const {
  std::lock_guard lock(name_mutex_);
  return display_name_;
}

void CProcessingInstance::OnUpdateThreadStart() {
  // Read through DisplayName, so the name is copied under the lock and never read while a rename
  // on the owner's thread writes it.
  logging::SetThreadName(DisplayName());
  NLOG(LogSeverity::kVerb) << L"OnUpdateThreadStart";
}

void CProcessingInstance::OnUpdateThreadStop() { NLOG(LogSeverity::kVerb) << L"OnUpdateThreadStop"; }

}  // namespace norvex
