#include "instance_state.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

namespace dsp {
namespace fs = std::filesystem;

std::optional<InstanceState> LoadInstanceState(const fs::path& folder, std::string* error) {
  error->clear();
  const fs::path file = folder / kStateFileName;
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    if (ec) *error = file.string() + ": " + ec.message();
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = file.string() + ": cannot be opened";
    return std::nullopt;
  }
  const nlohmann::json json = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) {
    *error = file.string() + ": not a JSON object";
    return std::nullopt;
  }
  InstanceState state;
  if (auto it = json.find("processorname"); it != json.end()) {
    if (!it->is_string()) {
      *error = file.string() + ": \"processorname\" is not a text";
      return std::nullopt;
    }
    state.processor_name = it->get<std::string>();
  }
  if (auto it = json.find("gain"); it != json.end()) {
    if (!it->is_number() || it->get<double>() < kMinGainDb || it->get<double>() > kMaxGainDb) {
      *error = file.string() + ": \"gain\" is not a gain in dB";
      return std::nullopt;
    }
    state.gain_db = it->get<double>();
  }
  if (auto it = json.find("operate"); it != json.end()) {
    if (!it->is_boolean()) {
      *error = file.string() + ": \"operate\" is not true or false";
      return std::nullopt;
    }
    state.operate = it->get<bool>();
  }
  return state;
}

bool SaveInstanceState(const fs::path& folder, const InstanceState& state, std::string* error) {
  const nlohmann::json json = {
      {"processorname", state.processor_name},
      {"gain", state.gain_db},
      {"operate", state.operate},
  };
  const fs::path file = folder / kStateFileName;
  const fs::path temporary = folder / (std::string(kStateFileName) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    out.flush();
    if (!out) {
      *error = temporary.string() + ": cannot be written";
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temporary, file, ec);
  if (ec) {
    *error = file.string() + ": " + ec.message();
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace dsp
