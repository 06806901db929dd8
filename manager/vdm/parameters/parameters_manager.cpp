/*
 * Adds to the shared store what each record needs. The global store clears a password that is no
 * encrypted value after each load, and it translates web forms into saves. Each store is built
 * only by its New function, which runs Init before handing the store out. Each destructor stops
 * the watch while the derived object is still whole.
 */
#include "vdm/parameters/parameters_manager.h"

#include <cstdio>

#include "tools/plog/plog.h"

namespace parameters {
namespace reg = platform::registry;

ParametersManager::ParametersManager(const std::string& product, updateParametersCB updatecb)
    : ParametersManagerBase(reg::Hive::kLocalMachine, product, std::move(updatecb)) {}

// The watch calls AfterLoad, so it ends before this object does.
ParametersManager::~ParametersManager() { Close(); }

void ParametersManager::AfterLoad(Parameters& loaded) {
  // Plain text that happens to be valid base64 would be taken for a broken
  // secret; the manager shows no password then.
  if (auto [secret, err] = crypto::Decrypt(loaded.AdminPassword.text); errors::Is(err, crypto::ErrNotEncrypted())) {
    // Only ErrNotEncrypted clears the text; a successful decrypt or any other error keeps it. The
    // registry value is not touched until the next save writes the cleared field.
    loaded.AdminPassword.text.clear();
  }
}

std::pair<WebParameters, errors::Error> ParametersManager::GetAllWebParameters() {
  return ToWebParameters(GetAllParameters());
}

errors::Error ParametersManager::SetAllWebParameters(const WebParameters& web) {
  // The save starts from the current record, so any field the web form does not set stays as it
  // is.
  Parameters updated = GetAllParameters();
  updated.SSLCertificate = web.SSLCertificate;
  updated.SSLPrivate = web.SSLPrivate;
  updated.Groups = web.Groups;
  updated.StartupCheckUpdate = web.StartupCheckUpdate;
  if (!web.AdminPassword.IsHidden()) updated.AdminPassword.text = web.AdminPassword.text;
  return SetAllParameters(updated);
}

errors::Error ParametersManager::SetupWebAdmin(const std::string& password) {
  Parameters updated = GetAllParameters();
  std::string encrypted;
  // An empty password skips encryption and saves an empty text, which clears the password.
  if (!password.empty()) {
    errors::Error err;
    std::tie(encrypted, err) = crypto::Encrypt(password);
    if (err) {
      // On failure nothing is saved and the stored password stays.
      std::printf("error encrypting password:  %s\n", err.Text().c_str());
      std::fflush(stdout);
      return err;
    }
  }
  updated.AdminPassword.text = encrypted;
  return SetAllParameters(updated);
}

std::pair<std::unique_ptr<ParametersManager>, errors::Error> NewParametersManager(const std::string& product,
                                                                                   updateParametersCB updatecb) {
  plog::Level(9, "+ NewParametersManager for %s", product);
  std::unique_ptr<ParametersManager> store(new ParametersManager(product, std::move(updatecb)));
  // On a failed Init the store is destroyed here, so callers get either a working store or null
  // with the error.
  if (errors::Error err = store->Init()) return {nullptr, err};
  return {std::move(store), errors::Error()};
}

UserParametersManager::UserParametersManager(const std::string& product, updateParametersCB updatecb)
    : ParametersManagerBase(reg::Hive::kCurrentUser, product, std::move(updatecb)) {}

// This stops the watch before the object goes, like the global store does.
UserParametersManager::~UserParametersManager() { Close(); }

std::pair<std::unique_ptr<UserParametersManager>, errors::Error> NewUserParametersManager(
    const std::string& product, updateParametersCB updatecb) {
  plog::Level(9, "+ NewUserParametersManager for %s", product);
  std::unique_ptr<UserParametersManager> store(new UserParametersManager(product, std::move(updatecb)));
  if (errors::Error err = store->Init()) return {nullptr, err};
  return {std::move(store), errors::Error()};
}

}  // namespace parameters
