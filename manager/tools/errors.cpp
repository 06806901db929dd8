/*
 * Each Error points to a shared, immutable node holding its full text and the node it wraps. An
 * error's identity is that node's address, so copies keep it. Is compares addresses along the
 * wrapped links.
 */
#include "tools/errors.h"

namespace errors {

const std::string& Error::Text() const noexcept {
  // A function-local static lets Text return a reference even for no error, when there is no node
  // to point into.
  static const std::string kNone;
  return node_ ? node_->text : kNone;
}

Error New(std::string text) {
  return Error(std::make_shared<const Error::Node>(Error::Node{std::move(text), nullptr, nullptr, nullptr}));
}

Error Wrap(const Error& base, std::string_view context) {
  if (!base) return {};
  std::string text = base.Text();
  text += ": ";
  text += context;
  return Error(std::make_shared<const Error::Node>(Error::Node{std::move(text), base.node_, nullptr, nullptr}));
}

Error Wrap(const Error& base, std::string_view context, std::string_view detail) {
  std::string joined(context);
  joined += ": ";
  joined += detail;
  return Wrap(base, joined);
}

bool Is(const Error& err, const Error& target) noexcept {
  // A null target matches only a null err. With a null err and a non-null target, the loop below
  // never runs and gives false.
  if (!target) return !err;
  for (const Error::Node* node = err.node_.get(); node != nullptr; node = node->wrapped.get()) {
    if (node == target.node_.get()) return true;
  }
  return false;
}

}  // namespace errors
