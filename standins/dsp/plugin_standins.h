#pragma once
// Stand-ins for the values of the two optional plug-ins that the device
// cards of the manager show:
//   Tidewell  - a level LED: "tidewell.vu.settings.general.led", 0 to 100,
//               the louder input channel's VU level mapped linearly from
//               kLedFloorDb (0) to 0 dBFS (100);
//   Quillmark - an audio watermarker on one channel:
//               "quillmark.vu.settings.wm.cur_channel" (kChannel),
//               "quillmark.vu.settings.wm.status" (text),
//               "quillmark.vu.settings.wm.error" (0, or kNoAudioError while
//               the input is silent: there is nothing to mark) and
//               "quillmark.status.error" (true while wm.error is not 0).
// Both only read the instance's input levels; they hold no audio state.
// Safe from any thread.
#include <nlohmann/json.hpp>

#include "level_meter.h"

namespace dsp {

class Instance;

class TidewellStandin {
 public:
  static constexpr float kLedFloorDb = -60.0f;
  static nlohmann::json Values(const MeterReading& input);
};

class QuillmarkStandin {
 public:
  static constexpr int kChannel = 1;
  static constexpr int kNoAudioError = 1;
  static nlohmann::json Values(bool input_silent);
};

// The values of both stand-ins for `instance`, under "tidewell" and
// "quillmark".
nlohmann::json PluginValues(const Instance& instance);

}  // namespace dsp
