#pragma once
// The JSON conversation with an instance (ProcessJson).
//
// A request is a JSON object with exactly one command key:
//   {"get": null}              every value (the tree below)
//   {"get": {tree of nulls}}   the named values; names this library does not
//                              have are left out of the answer (a page may
//                              ask for values of optional parts)
//   {"change": ...}            as "get", answered under "change"
//   {"set": {tree of values}}  changes settings; every named value must be
//                              known and of the right type, otherwise nothing
//                              changes and the answer is an error. Answered
//                              with the new values of the named settings.
// Value tree:
//   {"processorname": text,
//    "settings": {"general": {"operate": flag, "gain": dB number,
//                             "limiter": flag, "limit": dB number}},
//    "presetinfo": {"name": text, "list": [text, ...], "modified": flag},
//    "vu": {"in":  {"standby": flag, "vu": {"pk": [l, r], "hold": [l, r], "vu": [l, r]}},
//           "out": {"vu": {"pk": [l, r], "hold": [l, r], "vu": [l, r]}}},
//    "info": {"version": text, "samplerate": 48000, "chunkframes": frames},
//    "tidewell": {...}, "quillmark": {...}}   (plugin_standins.h)
// "limit" is the limiter's ceiling in dBFS; "presetinfo.name" is the current
// preset, "list" every preset ("Default", the built-in factory settings,
// first), "modified" true when the settings differ from the current preset.
//
// Settable: "processorname", "settings.general.operate",
// "settings.general.gain" (kMinGainDb..kMaxGainDb),
// "settings.general.limiter", "settings.general.limit"
// (kMinLimitDb..kMaxLimitDb), and the presets:
//   {"set": {"presetinfo": {"name": "Speech"}}}  loads a stored preset
//   {"set": {"presetinfo": {"load": "Speech"}}}  the same
//   {"set": {"presetinfo": {"save": "Speech"}}}  stores the current settings
//                                                under that name (created or
//                                                replaced) and makes it current
// A preset holds gain, limiter and limit, not the operate switch. A request
// that loads a preset and sets values applies the preset first; a save in
// the same request stores the result. The answer to a preset request holds
// the whole "presetinfo" (and "settings" after a load). An unknown preset,
// a bad name, "Default" as a save name or a presets file that cannot be
// written fail the whole request.
// Errors are answered as {"ERROR": {"command": name or "", "message": text}}:
// malformed JSON, not an object, not exactly one key, an unknown command,
// a bad "set", a command the sender has no right to.
//
// The account command "_auth" (account_requests.h) is the host's alone.
#include <string>

namespace dsp {

class Instance;

struct JsonAnswer {
  std::string text;
  bool ok = false;
};

// What the sender of a request may do. The host's own clients (ProcessJson)
// may do everything; a visitor of the web page gets the rights of its
// session (account_store.h) and never the account command.
struct RequestRights {
  bool view = true;     // "get", "change"
  bool change = true;   // "set"
  bool account = true;  // "_auth"
};

// Never throws; a failure inside becomes an error answer.
JsonAnswer HandleJsonRequest(Instance& instance, const char* request,
                             const RequestRights& rights = RequestRights{}) noexcept;

}  // namespace dsp
