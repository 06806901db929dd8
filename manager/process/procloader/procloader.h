#pragma once
// The library loader: finds a processing or plug-in library, resolves its
// functions and offers the few operations the manager uses (name, version,
// log severity, logger link).
//
// Loading runs on the caller's thread; the loaded objects are read-only
// afterwards and may be used from any thread. A loaded library is never
// unloaded (Close only forgets the handle). Errors are returned, nothing is
// logged here.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "tools/errors.h"

namespace procloader {

using LogSeverity = int32_t;
using PluginFlags = uint32_t;
using PluginInsertPosition = uint32_t;

// "dynamic library can not be loaded": no candidate loaded, at least one
// existed; wrapped with the candidates' texts joined with "; ".
const errors::Error& ErrCanNotBeLoaded();
// "dynamic library not found": no candidate existed; wrapped with the path.
const errors::Error& ErrNotFound();
// "missing function in dynamic library": a required function is missing
// (wrapped with the lookup's error), or a plug-in getter is (alone).
const errors::Error& ErrMissingFunction();

// A processing library of the product family.
struct Config {
  std::string Name;       // display name and key
  std::string Library;    // path without the extension; may start with a folder
  std::string Prefix;     // export prefix, e.g. "arvix_"
  std::string Shortname;
  // The last path element of Library with the library suffix (".so" here).
  std::string GetLibraryName() const;
  // The folder part of Library joined with GetLibraryName().
  std::string GetLibraryPath() const;
};

// A plug-in library.
struct PluginConfig {
  std::string Name;
  std::string Library;
  std::string Shortname;
  std::string GetLibraryName() const;
  std::string GetLibraryPath() const;
};

// Receives the messages of the processing libraries. Called on the
// libraries' threads, while the logger slot is held for reading: Log must
// not register loggers itself.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Log(LogSeverity severity, const std::string& text) = 0;
};

class Process {
 public:
  virtual ~Process() = default;
  // Forgets the library's handle; the library stays loaded.
  virtual void Close() = 0;
  virtual std::string GetName() const = 0;
  // The library's version text (empty when it gives none).
  virtual std::string GetVersion() const = 0;
  virtual std::string GetLibraryPath() const = 0;
  virtual bool HasWebServer() const = 0;
  // Remembers `severity` process-wide and hands it to the library.
  virtual void SetLogSeverity(LogSeverity severity) = 0;
  // Makes `logger` the one logger of every processing library, then points
  // this library's log callback at go_log.
  virtual void RegisterLogger(std::shared_ptr<Logger> logger) = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual void Close() = 0;
  // The optional getters answer 0 and ErrMissingFunction when the library
  // lacks the function.
  virtual std::pair<uint32_t, errors::Error> GetAudioInputCount() const = 0;
  virtual std::pair<uint32_t, errors::Error> GetAudioOutputCount() const = 0;
  virtual std::pair<uint32_t, errors::Error> GetChannelCount() const = 0;
  virtual std::pair<PluginFlags, errors::Error> GetFlags() const = 0;
  virtual std::pair<PluginInsertPosition, errors::Error> GetInsertPosition() const = 0;
  virtual std::string GetName() const = 0;
  virtual std::pair<uint32_t, errors::Error> GetSampleRate() const = 0;
  virtual std::string GetVersion() const = 0;
};

// Loads a processing library whose functions carry `prefix`.
std::pair<std::shared_ptr<Process>, errors::Error> Load(const std::string& name,
                                                        const std::string& library,
                                                        const std::string& prefix,
                                                        const std::string& shortname);
// Loads a plug-in library.
std::pair<std::shared_ptr<Plugin>, errors::Error> LoadPlugin(const std::string& name,
                                                             const std::string& library,
                                                             const std::string& shortname);

// The severity last given to SetLogSeverity of any processing library (0
// before the first).
LogSeverity LastLogSeverity() noexcept;

// The log callback handed to the processing libraries: any thread, any
// time. Passes a copy of `text` to the registered logger, or drops it while
// none is registered.
extern "C" void go_log(int32_t severity, const char* text) noexcept;

}  // namespace procloader
