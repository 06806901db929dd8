/*
 * Builds the JSON values of the level LED and the watermark status from an instance's input meter
 * reading and standby flag. PluginValues puts both under their keys, and neither keeps state
 * between calls.
 */
#include "plugin_standins.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dsp_instance.h"

namespace dsp {

nlohmann::json TidewellStandin::Values(const MeterReading& input) {
  const float loudest = std::max(input.vu_db[0], input.vu_db[1]);
  // A meter that reads no number (NaN) shows a dark LED.
  const float level = std::isfinite(loudest) ? loudest : kLedFloorDb;
  // A loudest VU of -30 dB gives 100 * 30 / 60 = 50; -60 dB or less gives 0, and 0 dB gives 100.
  const double led = std::clamp(100.0 * (level - kLedFloorDb) / -kLedFloorDb, 0.0, 100.0);
  return {{"vu", {{"settings", {{"general", {{"led", std::round(led)}}}}}}}};
}

nlohmann::json QuillmarkStandin::Values(bool input_silent) {
  const int channel = kChannel;
  const int error = input_silent ? kNoAudioError : 0;
  const std::string status =
      input_silent ? "No audio to watermark" : "Watermarking channel " + std::to_string(channel);
  return {{"vu", {{"settings", {{"wm", {{"error", error}, {"cur_channel", channel}, {"status", status}}}}}}},
          {"status", {{"error", error != 0}}}};
}

nlohmann::json PluginValues(const Instance& instance) {
  return {{"tidewell", TidewellStandin::Values(instance.InputLevels())},
          {"quillmark", QuillmarkStandin::Values(instance.InputStandby())}};
}

}  // namespace dsp
