#pragma once
// The certificate paths of the global parameters, handed to the processing
// library through the process environment ("SSL_CERTIFICATE_PATH",
// "SSL_PRIVATE_PATH"), which the library reads when it starts a web server.
//
// Thread: the run's thread. Writing the environment is not safe while
// another thread reads it, and adding a variable may move the whole
// environment; so a variable is written only when its value really changes
// (an empty value leaves it as it was), at start before any instance thread
// exists and on a reload before any instance is told to rebuild.
#include <string>

#include "config/config.h"

namespace norvex {

// Returns how many variables were written (0 to 2).
int PublishCertificatePaths(const CConfig& config);

}  // namespace norvex
