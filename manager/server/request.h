#pragma once
// One HTTP request as the handlers see it, after the server has read its
// header: plain values, independent of the HTTP library underneath. The body
// is not here: the server reads it only for the reverse proxy, which streams
// it to the upstream server (request bodies are never held whole).
#include <string>

#include "server/header.h"

namespace server {

struct Request {
  std::string method;       // as sent, e.g. "GET"
  std::string target;       // the request target as sent (path and query, escaped)
  std::string path;         // the target's path, percent-decoded
  std::string raw_query;    // the target's query without "?", as sent
  Header header;            // every field but Host
  std::string host;         // the Host field
  std::string remote_addr;  // the peer, "ip:port"
  bool tls = false;         // arrived over TLS (never, for now: the server speaks plain HTTP)
  int version = 11;         // 10 for HTTP/1.0, 11 for HTTP/1.1
};

// The peer's address without the port.
std::string ClientIP(const Request& request);

}  // namespace server
