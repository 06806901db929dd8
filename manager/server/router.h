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
// Built on one thread before the server starts; afterwards only Serve and
// RunsAside are called, from any number of threads at once.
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

// Where a route's handler runs. On the connection's loop (the default) it
// holds up every other connection of that loop while it runs, so it must
// only compute. A handler that waits (reads a log through another program,
// a file that may be slow) runs aside, on a thread of its own, while the
// loop serves on; its connection goes on when it has returned.
enum class Runs { kOnLoop, kAside };

class Router {
 public:
  void Use(Middleware middleware);
  // `method` is a method name or kAnyMethod.
  // Only literal paths may run aside (std::invalid_argument otherwise).
  void Handle(std::string_view method, std::string_view pattern, Handler handler, Runs runs = Runs::kOnLoop);
  void GET(std::string_view pattern, Handler handler, Runs runs = Runs::kOnLoop) {
    Handle("GET", pattern, std::move(handler), runs);
  }
  void HEAD(std::string_view pattern, Handler handler) { Handle("HEAD", pattern, std::move(handler)); }
  void Any(std::string_view pattern, Handler handler) { Handle(kAnyMethod, pattern, std::move(handler)); }

  // Finds the handler and runs it inside the middleware.
  void Serve(Context& context) const;
  // Whether the route `request` goes to runs aside.
  bool RunsAside(const Request& request) const;

 private:
  struct PatternRoute {
    std::string method;
    std::vector<std::string> segments;  // literal, ":name" or "*name"
    std::shared_ptr<const Handler> handler;
  };
  const Handler* Find(Context& context) const;

  std::vector<Middleware> middleware_;
  // Literal paths: by method, then path.
  struct LiteralRoute {
    std::shared_ptr<const Handler> handler;
    bool aside = false;
  };
  const LiteralRoute* FindLiteral(const Request& request) const;

  std::unordered_map<std::string, std::unordered_map<std::string, LiteralRoute>> literal_;
  // The paths of the routes that run aside (few: checked first, so that
  // every other request costs no second lookup).
  std::vector<std::string> aside_paths_;
  std::vector<PatternRoute> patterns_;
};

// The framework's answer for a path without a route.
void NotFound(Context& context);

}  // namespace server
