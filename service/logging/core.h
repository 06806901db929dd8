#pragma once
// The logging core that the service shares with the manager. The service
// builds its eleven-level scale (severity.h), its formats and its
// asynchronous logger on it and uses the core's names as its own.
#include "common/logging/captured_log.h"
#include "common/logging/logger.h"
#include "common/logging/record.h"
#include "common/logging/text_line.h"
#include "logging/severity.h"

namespace norvex::logging {
using namespace ::arvix::logging;
}  // namespace norvex::logging
