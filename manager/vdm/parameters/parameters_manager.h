#pragma once
// The two parameter stores (see parameters_manager_base.h for what they
// share):
//
//   ParametersManager      global parameters, HKEY_LOCAL_MACHINE; a stored
//                          AdminPassword that is valid base64 but no
//                          encrypted value reads as empty (the registry keeps
//                          it); web forms of the record.
//   UserParametersManager  the user interface's state, HKEY_CURRENT_USER.
//
// Writing HKEY_LOCAL_MACHINE needs administrator rights: without them the
// global store's saves fail with ErrSaveFailed, and creating the global key
// when it is missing fails.
#include <memory>
#include <string>
#include <utility>

#include "vdm/parameters/parameters.h"
#include "vdm/parameters/parameters_manager_base.h"

namespace parameters {

class ParametersManager final : public ParametersManagerBase<Parameters> {
 public:
  ~ParametersManager() override;

  std::pair<WebParameters, errors::Error> GetAllWebParameters();
  // Takes every field from `web`, except a password that is exactly the
  // hidden marker (the stored one stays), and saves.
  errors::Error SetAllWebParameters(const WebParameters& web);
  // Encrypts `password` (empty clears it) into AdminPassword and saves.
  errors::Error SetupWebAdmin(const std::string& password);

 private:
  friend std::pair<std::unique_ptr<ParametersManager>, errors::Error> NewParametersManager(const std::string&,
                                                                                            updateParametersCB);
  ParametersManager(const std::string& product, updateParametersCB updatecb);
  void AfterLoad(Parameters& loaded) override;
};

class UserParametersManager final : public ParametersManagerBase<UserParameters> {
 public:
  ~UserParametersManager() override;

 private:
  friend std::pair<std::unique_ptr<UserParametersManager>, errors::Error> NewUserParametersManager(
      const std::string&, updateParametersCB);
  UserParametersManager(const std::string& product, updateParametersCB updatecb);
};

// Create the store, prepare its key and start its watch; the error of a key
// that can be neither opened nor created.
std::pair<std::unique_ptr<ParametersManager>, errors::Error> NewParametersManager(const std::string& product,
                                                                                   updateParametersCB updatecb);
std::pair<std::unique_ptr<UserParametersManager>, errors::Error> NewUserParametersManager(
    const std::string& product, updateParametersCB updatecb);

}  // namespace parameters
