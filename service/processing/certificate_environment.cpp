/*
 * Copies the configuration's two certificate paths into process environment variables, as UTF-8,
 * and counts how many variables were actually written.
 */
#include "processing/certificate_environment.h"

#include <cstdlib>

#include "config/text.h"
#include "platform/process.h"

namespace norvex {

namespace {

// True only when the variable was written. An empty value, a value equal to the current one or a
// failed write all give false and are not counted.
bool PublishOne(const char* variable, const std::wstring& value) {
  if (value.empty()) return false;
  const std::string utf8 = ToUtf8(value);
  const char* current = std::getenv(variable);
  if (current != nullptr && utf8 == current) return false;
  return platform::SetEnvironmentVariable(variable, utf8);
}

}  // namespace

int PublishCertificatePaths(const CConfig& config) {
  int written = 0;
  if (PublishOne("SSL_CERTIFICATE_PATH", config.SSLCertificate)) ++written;
  if (PublishOne("SSL_PRIVATE_PATH", config.SSLPrivate)) ++written;
  return written;
}

}  // namespace norvex
