#pragma once
// Routing the processing library's log messages into the main logger.
//
// The library is given LibraryLogCallback, a plain function it may call from
// any of its threads with a severity number and a zero-terminated UTF-8
// text. The callback forwards both to the process-wide LibraryLogFunction;
// the function installed by InstallLibraryLogBridge writes severities 0 to 9
// to the main logger (0 passes every maximum) and drops the others.
#include <functional>
#include <string>

#include "logging/severity.h"

namespace norvex::logging {

using LibraryLogFunction = std::function<void(LogSeverity, const std::string&)>;

// The process-wide function object. Calling it while it is empty throws
// std::bad_function_call. Install it before handing the callback to the
// library; it is not meant to change while the library may call it.
LibraryLogFunction& LibraryLog();

// Sets LibraryLog() to the writer into the main logger.
void InstallLibraryLogBridge();

// The writer itself: converts the text to wide and writes it to the main
// logger at `severity` when that is 0..9.
void WriteLibraryMessage(LogSeverity severity, const std::string& utf8);

// The level the library is given: the main logger's maximum severity when
// it lies between 1 and 10, otherwise 4.
int LibraryLogLevel(int main_max_severity) noexcept;

extern "C" {
// The callback handed to the library's SetLoggerCallback. Exceptions never
// cross into the library: a message that cannot be delivered (no function
// installed, out of memory) is dropped.
void LibraryLogCallback(int severity, const char* text) noexcept;
}

}  // namespace norvex::logging
