#pragma once
// The standard error log: lines on the standard error stream, each after
// the local date and time ("2006/01/02 15:04:05 "), for failures that the
// manager reports outside its leveled log (window operations). Any thread;
// lines are written whole.
#include <string_view>

#include "tools/gofmt/gofmt.h"

namespace stdlog {

void Write(std::string_view line);

// The values separated by spaces, as one line.
template <typename... A>
void Println(const A&... values) {
  std::string line;
  ((line += (line.empty() ? "" : " "), line += gofmt::Sprintf("%v", values)), ...);
  Write(line);
}

template <typename... A>
void Printf(std::string_view format, const A&... values) {
  Write(gofmt::Sprintf(format, values...));
}

}  // namespace stdlog
