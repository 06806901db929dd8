#pragma once
// CProcessingInstance: the library-instance wrapper that a device's
// processing instance creates for each cycle. It carries the device's
// display name, which names the library's update thread and its messages.
//
// Threads: created, renamed and destroyed on the device's threads (the
// instance thread and, for a rename, the registry watcher); the two hooks
// run on the library's update thread. The name has a lock of its own
// because the update thread may start while the owner renames.
// The destructor closes the library instance before the hooks go away.
#include <mutex>
#include <string>

#include "processing/library_instance.h"

namespace norvex {

class CProcessingInstance : public library::CInstance {
 public:
  // Creates the parameters (std::bad_alloc when the library gives none).
  CProcessingInstance(helper::CDynLoader* library, std::wstring display_name);
  ~CProcessingInstance() override;

  void SetDisplayName(const std::wstring& name);
  std::wstring DisplayName() const;

  // Names the update thread after the device and logs VERB
  // "OnUpdateThreadStart".
  void OnUpdateThreadStart() override;
  // Logs VERB "OnUpdateThreadStop".
  void OnUpdateThreadStop() override;

 private:
  mutable std::mutex name_mutex_;
  std::wstring display_name_;
};

}  // namespace norvex
