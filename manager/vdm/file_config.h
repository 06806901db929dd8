#pragma once
// The per-user window configuration: the window's geometry and the page's
// display settings, kept as a JSON file in the user's roaming
// application-data folder, "NORVEX/<AppName>/<AppName>.json". An older INI
// form of the same data is read once, migrated and deleted.
//
// Threads: the window thread writes the fields (geometry hooks, the page's
// theme and refresh rate) and the main thread saves after the window's loop
// has ended; a relaunch saves from the window thread. No lock: the two never
// overlap.
#include <string>

#include <boost/describe/class.hpp>

#include "platform/native_window.h"
#include "tools/errors.h"

namespace vdm {

// Window geometry. A negative Left or Top leaves the window where the
// window system puts it; a negative Width or Height keeps its size.
struct WndPos {
  int Left = -1;
  int Top = -1;
  int Width = 1024;
  int Height = 800;
  bool Maximize = true;
};
BOOST_DESCRIBE_STRUCT(WndPos, (), (Left, Top, Width, Height, Maximize))

// The page's display settings. An empty theme is shown as "round_dark"; a
// refresh rate other than 20, 50 or 100 ms as 20.
struct UserParameters {
  std::string Theme;
  int RefreshRate = 0;
};
BOOST_DESCRIBE_STRUCT(UserParameters, (), (Theme, RefreshRate))

// The error of Load: code 0 no file name, 1 the file cannot be read, 2 its
// content is not valid JSON. Its text is "status <code>: err <error>".
// Load returns it as the detail of its error (errors::As), and so does Save
// without a file name.
struct FileConfigError {
  int Code = 0;
  errors::Error Err;
};
std::string FileConfigErrorText(const FileConfigError& error);

class FileConfig {
 public:
  WndPos Main;
  UserParameters UserParam;

  // Sets the defaults, creates the folder (Fatal "Failed to create
  // directory %v" when it cannot) and loads the JSON file, or migrates the
  // INI file into a new JSON file when only that exists.
  void Initialize(const std::string& name);
  // Reads the JSON file; on failure the values read so far stay. Anything
  // but a regular file (a folder, a pipe, a device) is a read failure.
  errors::Error Load();
  // Reads the INI form; an unreadable file changes nothing.
  void LoadOldINI(const std::string& path);
  // Writes the JSON file (tab indentation, permissions 0644), replacing it;
  // when the file name is a link, the file it links to is replaced.
  errors::Error Save() const;

  // Installs the window's geometry hook, whose reports update Main while
  // the window is visible and not minimized (the maximized state while it
  // is visible), then moves and sizes the window to Main and maximizes it
  // when Main.Maximize is set. Window thread; this object must outlive the
  // window.
  void HandleWindowSizePos(platform::NativeWindow window);

  const std::string& FileName() const { return fileName; }

 private:
  std::string fileName;
};

}  // namespace vdm
