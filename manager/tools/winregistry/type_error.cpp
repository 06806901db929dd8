/*
 * Builds the marshaller's error values. A type error's message is made from its parts, and
 * TypeError keeps the UnmarshalTypeError inside the returned error. The fixed errors are created
 * once in function-local statics, so every call returns the same value and errors::Is can match
 * it. System errors are cached per Windows code under a mutex, so two calls with one code give
 * errors that compare equal.
 */
#include "tools/winregistry/type_error.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/error_codes.h"
#include "platform/text.h"

namespace winregistry {

std::string UnmarshalTypeError::Error() const {
  // With neither record nor field known, the struct-field part is left out. For example, Value
  // "int" and Type "int64" give "reg: cannot unmarshal int into value of type int64".
  if (Struct.empty() && Field.empty()) {
    return "reg: cannot unmarshal " + Value + " into value of type " + Type;
  }
  return "reg: cannot unmarshal " + Value + " into struct field " + Struct + "." + Field + " of type " + Type;
}

errors::Error TypeError(UnmarshalTypeError detail) {
  // The text is taken before `detail` is moved into the error, because Error() must still read the
  // strings.
  std::string text = detail.Error();
  return errors::NewDetailed(std::move(text), std::move(detail));
}

const errors::Error& ErrNeedPointer() {
  static const errors::Error err = errors::New("need a pointer");
  return err;
}

const errors::Error& ErrNotStruct() {
  static const errors::Error err = errors::New("interface is not a struct");
  return err;
}

const errors::Error& ErrInvalidStringValue() {
  static const errors::Error err = errors::New("invalid string value");
  return err;
}

const errors::Error& ErrWrongTextLength() {
  static const errors::Error err = errors::New("invalid text length");
  return err;
}

bool IsWrongTextLength(const errors::Error& err) { return errors::Is(err, ErrWrongTextLength()); }

errors::Error UnhandledType(std::string_view record_type) {
  return errors::New("unhandled type " + std::string(record_type));
}

errors::Error SystemError(uint32_t code) {
  static std::mutex mutex;
  // Each code's error is built once and kept for the life of the process. A later call returns the
  // stored value, so errors::Is matches it against a result from an earlier call.
  static std::map<uint32_t, errors::Error> known;
  std::lock_guard lock(mutex);
  auto it = known.find(code);
  if (it == known.end()) {
    it = known.emplace(code, errors::New(platform::ToUtf8(platform::WindowsErrorText(code)))).first;
  }
  return it->second;
}

void ReportNotHandled(std::string_view type) {
  // The explicit length lets `type` be printed even when it is not null-terminated.
  std::fprintf(stderr, "Type %.*s not handled\n", static_cast<int>(type.size()), type.data());
}

}  // namespace winregistry
