#pragma once
// Windows error codes, as the system reports them on every platform.
//
// The programs test for these numbers (ERROR_FILE_NOT_FOUND from a registry
// read, ERROR_NO_MORE_ITEMS from an enumeration ...). The Linux stand-ins
// return the same numbers, so code above the platform layer never sees an
// errno value where a Windows code is expected.
#include <cstdint>
#include <string>

namespace platform {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorBadFormat = 11;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorOutOfMemory = 14;
inline constexpr uint32_t kErrorNotReady = 21;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorWaitTimeout = 258;
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorDirectory = 267;
inline constexpr uint32_t kErrorOperationAborted = 995;
inline constexpr uint32_t kErrorIoIncomplete = 996;
inline constexpr uint32_t kErrorIoPending = 997;
inline constexpr uint32_t kErrorBadDatabase = 1009;  // ERROR_BADDB
inline constexpr uint32_t kErrorBadKey = 1010;
inline constexpr uint32_t kErrorCantOpen = 1011;      // ERROR_CANTOPEN
inline constexpr uint32_t kErrorCantRead = 1012;
inline constexpr uint32_t kErrorCantWrite = 1013;
inline constexpr uint32_t kErrorKeyDeleted = 1018;
inline constexpr uint32_t kErrorChildMustBeVolatile = 1021;
inline constexpr uint32_t kErrorInvalidServiceControl = 1052;
inline constexpr uint32_t kErrorServiceRequestTimeout = 1053;
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr uint32_t kErrorInvalidServiceAccount = 1057;
inline constexpr uint32_t kErrorServiceDisabled = 1058;
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr uint32_t kErrorServiceNotActive = 1062;
inline constexpr uint32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr uint32_t kErrorProcessAborted = 1067;
inline constexpr uint32_t kErrorServiceMarkedForDelete = 1072;
inline constexpr uint32_t kErrorServiceExists = 1073;
inline constexpr uint32_t kErrorServiceNeverStarted = 1077;
inline constexpr uint32_t kErrorDuplicateServiceName = 1078;
inline constexpr uint32_t kErrorDeviceRemoved = 1617;
inline constexpr uint32_t kErrorNotFound = 1168;
inline constexpr uint32_t kErrorCancelled = 1223;
inline constexpr uint32_t kErrorDatatypeMismatch = 1629;
inline constexpr uint32_t kErrorUnsupportedType = 1630;
inline constexpr uint32_t kErrorSuccessRebootRequired = 3010;
inline constexpr uint32_t kErrorNoSuchDevinst = 0xE000020B;
inline constexpr uint32_t kErrorNoDriverSelected = 0xE0000203;
inline constexpr uint32_t kErrorInvalidClass = 0xE0000209;
inline constexpr uint32_t kErrorNoAssociatedClass = 0xE0000201;

// The system's message text for a Windows error code, in the neutral
// language, without inserts and without a trailing line break; 0 gives
// "No error". Unknown codes give "Unknown error 0x<hex>".
std::wstring WindowsErrorText(uint32_t code);

// The text of an errno value ("No such file or directory").
std::string ErrnoText(int errnum);

}  // namespace platform
