#pragma once
// The service's side of the configuration store: the registry keys it
// needs, the global parameters, and the configuration of each virtual device.
//
// CConfig belongs to the processing manager. Its construction creates the
// save path and the registry keys; the manager calls LoadGlobal once the
// processing library is loaded, ReloadGlobal on every change notification of
// the parameters key, and GetInstanceConfig when a device arrives. The
// instance map is only touched under the processing manager's lock.
//
// CConfigInstance is one device's configuration, shared between the map and
// the device's processing instance. Neither class locks: the processing
// instance must not let Load run while another of its threads reads the
// fields.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "config/registry.h"

namespace norvex {

class CConfigInstance;

// Bits of the change mask that CConfigInstance::Load returns.
enum ConfigChange : uint32_t {
  PortsChanged = 2,          // HttpPort or HttpsPort differs
  NameChanged = 4,           // Name differs
  AdminPasswordChanged = 8,  // AdminPassword differs (compared as stored, encrypted)
};

class CConfig {
 public:
  // Determines and creates the save path (NORVEX/Arvix.drv below the common
  // application data folder: its parent and itself, nothing above), then creates the
  // product keys and keeps the parameters and instances keys open.
  // Throws std::runtime_error "Failed to create save path directory" or
  // RegistryError "Cannot open from registry.".
  CConfig();
  virtual ~CConfig();
  CConfig(const CConfig&) = delete;
  CConfig& operator=(const CConfig&) = delete;

  // Reads SSLCertificate, SSLPrivate and AdminPassword, in this order. A
  // value that cannot be read is written with the field's current text, so
  // that afterwards all three exist; a failing write throws RegistryError.
  void LoadGlobal();
  // Reads the three values again; one that cannot be read keeps its previous
  // text. True when any of them changed.
  bool ReloadGlobal();
  // The configuration of a device: creates its instance key when missing,
  // builds and loads a CConfigInstance and keeps it in the map unless the map
  // holds one already, in which case the existing one is returned unchanged.
  // Registry failures give an empty pointer and leave the map unchanged.
  std::shared_ptr<CConfigInstance> GetInstanceConfig(const std::wstring& device_key);

  // The fields, read directly by the processing manager.
  std::wstring SavePath;
  std::wstring SSLCertificate;
  std::wstring SSLPrivate;
  std::wstring AdminPassword;  // as stored, still encrypted
  std::map<std::wstring, std::shared_ptr<CConfigInstance>> Instances;
  std::wstring ProductKey;
  CRegistry ParametersKey;  // read and write access
  CRegistry InstancesKey;   // read and write access
};

class CConfigInstance {
 public:
  // Remembers the global configuration (not owned; it outlives this object)
  // and runs Load. RegistryError from opening the key goes to the caller.
  CConfigInstance(CConfig* global, std::wstring device_key);
  virtual ~CConfigInstance();
  CConfigInstance(const CConfigInstance&) = delete;
  CConfigInstance& operator=(const CConfigInstance&) = delete;

  // Reads Name (required), AdminPassword (optional), HttpPort and HttpsPort
  // (required), in this order, after resetting all four to their defaults.
  // The first value that cannot be read (missing, wrong type, key deleted)
  // ends the read quietly; the values after it keep their defaults. Opens
  // the instance key (read access) on the first call; a failure to open it
  // throws RegistryError. Returns the ConfigChange bits of what differs from
  // before.
  uint32_t Load();

  // The administration password to hand to the processing library, UTF-16:
  // the device's own when set, otherwise the global one, decrypted. A stored
  // text that is not an encrypted value is returned unchanged; a decryption
  // that fails otherwise gives the empty text and an error log.
  std::wstring GetAdminPassword() const;

  CConfig* Global;
  std::wstring Name;
  std::wstring AdminPassword;  // as stored, still encrypted
  uint32_t HttpPort = 0;
  uint32_t HttpsPort = 0;
  std::wstring DeviceKey;
  CRegistry Key;  // the instance key, read access; open from the first Load on
};

}  // namespace norvex
