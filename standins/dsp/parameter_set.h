#pragma once
// The creation parameters of an instance: named texts set by the host
// before InitProcess*, plus the host's tracing context.
//
// Names the library understands (others are kept and ignored):
//   "gain"           initial gain in dB (kMinGainDb..kMaxGainDb)
//   "operate"        initial operate switch: "1"/"true" or "0"/"false"
//   "processorname"  initial processor name
// A state file in the save folder takes precedence over these.
#include <map>
#include <string>

#include "processing/library_contract.h"

namespace dsp {

struct ParameterSet {
  std::map<std::string, std::string> values;
  const void* trace_provider = nullptr;
  bool has_activity = false;
  NvxGuid activity{};
};

}  // namespace dsp
