// Fuzzes the JSON conversation of the processing library stand-in through
// its exported client functions: every answer must be JSON, and the
// instance must still answer a plain {"get":null} afterwards.
//
// The library's exports and core are compiled into this program (see
// CMakeLists.txt) rather than loaded from norvex.arvix.so: a loaded library
// would carry neither the fuzzer's coverage nor the sanitizers, and the
// exported functions are the same ones the service's loader resolves.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <type_traits>

#include "fuzz_support.h"
#include "processing/library_contract.h"

#define ARVIX_DSP_IMPORT(name) extern "C" std::remove_pointer_t<Nvx##name##Fn> arvix_##name;
ARVIX_DSP_IMPORT(NewParameters)
ARVIX_DSP_IMPORT(FreeParameters)
ARVIX_DSP_IMPORT(InitProcess3)
ARVIX_DSP_IMPORT(ExitProcess)
ARVIX_DSP_IMPORT(NewClient)
ARVIX_DSP_IMPORT(DeleteClient)
ARVIX_DSP_IMPORT(ProcessJson)
ARVIX_DSP_IMPORT(FreeJsonAnswer)
#undef ARVIX_DSP_IMPORT

namespace {

using arvix::fuzz::Check;
namespace fs = std::filesystem;

// One instance for the whole run, in a save folder of its own that goes
// away with it.
class FuzzInstance {
 public:
  FuzzInstance()
      : folder_(fs::temp_directory_path() / ("dsp_json_fuzz_" + std::to_string(std::random_device{}()))) {
    fs::create_directories(folder_);
    NvxParameters parameters = arvix_NewParameters();
    instance_ = arvix_InitProcess3(folder_.c_str(), parameters, 0);
    arvix_FreeParameters(parameters);
    Check(instance_ != nullptr);
  }
  ~FuzzInstance() {
    arvix_ExitProcess(instance_);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  NvxInstance Get() const { return instance_; }

 private:
  fs::path folder_;
  NvxInstance instance_ = nullptr;
};

// Sends one request on a client of its own; checks that the answer is JSON
// whose status matches an error answer or not. Returns the parsed answer.
nlohmann::json Request(NvxInstance instance, const std::string& request) {
  NvxClient client = arvix_NewClient(instance);
  Check(client != nullptr);
  int32_t status = 1;
  char* answer = arvix_ProcessJson(client, request.c_str(), &status);
  arvix_DeleteClient(client);
  Check(answer != nullptr);
  Check(status == 0 || status == -1);
  nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, /*allow_exceptions=*/false);
  arvix_FreeJsonAnswer(answer);
  Check(!parsed.is_discarded());
  Check(parsed.is_object() && parsed.size() == 1);
  Check((status == -1) == parsed.contains("ERROR"));
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  static const FuzzInstance instance;
  Request(instance.Get(), std::string(reinterpret_cast<const char*>(data), size));
  const nlohmann::json after = Request(instance.Get(), R"({"get":null})");
  Check(after.contains("get") && after["get"].is_object());
  return 0;
}
