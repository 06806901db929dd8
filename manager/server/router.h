#pragma once
// Routes requests to handlers by method and path, through middleware.
//
// Paths are matched against the request's decoded path, unchanged (no
// cleaning of "." or ".." segments: a path below a catch-all route stays
// below it). Patterns are either literal paths or literal segments with
// ":name" (one segment) and a final "*name" (the rest of the path, from its
// "/"). A request that matches no route gets the default "not found": 404
// with the text "404 page not found". The middleware runs for it as well.
//
// Built on one thread before the server starts; afterwards only Serve is
// called, from any number of threads at once.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/context.h"

namespace server {

using Handler = std::function<void(Context&)>;
// Runs around everything that follows it: call `next` to go on.
using Middleware = std::function<void(Context&, const std::function<void()>& next)>;

inline constexpr std::string_view kAnyMethod = "*";

class Router {
 public:
  void Use(Middleware middleware);
  // `method` is a method name or kAnyMethod.
  void Handle(std::string_view method, std::string_view pattern, Handler handler);
  void GET(std::string_view pattern, Handler handler) { Handle("GET", pattern, std::move(handler)); }
  void HEAD(std::string_view pattern, Handler handler) { Handle("HEAD", pattern, std::move(handler)); }
  void Any(std::string_view pattern, Handler handler) { Handle(kAnyMethod, pattern, std::move(handler)); }

  // Finds the handler and runs it inside the middleware.
  void Serve(Context& context) const;

 private:
  struct PatternRoute {
    std::string method;
    std::vector<std::string> segments;  // literal, ":name" or "*name"
    std::shared_ptr<const Handler> handler;
  };
  const Handler* Find(Context& context) const;

  std::vector<Middleware> middleware_;
  // Literal paths: by method, then path.
  std::unordered_map<std::string, std::unordered_map<std::string, std::shared_ptr<const Handler>>> literal_;
  std::vector<PatternRoute> patterns_;
};

// The framework's answer for a path without a route.
void NotFound(Context& context);

}  // namespace server
