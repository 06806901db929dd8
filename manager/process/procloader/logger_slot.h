#pragma once
// The process-wide logger of the processing libraries and the last log
// severity handed to them. Behind a read-write lock: registering writes,
// go_log reads while it calls the logger.
#include <memory>

#include "process/procloader/procloader.h"

namespace procloader {

// Replaces the process-wide logger (under the write lock).
void SetSlotLogger(std::shared_ptr<Logger> logger);
void SetLastLogSeverity(LogSeverity severity) noexcept;

}  // namespace procloader
