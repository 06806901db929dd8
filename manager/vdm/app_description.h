#pragma once
// The manager's built-in description of itself: product key, names, the
// service it follows and starts, its version and the user interface's
// settings. Process entry fills in Title and hands copies on; after that it
// is read-only data, copied freely between threads.
#include <string>

#include <boost/describe/class.hpp>

namespace vdm {

// Settings of the level meters on the device cards: channel labels
// separated by "|", and the dB scale with its minor and major steps and the
// level from which the input shows a warning.
struct VuInOut {
  std::string Channels = "L|R";
  int Min = -36;
  int Max = 0;
  int StepMinor = 3;
  int StepMajor = 6;
  int InValueWarnth = -9;
};
BOOST_DESCRIBE_STRUCT(VuInOut, (), (Channels, Min, Max, StepMinor, StepMajor, InValueWarnth))

// Path of the service executable, relative to the manager's own folder. The
// Windows build runs the installed service program; elsewhere the service is
// the arvix-service program built and installed beside the manager.
#ifdef _WIN32
inline constexpr const char* kServiceExe = "./Arvix Virtual Audio Service.exe";
#else
inline constexpr const char* kServiceExe = "./arvix-service";
#endif

struct AppDescription {
  std::string ProductKey = "arvix";
  std::string AppName = "Arvix VDM";
  std::string Title;  // set at start
  std::string ServiceName = "NORVEX Arvix drv";
  std::string ServiceExe = kServiceExe;
  std::string LogName = "Arvix.drv";
  std::string Version = "2.0.0";
  int PortBase = 41000;
  vdm::VuInOut VuInOut;
  bool Tidewell = true;
  bool Quillmark = true;
};
BOOST_DESCRIBE_STRUCT(AppDescription, (),
                      (ProductKey, AppName, Title, ServiceName, ServiceExe, LogName, Version,
                       PortBase, VuInOut, Tidewell, Quillmark))

}  // namespace vdm
