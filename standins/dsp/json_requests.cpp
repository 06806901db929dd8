/*
 * Answers one-command JSON requests to an instance. HandleJsonRequest parses the text, requires an
 * object with exactly one key and asks RefusalOf whether the caller's rights allow that command.
 * For "get" and "change" it answers the value tree, merged with the plugin values and cut down by
 * Select to the keys asked for. "set" validates the whole change tree into one SettingsUpdate,
 * applies it, logs each change and answers the new values, while "_auth" goes to the account store
 * of the instance's services. Every failure becomes an ERROR answer carrying the command and
 * message, and no exception leaves the handler.
 */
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

// The two entries of the array, in order; {-3.5, -4.0} becomes [-3.5,-4.0].
json Levels(const float (&values)[2]) { return json::array({values[0], values[1]}); }

json ValueTree(const Instance& instance) {
  // One snapshot: the values of one answer belong to the same moment.
  const SettingsSnapshot now = instance.Snapshot();
  const MeterReading in = instance.InputLevels();
  const MeterReading out = instance.OutputLevels();
  return {
      {"processorname", now.processor_name},
      {"settings",
       {{"general",
         {{"operate", now.settings.operate},
          {"gain", now.settings.gain_db},
          {"limiter", now.settings.limiter},
          {"limit", now.settings.limit_db}}}}},
      {"presetinfo", {{"name", now.preset_name}, {"list", now.preset_names}, {"modified", now.preset_modified}}},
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
  // A null `wanted` at the top returns everything. {"settings":{"general":{"gain":null}}} returns
  // {"settings":{"general":{"gain":<value>}}}.
  if (!wanted.is_object() || !values.is_object()) return values;
  json result = json::object();
  for (const auto& [key, below] : wanted.items()) {
    // Keys asked for that do not exist are left out of the answer rather than reported.
    if (auto it = values.find(key); it != values.end()) result[key] = Select(*it, below);
  }
  return result;
}

double RangedNumber(const json& value, const std::string& name, double low, double high) {
  if (!value.is_number()) throw RequestError(name + ": expected a number of dB");
  const double number = value.get<double>();
  // Written as a negated range test, so a NaN also fails.
  if (!(number >= low && number <= high)) {
    // With bounds -20 and 20, a gain of 99 gives "settings.general.gain: 99 is outside -20 to 20
    // dB".
    throw RequestError(name + ": " + value.dump() + " is outside " + json(low).dump() + " to " + json(high).dump() +
                       " dB");
  }
  return number;
}

bool Flag(const json& value, const std::string& name) {
  if (!value.is_boolean()) throw RequestError(name + ": expected true or false");
  return value.get<bool>();
}

std::string Text(const json& value, const std::string& name) {
  if (!value.is_string()) throw RequestError(name + ": expected a text");
  return value.get<std::string>();
}

// Checks every value of a "set" tree before anything is applied.
void CollectChanges(const json& tree, const std::string& path, SettingsUpdate& update) {
  if (!tree.is_object()) throw RequestError("\"set\" needs an object of values");
  for (const auto& [key, value] : tree.items()) {
    // Nested objects build a dotted path: {"settings":{"general":{"gain":-3}}} reaches the gain
    // branch as "settings.general.gain" after two recursions through the branch for intermediate
    // objects.
    const std::string name = path.empty() ? key : path + "." + key;
    if (name == "processorname") {
      update.processor_name = Text(value, name);
    } else if (name == "settings.general.operate") {
      update.operate = Flag(value, name);
    } else if (name == "settings.general.gain") {
      update.gain_db = RangedNumber(value, name, kMinGainDb, kMaxGainDb);
    } else if (name == "settings.general.limiter") {
      update.limiter = Flag(value, name);
    } else if (name == "settings.general.limit") {
      update.limit_db = RangedNumber(value, name, kMinLimitDb, kMaxLimitDb);
    } else if (name == "presetinfo.name" || name == "presetinfo.load") {
      const std::string preset = Text(value, name);
      // "name" and "load" both ask to load a preset; one tree may use both only when they name the
      // same preset.
      if (update.load_preset && *update.load_preset != preset) throw RequestError(name + ": two presets to load");
      update.load_preset = preset;
    } else if (name == "presetinfo.save") {
      update.save_preset = Text(value, name);
    } else if ((name == "settings" || name == "settings.general" || name == "presetinfo") && value.is_object()) {
      CollectChanges(value, name, update);
    } else {
      // Throwing here stops the request before Apply runs, so nothing of it has been applied yet.
      throw RequestError("unknown setting: " + name);
    }
  }
}

json Set(Instance& instance, const json& tree) {
  SettingsUpdate update;
  CollectChanges(tree, "", update);
  std::string error;
  // Apply's own reason goes back to the client as the error message.
  if (!instance.Apply(update, &error)) throw RequestError(error);
  // Read after Apply so that the log lines carry the name this request may have just set.
  const std::string name = instance.ProcessorName();
  if (update.processor_name) Log(kVerb, "processor name set to \"%s\"", name.c_str());
  if (update.load_preset) Log(kVerb, "preset \"%s\" loaded for \"%s\"", update.load_preset->c_str(), name.c_str());
  if (update.operate) Log(kVerb, "operate %s for \"%s\"", *update.operate ? "on" : "off (full bypass)", name.c_str());
  if (update.gain_db) Log(kVerb, "gain set to %.2f dB for \"%s\"", *update.gain_db, name.c_str());
  if (update.limiter) Log(kVerb, "limiter %s for \"%s\"", *update.limiter ? "on" : "off", name.c_str());
  if (update.limit_db) Log(kVerb, "limiter ceiling set to %.2f dB for \"%s\"", *update.limit_db, name.c_str());
  if (update.save_preset) Log(kVerb, "preset \"%s\" saved for \"%s\"", update.save_preset->c_str(), name.c_str());

  // Answered with the new values of the named settings; a preset request
  // answers the whole preset information and, when it loaded settings,
  // the settings too.
  const json values = ValueTree(instance);
  // The request tree serves as the mask, so each key that was set is echoed with its value after
  // Apply.
  json answer = Select(values, tree);
  if (update.load_preset || update.save_preset) answer["presetinfo"] = values["presetinfo"];
  if (update.load_preset) answer["settings"] = values["settings"];
  return answer;
}

std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

JsonAnswer Error(const std::string& command, const std::string& message) {
  // The false member marks a failed answer; successful answers carry true.
  return {Dump({{"ERROR", {{"command", command}, {"message", message}}}}), false};
}

// Why `command` may not run with `rights`, or null when it may. Unknown
// commands pass here and are refused as unknown.
const char* RefusalOf(const std::string& command, const RequestRights& rights) {
  // "change" needs the same view right as "get" and is answered the same way.
  if ((command == "get" || command == "change") && !rights.view) return "login required to view this device";
  if (command == "set" && !rights.change) return "login required to change settings";
  if (command == "_auth" && !rights.account) return "account requests are taken from the host only";
  return nullptr;
}

}  // namespace

