#include "json_requests.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "account_requests.h"
#include "dsp_instance.h"
#include "dsp_log.h"
#include "instance_services.h"
#include "library_settings.h"
#include "library_version.h"
#include "plugin_standins.h"

namespace dsp {
namespace {

using nlohmann::json;

// A request that cannot be carried out; its message goes into the answer.
struct RequestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

json Levels(const float (&values)[2]) { return json::array({values[0], values[1]}); }

json ValueTree(const Instance& instance) {
  const MeterReading in = instance.InputLevels();
  const MeterReading out = instance.OutputLevels();
  return {
      {"processorname", instance.ProcessorName()},
      {"settings", {{"general", {{"operate", instance.Operate()}, {"gain", instance.GainDb()}}}}},
      {"presetinfo", {{"name", instance.PresetName()}}},
      {"vu",
       {{"in",
         {{"standby", instance.InputStandby()},
          {"vu", {{"pk", Levels(in.peak_db)}, {"hold", Levels(in.hold_db)}, {"vu", Levels(in.vu_db)}}}}},
        {"out",
         {{"vu", {{"pk", Levels(out.peak_db)}, {"hold", Levels(out.hold_db)}, {"vu", Levels(out.vu_db)}}}}}}},
      {"info", {{"version", kLibraryVersion}, {"samplerate", kSampleRate}, {"chunkframes", instance.Frames()}}},
  };
}

// The parts of `values` that `wanted` names; a null (or any non-object)
// leaf takes the whole value below it.
json Select(const json& values, const json& wanted) {
  if (!wanted.is_object() || !values.is_object()) return values;
  json result = json::object();
  for (const auto& [key, below] : wanted.items()) {
    if (auto it = values.find(key); it != values.end()) result[key] = Select(*it, below);
  }
  return result;
}

// One change of a "set" request, checked before anything is applied.
struct Change {
  enum class Kind { kProcessorName, kOperate, kGain } kind;
  std::string text;
  bool flag = false;
  double number = 0.0;
};

void CollectChanges(const json& tree, const std::string& path, std::vector<Change>& changes) {
  if (!tree.is_object()) throw RequestError("\"set\" needs an object of values");
  for (const auto& [key, value] : tree.items()) {
    const std::string name = path.empty() ? key : path + "." + key;
    if (name == "processorname") {
      if (!value.is_string()) throw RequestError("processorname: expected a text");
      changes.push_back({Change::Kind::kProcessorName, value.get<std::string>()});
    } else if (name == "settings.general.operate") {
      if (!value.is_boolean()) throw RequestError(name + ": expected true or false");
      changes.push_back({Change::Kind::kOperate, {}, value.get<bool>()});
    } else if (name == "settings.general.gain") {
      if (!value.is_number()) throw RequestError(name + ": expected a number of dB");
      const double gain = value.get<double>();
      if (!(gain >= kMinGainDb && gain <= kMaxGainDb)) {
        throw RequestError(name + ": " + value.dump() + " is outside " + json(kMinGainDb).dump() + " to " +
                           json(kMaxGainDb).dump() + " dB");
      }
      changes.push_back({Change::Kind::kGain, {}, false, gain});
    } else if ((name == "settings" || name == "settings.general") && value.is_object()) {
      CollectChanges(value, name, changes);
    } else {
      throw RequestError("unknown setting: " + name);
    }
  }
}

json Set(Instance& instance, const json& tree) {
  std::vector<Change> changes;
  CollectChanges(tree, "", changes);
  for (const Change& change : changes) {
    switch (change.kind) {
      case Change::Kind::kProcessorName:
        instance.SetProcessorName(change.text);
        Log(kVerb, "processor name set to \"%s\"", change.text.c_str());
        break;
      case Change::Kind::kOperate:
        instance.SetOperate(change.flag);
        Log(kVerb, "operate %s for \"%s\"", change.flag ? "on" : "off (full bypass)",
            instance.ProcessorName().c_str());
        break;
      case Change::Kind::kGain:
        instance.SetGainDb(change.number);
        Log(kVerb, "gain set to %.2f dB for \"%s\"", change.number, instance.ProcessorName().c_str());
        break;
    }
  }
  return Select(ValueTree(instance), tree);
}

std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

JsonAnswer Error(const std::string& command, const std::string& message) {
  return {Dump({{"ERROR", {{"command", command}, {"message", message}}}}), false};
}

// Why `command` may not run with `rights`, or null when it may. Unknown
// commands pass here and are refused as unknown.
const char* RefusalOf(const std::string& command, const RequestRights& rights) {
  if ((command == "get" || command == "change") && !rights.view) return "login required to view this device";
  if (command == "set" && !rights.change) return "login required to change settings";
  if (command == "_auth" && !rights.account) return "account requests are taken from the host only";
  return nullptr;
}

}  // namespace

JsonAnswer HandleJsonRequest(Instance& instance, const char* request, const RequestRights& rights) noexcept {
  std::string command;
  try {
    if (request == nullptr) return Error("", "no request");
    const json parsed = json::parse(request, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return Error("", "the request is not valid JSON");
    if (!parsed.is_object() || parsed.size() != 1) {
      return Error("", "a request is an object with exactly one command");
    }
    command = parsed.begin().key();
    const json& argument = parsed.begin().value();
    if (const char* refusal = RefusalOf(command, rights)) return Error(command, refusal);
    if (command == "get" || command == "change") {
      json values = ValueTree(instance);
      values.update(PluginValues(instance));
      return {Dump({{command, Select(values, argument)}}), true};
    }
    if (command == "set") return {Dump({{"set", Set(instance, argument)}}), true};
    if (command == "_auth") {
      try {
        return {Dump({{"_auth", HandleAccountRequest(ServicesOf(instance)->accounts, argument)}}), true};
      } catch (const AccountRequestError& e) {
        return Error(command, e.what());
      }
    }
    Log(kVerb, "unknown JSON command \"%s\"", command.c_str());
    return Error(command, "unknown command");
  } catch (const RequestError& e) {
    return Error(command, e.what());
  } catch (const std::exception& e) {
    Log(kError, "JSON request \"%s\" failed: %s", command.c_str(), e.what());
    try {
      return Error(command, e.what());
    } catch (...) {
      return {};
    }
  } catch (...) {
    return {};
  }
}

}  // namespace dsp
