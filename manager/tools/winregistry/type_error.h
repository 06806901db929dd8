#pragma once
// The errors of the registry marshaller.
//
// Error values are built once and keep their identity (errors::Is).
// A failed conversion on Load is an UnmarshalTypeError carried inside the
// returned error (find it with errors::As<UnmarshalTypeError>). Registry
// failures are returned as the system's error text with one identity per
// Windows error code (SystemError), so callers can test for
// ERROR_FILE_NOT_FOUND and the like. Any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/errors.h"

namespace winregistry {

struct UnmarshalTypeError {
  std::string Value;   // the kind word, or the map subkey name that did not convert
  std::string Type;    // the target's type
  std::string Struct;  // the record type (for a map key the map type)
  std::string Field;   // the name of the field's type; "[key]" for a map key

  std::string Error() const;
};

// An error value carrying `detail`, with its message as text.
errors::Error TypeError(UnmarshalTypeError detail);

// "need a pointer": Load was not given a pointer.
const errors::Error& ErrNeedPointer();
// "interface is not a struct": the target or source is not a record.
const errors::Error& ErrNotStruct();
// "invalid string value": a list element or map key without a text form.
const errors::Error& ErrInvalidStringValue();
// "unhandled type %s" with the record type's name.
errors::Error UnhandledType(std::string_view record_type);

// The base error with which the text decoder of a 16-byte identifier type
// reports a text of the wrong length (wrap it). Load takes that failure as
// success and leaves the field as it was.
const errors::Error& ErrWrongTextLength();
bool IsWrongTextLength(const errors::Error& err);

// The error value of a registry call that returned `code` (non-zero): its
// text is the system's message for the code, its identity is the code's.
errors::Error SystemError(uint32_t code);

// Writes "Type %s not handled" to the standard error log.
void ReportNotHandled(std::string_view type);

}  // namespace winregistry
