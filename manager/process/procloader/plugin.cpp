// The plug-in library object and its loader.
#include <array>
#include <string>

#include "process/procloader/function_table.h"
#include "process/procloader/library_file.h"
#include "process/procloader/plugin_contract.h"
#include "process/procloader/procloader.h"

namespace procloader {
namespace {

// The plug-in's one group: GetVersion and GetName are required and the six number getters form
// optional subgroup 1, so the first of them that is missing leaves it and every later one
// unresolved.
constexpr FunctionEntry kPluginFunctions[] = {
    {1, 0, "GetVersion"},
    {1, 0, "GetName"},
    {1, 1, "GetFlags"},
    {1, 1, "GetChannelCount"},
    {1, 1, "GetAudioInputCount"},
    {1, 1, "GetAudioOutputCount"},
    {1, 1, "GetSampleRate"},
    {1, 1, "GetInsertPosition"},
};
// Indexes into both kPluginFunctions and functions_, which are laid out alike.
constexpr std::size_t kGetVersion = IndexOf(kPluginFunctions, "GetVersion");
constexpr std::size_t kGetName = IndexOf(kPluginFunctions, "GetName");
constexpr std::size_t kGetFlags = IndexOf(kPluginFunctions, "GetFlags");
constexpr std::size_t kGetChannelCount = IndexOf(kPluginFunctions, "GetChannelCount");
constexpr std::size_t kGetAudioInputCount = IndexOf(kPluginFunctions, "GetAudioInputCount");
constexpr std::size_t kGetAudioOutputCount = IndexOf(kPluginFunctions, "GetAudioOutputCount");
constexpr std::size_t kGetSampleRate = IndexOf(kPluginFunctions, "GetSampleRate");
constexpr std::size_t kGetInsertPosition = IndexOf(kPluginFunctions, "GetInsertPosition");

// Owns the plug-in's handle and its resolved addresses; built only by LoadPlugin, which hands it
// out only when Resolve succeeds.
class plugin final : public Plugin {
 public:
  plugin(std::string name, dynlib::Library lib) : name_(std::move(name)), lib_(std::move(lib)) {}

  // The return of ResolveGroup is not needed: state.incomplete alone tells of a missing GetVersion
  // or GetName, after which the handle is closed and the error carries the lookup's text.
  errors::Error Resolve() {
    ResolveState state;
    ResolveGroup(lib_, NVX_PLUGIN_PREFIX, kPluginFunctions, 1, functions_, state);
    if (state.incomplete) {
      lib_.Close();
      return MissingFunctionError(state);
    }
    return {};
  }

  void Close() override { lib_.Close(); }
  std::pair<uint32_t, errors::Error> GetAudioInputCount() const override {
    return Number(kGetAudioInputCount);
  }
  std::pair<uint32_t, errors::Error> GetAudioOutputCount() const override {
    return Number(kGetAudioOutputCount);
  }
  std::pair<uint32_t, errors::Error> GetChannelCount() const override {
    return Number(kGetChannelCount);
  }
  std::pair<PluginFlags, errors::Error> GetFlags() const override { return Number(kGetFlags); }
  std::pair<PluginInsertPosition, errors::Error> GetInsertPosition() const override {
    return Number(kGetInsertPosition);
  }
  // The name comes from the library's own GetName, not from the name given to LoadPlugin.
  std::string GetName() const override { return Text(kGetName); }
  std::pair<uint32_t, errors::Error> GetSampleRate() const override {
    return Number(kGetSampleRate);
  }
  std::string GetVersion() const override { return Text(kGetVersion); }

 private:
  // A required getter's text, copied (the library keeps its own).
  std::string Text(std::size_t index) const {
    // Called without a null check because Resolve succeeds only with both required getters found;
    // a null text from the library becomes an empty string.
    const char* text = reinterpret_cast<NvxPluginTextFn>(functions_[index])();
    return text != nullptr ? text : "";
  }
  std::pair<uint32_t, errors::Error> Number(std::size_t index) const {
    // An optional getter left unresolved answers 0 with the unwrapped base error, whose text is
    // just "missing function in dynamic library".
    if (functions_[index] == nullptr) return {0, ErrMissingFunction()};
    return {reinterpret_cast<NvxPluginNumberFn>(functions_[index])(), {}};
  }

  std::string name_;
  dynlib::Library lib_;
  // Value-initialized, so every entry not resolved stays null.
  std::array<void*, std::size(kPluginFunctions)> functions_{};
};

}  // namespace

std::pair<std::shared_ptr<Plugin>, errors::Error> LoadPlugin(const std::string& name,
                                                             const std::string& library,
                                                             const std::string& shortname) {
  // The description's Library becomes a file path, such as "plugins/norvex.tidewell" plus the
  // suffix, before the candidates are tried.
  auto [lib, err] = LocateLibrary(LibraryFilePath(library));
  if (err) return {nullptr, err};
  auto loaded = std::make_shared<plugin>(name, std::move(lib));
  // On failure the half-built object is dropped together with its already closed handle.
  if (errors::Error missing = loaded->Resolve()) return {nullptr, missing};
  return {loaded, {}};
}

}  // namespace procloader
