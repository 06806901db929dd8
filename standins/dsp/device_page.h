#pragma once
// The device's own web page (served at "/"): one self-contained HTML
// document with its style and script, no framework and nothing fetched from
// elsewhere. It shows the device's name, live input and output meters, the
// plug-in stand-ins, the operate switch, gain, limiter and preset, and a
// login form; all values travel over the live link ("wscloud", relative to
// the page, so that it also works behind the manager's proxy). Controls
// whose value the library does not serve stay hidden.
#include <string_view>

namespace dsp {

std::string_view DevicePage() noexcept;

}  // namespace dsp
