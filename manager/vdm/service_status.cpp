/*
 * Stores a changed status and, with a window attached, queues on the window thread a script
 * telling the page whether the status is 8.
 */
#include "vdm/service_status.h"

#include "tools/gofmt/gofmt.h"

namespace vdm {

void vdmServiceStatus::StatusChange(std::uintptr_t status) {
  if (status == Status.load()) return;
  Status.store(status);
  webview::Window* wb = wb_.load();
  if (wb == nullptr) return;
  const std::string script = gofmt::Sprintf("document.ServiceRunning(%v);", status == 8);
  wb->Dispatch([wb, script] { wb->Eval(script); });
}

}  // namespace vdm