JsonAnswer HandleJsonRequest(Instance& instance, const char* request, const RequestRights& rights) noexcept {
  // Declared outside the try so every catch can name the command; it stays empty until the request
  // has been parsed.
  std::string command;
  try {
    if (request == nullptr) return Error("", "no request");
    const json parsed = json::parse(request, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return Error("", "the request is not valid JSON");
    // {"get":null,"set":{}} or an empty object is refused here.
    if (!parsed.is_object() || parsed.size() != 1) {
      return Error("", "a request is an object with exactly one command");
    }
    command = parsed.begin().key();
    const json& argument = parsed.begin().value();
    if (const char* refusal = RefusalOf(command, rights)) return Error(command, refusal);
    if (command == "get" || command == "change") {
      json values = ValueTree(instance);
      // update lets top-level keys of the plugin values replace same-named keys of the value tree.
      values.update(PluginValues(instance));
      return {Dump({{command, Select(values, argument)}}), true};
    }
    if (command == "set") return {Dump({{"set", Set(instance, argument)}}), true};
    if (command == "_auth") {
      try {
        // Account request errors are answered under "_auth" without being logged.
        return {Dump({{"_auth", HandleAccountRequest(ServicesOf(instance)->accounts, argument)}}), true};
      } catch (const AccountRequestError& e) {
        return Error(command, e.what());
      }
    }
    // Reached only by commands that passed RefusalOf and matched none of the names above.
    Log(kVerb, "unknown JSON command \"%s\"", command.c_str());
    return Error(command, "unknown command");
  } catch (const RequestError& e) {
    return Error(command, e.what());
  } catch (const std::exception& e) {
    Log(kError, "JSON request \"%s\" failed: %s", command.c_str(), e.what());
    // Building the error answer can itself throw, for example on allocation, so a
    // default-constructed answer is the last resort.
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
