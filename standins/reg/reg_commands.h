#pragma once
// The operations of arvix-reg, a reg.exe for the registry stand-in.
//
// Each operation prints what reg.exe prints (UTF-8, "\n" line ends) on
// standard output, its errors as "ERROR: ..." on standard error, and returns
// the exit code: 0 on success, 1 when the key or value does not exist or the
// operation failed.
#include <cstdint>
#include <optional>
#include <string>

namespace arvix::reg {

struct Options {
  std::wstring operation;             // query, add, delete, export, watch (lower case)
  std::wstring key;                   // as typed: HKLM\..., HKEY_CURRENT_USER\...
  std::optional<std::wstring> value;  // /v NAME, or /ve (the empty name)
  bool all_values = false;            // delete /va
  bool subtree = false;               // query /s, watch /s
  std::wstring type = L"REG_SZ";      // add /t
  std::wstring data;                  // add /d
  std::wstring separator = L"\\0";    // add /s: the REG_MULTI_SZ separator
  bool force = false;                 // /f (add, delete), /y (export)
  std::wstring file;                  // export FILE
  std::optional<uint32_t> timeout_ms; // watch /timeout
};

int Query(const Options& options);
int Add(const Options& options);
int Delete(const Options& options);
int Export(const Options& options);
// Prints "Watching KEY" once armed; 0 on a change, 1 when the timeout passes.
int Watch(const Options& options);

}  // namespace arvix::reg
