#include "server/request.h"

namespace server {

std::string ClientIP(const Request& request) {
  const auto colon = request.remote_addr.rfind(':');
  std::string ip = colon == std::string::npos ? request.remote_addr : request.remote_addr.substr(0, colon);
  if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
  return ip;
}

}  // namespace server
