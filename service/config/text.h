#pragma once
// Text helpers of the service: conversion between its wide texts and UTF-8
// (Windows code page 65001), and the system's message for an error code.
// Pure and thread-safe.
#include <cstdint>
#include <string>
#include <string_view>

namespace norvex {

// The empty text converts to the empty text; invalid input becomes U+FFFD.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// The system's message for a Windows error code, in the neutral language,
// without inserts; 0 gives "No error".
std::wstring GetErrorText(uint32_t code);

}  // namespace norvex
