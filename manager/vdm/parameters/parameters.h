#pragma once
// The parameter records: the global parameters below HKEY_LOCAL_MACHINE
// (Parameters, also read by the service), their form exchanged with the
// user interface (WebParameters, JSON keyed by field names, the password
// "" or the hidden marker), and the per-user state of the user interface
// below HKEY_CURRENT_USER (UserParameters). Each is stored by the registry
// marshaller, one value per field in this order. Plain values, any thread.
#include <string>

#include <boost/describe.hpp>

#include "tools/crypto/crypto.h"
#include "tools/errors.h"
#include "tools/winregistry/password_field.h"

namespace parameters {

struct Parameters {
  crypto::PasswordEncrypted AdminPassword;
  std::string SSLCertificate;
  std::string SSLPrivate;
  std::string Groups;
  bool StartupCheckUpdate = true;
  bool operator==(const Parameters&) const = default;
};
BOOST_DESCRIBE_STRUCT(Parameters, (), (AdminPassword, SSLCertificate, SSLPrivate, Groups, StartupCheckUpdate))

struct WebParameters {
  crypto::WebPasswordEncryptedHidden AdminPassword;
  std::string SSLCertificate;
  std::string SSLPrivate;
  std::string Groups;
  bool StartupCheckUpdate = false;
  bool operator==(const WebParameters&) const = default;
};
BOOST_DESCRIBE_STRUCT(WebParameters, (), (AdminPassword, SSLCertificate, SSLPrivate, Groups, StartupCheckUpdate))

struct UserParameters {
  std::string SelectedGroups;
  bool ActiveGroups = false;
  bool ActiveSearch = false;
  std::string Search;
  bool operator==(const UserParameters&) const = default;
};
BOOST_DESCRIBE_STRUCT(UserParameters, (), (SelectedGroups, ActiveGroups, ActiveSearch, Search))

// Field-by-field conversions (the password's stored text goes over
// unchanged); the error is kept for callers that pass it on.
std::pair<WebParameters, errors::Error> ToWebParameters(const Parameters& p);
std::pair<Parameters, errors::Error> FromWebParameters(const WebParameters& web);

std::string MarshalJSON(const WebParameters& web);
errors::Error UnmarshalJSON(std::string_view json, WebParameters& web);

// Readable forms for logs, the password hidden.
std::string Describe(const Parameters& p);
std::string Describe(const UserParameters& p);

}  // namespace parameters
