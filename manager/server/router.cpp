/*
 * Sends each request to a handler through the middleware chain. Handle files each route either
 * under a per-method map of exact paths or, if the pattern holds ':' or '*', in a list of split
 * segments kept in registration order. Find tries the exact map first, for the request's method
 * and then for "*", before trying the patterns in order; the first pattern that matches fills the
 * context's parameters. Serve then runs the middleware in the order added, and the chain ends in
 * the found handler or NotFound. RunsAside looks only at exact-path routes.
 */
#include "server/router.h"

#include <algorithm>
#include <stdexcept>

namespace server {
namespace {

// Skips index 0, which is taken to be the leading "/". A trailing "/" yields a final empty
// segment: "/a/" gives "a" and "", and "/" gives one empty segment.
std::vector<std::string> SplitSegments(std::string_view path) {
  std::vector<std::string> segments;
  size_t start = 1;  // after the leading "/"
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    segments.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

bool IsPattern(std::string_view pattern) {
  return pattern.find(':') != std::string_view::npos || pattern.find('*') != std::string_view::npos;
}

// Matches `path` against the segments; fills the parameters on success.
bool Match(const std::vector<std::string>& segments, std::string_view path, Context& context) {
  if (path.empty() || path.front() != '/') return false;
  // Index of the first character of the current piece, one past its "/".
  size_t position = 1;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& segment = segments[i];
    if (!segment.empty() && segment.front() == '*') {
      // The rest, with the "/" in front of it.
      context.Params()[segment.substr(1)] = std::string(path.substr(position - 1));
      return true;
    }
    if (position > path.size()) return false;
    const size_t slash = path.find('/', position);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view piece = path.substr(position, end - position);
    if (!segment.empty() && segment.front() == ':') {
      // A named segment needs at least one character, so "/dev//x" does not match.
      if (piece.empty()) return false;
      context.Params()[segment.substr(1)] = std::string(piece);
    } else if (piece != segment) {
      return false;
    }
    const bool last = i + 1 == segments.size();
    // The last segment must use up the path: pattern "/a/:b" against "/a/x/y" ends at 4, not 6,
    // and fails.
    if (last) return end == path.size();
    if (slash == std::string_view::npos) {
      // The path ends here; only a catch-all that takes "/" could follow,
      // and the path has no "/" left for it.
      return false;
    }
    position = end + 1;
  }
  return false;
}

}  // namespace

void NotFound(Context& context) { context.String(404, "404 page not found"); }

void Router::Use(Middleware middleware) { middleware_.push_back(std::move(middleware)); }

void Router::Handle(std::string_view method, std::string_view pattern, Handler handler, Runs runs) {
  // Shared so that the route can be stored while Find and Serve keep handing out raw pointers to
  // the one handler.
  auto shared = std::make_shared<const Handler>(std::move(handler));
  const bool aside = runs == Runs::kAside;
  if (!IsPattern(pattern)) {
    // Registering the same method and path again replaces the earlier literal route and its aside
    // flag.
    literal_[std::string(method)][std::string(pattern)] = LiteralRoute{std::move(shared), aside};
    // This list only narrows the search; RunsAside still reads the flag on the route it finds.
    if (aside) aside_paths_.emplace_back(pattern);
    return;
  }
  // Throws before anything is stored, so a rejected route leaves the router as it was.
  if (aside) throw std::invalid_argument("route " + std::string(pattern) + ": only a literal path can run aside");
  patterns_.push_back(PatternRoute{std::string(method), SplitSegments(pattern), std::move(shared)});
}

const Router::LiteralRoute* Router::FindLiteral(const Request& request) const {
  // The exact method comes before "*", so a route for one method wins over an Any route on the
  // same path.
  for (const std::string_view method : {std::string_view(request.method), kAnyMethod}) {
    const auto by_method = literal_.find(std::string(method));
    if (by_method == literal_.end()) continue;
    const auto route = by_method->second.find(request.path);
    if (route != by_method->second.end()) return &route->second;
  }
  return nullptr;
}

bool Router::RunsAside(const Request& request) const {
  // Most requests stop here, after one short scan. "HEAD /log" passes this scan but finds no HEAD
  // or "*" route, so it gets false.
  if (std::find(aside_paths_.begin(), aside_paths_.end(), request.path) == aside_paths_.end()) return false;
  const LiteralRoute* route = FindLiteral(request);
  return route != nullptr && route->aside;
}

const Handler* Router::Find(Context& context) const {
  const Request& request = context.Req();
  // A literal route wins over any pattern that would also match.
  if (const LiteralRoute* route = FindLiteral(request)) return route->handler.get();
  for (const PatternRoute& route : patterns_) {
    if (route.method != kAnyMethod && route.method != request.method) continue;
    // A failed Match can leave parameters behind, such as ":devid" filled before a later segment
    // mismatched, so they are cleared before each try.
    context.Params().clear();
    if (Match(route.segments, request.path, context)) return route.handler.get();
  }
  // With no route, the middleware and NotFound see no parameters.
  context.Params().clear();
  return nullptr;
}

void Router::Serve(Context& context) const {
  const Handler* handler = Find(context);
  // step and its next callbacks capture locals of Serve by reference, so a middleware must call
  // next before it returns.
  std::function<void(size_t)> step = [&](size_t index) {
    if (index < middleware_.size()) {
      // A middleware that never calls next ends the chain: neither the handler nor NotFound runs.
      middleware_[index](context, [&, index] { step(index + 1); });
    } else if (handler != nullptr) {
      (*handler)(context);
    } else {
      NotFound(context);
    }
  };
  step(0);
}

}  // namespace server
