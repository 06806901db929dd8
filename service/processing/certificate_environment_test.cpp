/*
 * Checks that PublishCertificatePaths writes only non-empty values that differ from the current
 * ones, and that wide paths arrive UTF-8 encoded.
 */
#include "processing/certificate_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/testing/temp_system_root.h"
#include "platform/process.h"

namespace norvex {
namespace {

// "(unset)" tells a missing variable apart from an empty one in the comparisons.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "(unset)";
}

TEST(CertificateEnvironmentTest, OnlyNewNonEmptyValuesAreWritten) {
  arvix::testing::TempSystemRoot root;
  platform::SetEnvironmentVariable("SSL_CERTIFICATE_PATH", "/old/cert.pem");
  platform::SetEnvironmentVariable("SSL_PRIVATE_PATH", "/old/key.pem");
  CConfig config;
  config.SSLCertificate = L"/etc/arvix/cert.pem";
  config.SSLPrivate = L"";
  // Only the certificate counts, since the empty key path is skipped.
  EXPECT_EQ(PublishCertificatePaths(config), 1);
  EXPECT_EQ(Variable("SSL_CERTIFICATE_PATH"), "/etc/arvix/cert.pem");
  EXPECT_EQ(Variable("SSL_PRIVATE_PATH"), "/old/key.pem") << "an empty value leaves the variable as it was";

  // The same values again write nothing.
  EXPECT_EQ(PublishCertificatePaths(config), 0);
  // A cleared certificate keeps the previous path; a new key path is written.
  config.SSLCertificate = L"";
  config.SSLPrivate = L"/etc/arvix/kéy.pem";
  // The empty certificate is skipped and the changed key path is written, so the count is 1.
  EXPECT_EQ(PublishCertificatePaths(config), 1);
  EXPECT_EQ(Variable("SSL_CERTIFICATE_PATH"), "/etc/arvix/cert.pem");
  // The non-ASCII letter of the wide path arrives as its UTF-8 byte sequence.
  EXPECT_EQ(Variable("SSL_PRIVATE_PATH"), "/etc/arvix/k\xC3\xA9y.pem");
}

}  // namespace
}  // namespace norvex
