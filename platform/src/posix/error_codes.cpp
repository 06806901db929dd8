/*
 * Turns a numeric error code from error_codes.h into the message text Windows shows for it, so the
 * POSIX build can print the same wording as the Windows one. A code with no entry in the table is
 * not rejected; it comes back as a generic sentence that carries the code in hexadecimal.
 */
#include "platform/error_codes.h"

#include <cstdio>

namespace platform {

// Builds a new string on each call and keeps no state between calls.
std::wstring WindowsErrorText(uint32_t code) {
  // Each case label must be a distinct value, so if a new kError constant shares a number with one
  // already listed, this switch stops compiling until the two cases are merged.
  switch (code) {
    // Success has text too, so a caller can print whatever code it got without treating success as
    // a special case.
    case kErrorSuccess: return L"No error";
    case kErrorFileNotFound: return L"The system cannot find the file specified.";
    case kErrorPathNotFound: return L"The system cannot find the path specified.";
    case kErrorAccessDenied: return L"Access is denied.";
    case kErrorInvalidHandle: return L"The handle is invalid.";
    case kErrorNotEnoughMemory: return L"Not enough memory resources are available to process this command.";
    case kErrorBadFormat: return L"An attempt was made to load a program with an incorrect format.";
    case kErrorInvalidData: return L"The data is invalid.";
    case kErrorOutOfMemory: return L"Not enough memory resources are available to complete this operation.";
    case kErrorNotReady: return L"The device is not ready.";
    case kErrorGenFailure: return L"A device attached to the system is not functioning.";
    case kErrorSharingViolation: return L"The process cannot access the file because it is being used by another process.";
    case kErrorNotSupported: return L"The request is not supported.";
    case kErrorFileExists: return L"The file exists.";
    case kErrorInvalidParameter: return L"The parameter is incorrect.";
    case kErrorInsufficientBuffer: return L"The data area passed to a system call is too small.";
    case kErrorInvalidName: return L"The filename, directory name, or volume label syntax is incorrect.";
    case kErrorModNotFound: return L"The specified module could not be found.";
    case kErrorProcNotFound: return L"The specified procedure could not be found.";
    case kErrorBusy: return L"The requested resource is in use.";
    case kErrorAlreadyExists: return L"Cannot create a file when that file already exists.";
    // Codes like this one and kErrorNoMoreItems describe a state rather than a failure, but they
    // still get a plain sentence with no mark of severity.
    case kErrorMoreData: return L"More data is available.";
    case kErrorWaitTimeout: return L"The wait operation timed out.";
    case kErrorNoMoreItems: return L"No more data is available.";
    case kErrorOperationAborted: return L"The I/O operation has been aborted because of either a thread exit or an application request.";
    case kErrorIoIncomplete: return L"Overlapped I/O event is not in a signaled state.";
    case kErrorIoPending: return L"Overlapped I/O operation is in progress.";
    case kErrorBadDatabase: return L"The configuration registry database is corrupt.";
    case kErrorBadKey: return L"The configuration registry key is invalid.";
    case kErrorCantOpen: return L"The configuration registry key could not be opened.";
    case kErrorCantRead: return L"The configuration registry key could not be read.";
    case kErrorCantWrite: return L"The configuration registry key could not be written.";
    case kErrorKeyDeleted: return L"Illegal operation attempted on a registry key that has been marked for deletion.";
    case kErrorChildMustBeVolatile: return L"Cannot create a stable subkey under a volatile parent key.";
    case kErrorInvalidServiceControl: return L"The requested control is not valid for this service.";
    case kErrorServiceRequestTimeout: return L"The service did not respond to the start or control request in a timely fashion.";
    case kErrorServiceAlreadyRunning: return L"An instance of the service is already running.";
    case kErrorInvalidServiceAccount: return L"The account name is invalid or does not exist, or the password is invalid for the account name specified.";
    case kErrorServiceDisabled: return L"The service cannot be started, either because it is disabled or because it has no enabled devices associated with it.";
    case kErrorServiceCannotAcceptCtrl: return L"The service cannot accept control messages at this time.";
    case kErrorFailedServiceControllerConnect: return L"The service process could not connect to the service controller.";
    case kErrorProcessAborted: return L"The process terminated unexpectedly.";
    case kErrorServiceMarkedForDelete: return L"The specified service has been marked for deletion.";
    case kErrorServiceNeverStarted: return L"No attempts to start the service have been made since the last boot.";
    case kErrorDuplicateServiceName: return L"The name is already in use as either a service name or a service display name.";
    case kErrorServiceDoesNotExist: return L"The specified service does not exist as an installed service.";
    case kErrorServiceNotActive: return L"The service has not been started.";
    case kErrorServiceExists: return L"The specified service already exists.";
    case kErrorNotFound: return L"Element not found.";
    case kErrorCancelled: return L"The operation was canceled by the user.";
    case kErrorDatatypeMismatch: return L"Data supplied is of wrong type.";
    case kErrorUnsupportedType: return L"Data of this type is not supported.";
    case kErrorDeviceRemoved: return L"The device has been removed.";
    // A success that carries a condition has its own sentence, separate from kErrorSuccess.
    case kErrorSuccessRebootRequired: return L"The requested operation is successful. Changes will not be effective until the system is rebooted.";
    case kErrorNoSuchDevinst: return L"The device instance does not exist in the hardware tree.";
    case kErrorNoDriverSelected: return L"There is no driver selected for the device information set or element.";
    case kErrorInvalidClass: return L"The INF or the device information set or element does not have an associated install class.";
    case kErrorNoAssociatedClass: return L"The INF or the device information set or element does not have an associated install class.";
    // Any unlisted code falls through to the generic text below rather than giving an empty
    // string.
    default: break;
  }
  // Forty wide characters are enough: the fixed prefix is 16 characters and a 32-bit code needs at
  // most 8 hex digits, which makes 25 with the terminator.
  wchar_t buffer[40];
  // The hex is lower case and unpadded, so code 0x1F4 gives "Unknown error 0x1f4". The size
  // argument counts wide characters, not bytes.
  std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"Unknown error 0x%x", code);
  // The array is copied into the returned std::wstring, so the local buffer going out of scope
  // does no harm.
  return buffer;
}

}  // namespace platform
