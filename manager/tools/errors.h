#pragma once
// Error values of the manager.
//
// A function that can fail returns an Error next to its result; an empty
// Error means success. A base error is made once with New and keeps its
// identity through every copy. Wrap adds context in the form
// "<base text>: <context>" and keeps the base recognisable: Is(wrapped,
// base) is true however deep the wrapping goes, while a different base with
// the same text is not mistaken for it. Errors are immutable values, safe to
// share between threads.
//
// An error may carry a typed detail (NewDetailed) that callers look for with
// As, the way Go's errors.As finds a typed error inside a chain.
#include <memory>
#include <typeinfo>
#include <string>
#include <string_view>

namespace errors {

class Error {
 public:
  Error() = default;  // no error

  explicit operator bool() const noexcept { return node_ != nullptr; }
  // The full text, base first; empty for no error.
  const std::string& Text() const noexcept;

  friend Error New(std::string text);
  friend Error Wrap(const Error& base, std::string_view context);
  friend Error Wrap(const Error& base, std::string_view context, std::string_view detail);
  friend bool Is(const Error& err, const Error& target) noexcept;
  template <class T>
  friend Error NewDetailed(std::string text, T detail);
  template <class T>
  friend const T* As(const Error& err) noexcept;

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> wrapped;
    std::shared_ptr<const void> detail;
    const std::type_info* detail_type = nullptr;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// A new base error with its own identity.
Error New(std::string text);
// "%w: %s" and "%w: %s: %s": the base's text, then the context. Wrapping no
// error gives no error.
Error Wrap(const Error& base, std::string_view context);
Error Wrap(const Error& base, std::string_view context, std::string_view detail);
// True when `err` is `target` or wraps it at any depth. No error is only
// "is" no error.
bool Is(const Error& err, const Error& target) noexcept;

// A new base error that carries `detail`.
template <class T>
Error NewDetailed(std::string text, T detail) {
  auto node = std::make_shared<Error::Node>();
  node->text = std::move(text);
  node->detail = std::make_shared<const T>(std::move(detail));
  node->detail_type = &typeid(T);
  return Error(std::move(node));
}

// The first detail of type T along the wrapping chain; null when none.
template <class T>
const T* As(const Error& err) noexcept {
  for (const Error::Node* node = err.node_.get(); node != nullptr; node = node->wrapped.get()) {
    if (node->detail_type != nullptr && *node->detail_type == typeid(T)) {
      return static_cast<const T*>(node->detail.get());
    }
  }
  return nullptr;
}

}  // namespace errors
