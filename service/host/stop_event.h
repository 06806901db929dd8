#pragma once
// The process-wide stop event: a manual-reset event whose signal ends a run.
// Created unsignalled on first use (the process entry uses it first) and
// closed when the process ends. Any thread may signal it.
#include "platform/event.h"

namespace norvex {

platform::Event& StopEvent();

}  // namespace norvex
