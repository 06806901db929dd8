/*
 * Decides whether a WebSocket upgrade comes from the manager's own page, and makes the per-run
 * token that page presents. RefusalOf checks Host, then Origin, then the Sec-WebSocket-Protocol
 * fields. It uses IsOurAuthority for both addresses, SplitList to break fields at commas and
 * TokensEqual for the token. The first failing check gives the returned text.
 */
#include "bridge/page_guard.h"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/crypto.h"
#include "server/header.h"

namespace bridge {
namespace {

bool IsOurAuthority(std::string_view authority, int port) {
  const std::string suffix = ":" + std::to_string(port);
  if (authority.size() <= suffix.size() || authority.substr(authority.size() - suffix.size()) != suffix) return false;
  const std::string_view name = authority.substr(0, authority.size() - suffix.size());
  return name == "127.0.0.1" || server::EqualFold(name, "localhost");
}

// Trims spaces and tabs around each item and drops empty ones, so 'a, ,b' yields 'a' and 'b'.
std::vector<std::string_view> SplitList(std::string_view list) {
  std::vector<std::string_view> items;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) items.push_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return items;
}

}  // namespace

std::optional<std::string> NewToken() {
  std::array<uint8_t, 32> bytes{};
  if (!platform::crypto::RandomBytes(bytes)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0x0F];
  }
  // Wipes the raw bytes from the local array; only the hex copy is returned.
  bytes.fill(0);
  return token;
}

bool TokensEqual(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  // Collects every differing bit with no early exit; volatile keeps the compiler from cutting the
  // loop short.
  volatile unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference = static_cast<unsigned char>(difference | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return difference == 0;
}

std::string RefusalOf(const server::Request& request, int port, std::string_view token) {
  if (!IsOurAuthority(request.host, port)) return "Host \"" + request.host + "\" is not this manager's address";
  const std::vector<std::string> origins = request.header.Values("Origin");
  if (origins.size() != 1) return origins.empty() ? "no Origin" : "more than one Origin";
  const std::string& origin = origins.front();
  constexpr std::string_view kScheme = "http://";
  if (origin.size() <= kScheme.size() || !server::EqualFold(std::string_view(origin).substr(0, kScheme.size()), kScheme) ||
      !IsOurAuthority(std::string_view(origin).substr(kScheme.size()), port)) {
    return "Origin \"" + origin + "\" is not this manager's page";
  }
  bool offers_subprotocol = false;
  bool token_matches = false;
  int tokens = 0;
  for (const std::string& field : request.header.Values("Sec-WebSocket-Protocol")) {
    for (const std::string_view item : SplitList(field)) {
      if (item == kSubprotocol) offers_subprotocol = true;
      if (item.substr(0, kTokenPrefix.size()) == kTokenPrefix) {
        ++tokens;
        // Overwritten by each token item, which does no harm because more than one token is
        // refused below.
        token_matches = TokensEqual(item.substr(kTokenPrefix.size()), token);
      }
    }
  }
  if (!offers_subprotocol) return std::string("the \"") + std::string(kSubprotocol) + "\" protocol was not offered";
  if (tokens == 0) return "no token";
  if (tokens > 1) return "more than one token";
  if (!token_matches) return "wrong token";
  return {};
}

}  // namespace bridge
