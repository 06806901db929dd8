#pragma once
// The web server of a processing instance: the device page and the live
// link (device_site.h) over HTTP and HTTPS on 127.0.0.1.
//
// Each server runs its own I/O thread and one worker for password checks;
// it reaches the instance only through its thread-safe accessors (never the
// audio thread's data). Connections are served independently, with limits
// that keep a slow or hostile client from holding up the others: request
// headers 8 KiB, request bodies 16 KiB, live-link messages 64 KiB (answered
// with an error, larger ones than 1 MiB close the link), 64 connections,
// 10 s for a TLS or WebSocket handshake, 30 s for an idle HTTP connection and
// 60 s of live-link silence (then a ping; no answer closes the link).
//
// Servers are known by small positive numbers (the library's server
// handles); a stopped server's number is not valid any more.
#include <cstdint>

namespace dsp {

class Instance;

namespace web {

// Environment variables that name the HTTPS certificate chain and private
// key (PEM files), read when a server with an HTTPS port starts.
inline constexpr const char* kCertificateVariable = "SSL_CERTIFICATE_PATH";
inline constexpr const char* kPrivateKeyVariable = "SSL_PRIVATE_PATH";

// Listens on 127.0.0.1:`http_port` (plain) and 127.0.0.1:`https_port` (TLS);
// a port of 0 is not opened, a port that cannot be opened (taken, out of
// range, no certificate) is logged and left out while the other one serves.
// Returns the server's number, or -1 when no port at all listens.
int32_t Start(Instance& instance, int32_t http_port, int32_t https_port) noexcept;

// Bit 0: the HTTP port listens; bit 1: the HTTPS port listens. -1 for an
// unknown server.
int32_t Status(int32_t server) noexcept;

// Closes the listeners and every connection (open live links included) and
// ends the server's threads, waiting at most about `timeout_ms` for them to
// finish on their own before cutting them short. 0 when stopped, -1 for an
// unknown server.
int32_t Stop(int32_t server, int32_t timeout_ms) noexcept;

// Stops every server of `instance` (before the instance is freed).
void StopAllOf(const Instance* instance) noexcept;

}  // namespace web
}  // namespace dsp
