/*
 * Carries out the five arvix-reg operations against the platform registry. Each operation turns
 * KEY into a hive, a path and a display form (ParseTarget or OpenTarget), opens or creates the
 * key, and prints reg.exe-style output through Out or one ERROR line through Error and Failed,
 * returning 0 or 1. Values and Subkeys read a key by counting indices up until kErrorNoMoreItems.
 * Walk builds on them to visit a whole subtree for query /s, query /v and export. Confirm asks on
 * standard input before an overwrite or deletion unless the force flag is set.
 */
#include "reg_commands.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <vector>

#include "platform/error_codes.h"
#include "platform/event.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "reg_text.h"

namespace arvix::reg {
namespace r = platform::registry;
namespace {

// Registry calls report a missing key or value with this code; Failed words it like reg.exe, and
// Walk skips children that return it.
constexpr uint32_t kNotFound = platform::kErrorFileNotFound;

// Flushing after every piece makes a Confirm prompt appear before the program blocks on input, and
// lets watch's "Watching" line reach a waiting reader at once.
void Out(std::wstring_view text) { std::cout << platform::ToUtf8(text) << std::flush; }

// Returns 1, so an operation can end with "return Error(...)" and hand its exit code straight
// back.
int Error(std::wstring_view text) {
  std::cerr << "ERROR: " << platform::ToUtf8(text) << "\n" << std::flush;
  return 1;
}

// Reports a failed registry call the way reg.exe words it; storage failures
// name the database file.
int Failed(uint32_t rc) {
  if (rc == kNotFound) return Error(L"The system was unable to find the specified registry key or value.");
  // The whole range from kErrorBadDatabase to kErrorCantWrite counts as a storage failure, and any
  // detail the store kept is appended in parentheses.
  if (rc >= platform::kErrorBadDatabase && rc <= platform::kErrorCantWrite) {
    const std::wstring detail = r::LastStoreError();
    return Error(platform::WindowsErrorText(rc) + (detail.empty() ? L"" : L" (" + detail + L")"));
  }
  return Error(platform::WindowsErrorText(rc));
}

void Succeeded() { Out(L"The operation completed successfully.\n"); }

// Asks the user; anything but yes (or no input at all) declines.
bool Confirm(const std::wstring& question) {
  Out(question + L" (Yes/No)? ");
  std::string answer;
  // End of input, such as a closed standard input, counts as no; the newline keeps the following
  // ERROR line off the prompt's line.
  if (!std::getline(std::cin, answer)) {
    Out(L"\n");
    return false;
  }
  // Case is folded, so "Y", "yes" and "YES" accept; "yeah" or an empty line declines.
  const std::wstring folded = platform::FoldCase(platform::FromUtf8(answer));
  return folded == L"y" || folded == L"yes";
}

// A parsed KEY argument: its hive, the path below the hive, and the form printed in output.
struct Target {
  r::Hive hive;
  std::wstring path;     // below the hive
  std::wstring display;  // HKEY_..\path
};

bool ParseTarget(const std::wstring& key, Target* target) {
  if (!r::ParseKeyPath(key, &target->hive, &target->path)) return false;
  // The display is the hive name, followed by a backslash and the path only when the path is not
  // empty; a bare hive shows as its name alone.
  target->display = std::wstring(r::HiveName(target->hive)) + (target->path.empty() ? L"" : L"\\" + target->path);
  return true;
}

int BadKey(const std::wstring& key) {
  return Error(L"Invalid key name \"" + key + L"\": it must start with HKLM, HKEY_LOCAL_MACHINE, HKCU or "
               L"HKEY_CURRENT_USER.");
}

// Parses KEY and opens it; 0, or the exit code after the error is printed.
int OpenTarget(const std::wstring& key, uint32_t access, Target* target, r::Key* opened) {
  if (!ParseTarget(key, target)) return BadKey(key);
  // Both a parse error and an open error end here with 1 after their message, so callers pass any
  // nonzero result straight out.
  if (const uint32_t rc = r::Key::Open(target->hive, target->path, access, *opened)) return Failed(rc);
  return 0;
}

// One query line: a four-space indent, the name or "(Default)" for the empty name, the type name
// and FormatData's text, separated by four spaces each.
std::wstring ValueLine(const std::wstring& name, uint32_t type, const std::vector<uint8_t>& data) {
  return L"    " + (name.empty() ? std::wstring(L"(Default)") : name) + L"    " + std::wstring(r::TypeName(type)) +
         L"    " + FormatData(type, data) + L"\n";
}

struct Value {
  std::wstring name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// Appends values for index 0, 1, 2, ... and returns 0 at kErrorNoMoreItems; any other code ends
// the loop and is returned, with the values read so far left in `values`.
uint32_t Values(const r::Key& key, std::vector<Value>* values) {
  for (uint32_t i = 0;; ++i) {
    Value v;
    const uint32_t rc = key.EnumValue(i, &v.name, &v.type, &v.data);
    if (rc == platform::kErrorNoMoreItems) return 0;
    if (rc != 0) return rc;
    values->push_back(std::move(v));
  }
}

// The same enumeration as Values, for subkey names.
uint32_t Subkeys(const r::Key& key, std::vector<std::wstring>* names) {
  for (uint32_t i = 0;; ++i) {
    std::wstring name;
    const uint32_t rc = key.EnumKey(i, &name);
    if (rc == platform::kErrorNoMoreItems) return 0;
    if (rc != 0) return rc;
    names->push_back(std::move(name));
  }
}

// Visits `key` and, depth first in enumeration order, every key below it.
uint32_t Walk(const r::Key& key, const std::wstring& display,
              const std::function<uint32_t(const r::Key&, const std::wstring&)>& visit) {
  // A nonzero code from the visitor ends the whole walk and is returned; query /v without /s uses
  // kErrorNoMoreItems this way to stop after the top key.
  if (const uint32_t rc = visit(key, display)) return rc;
  std::vector<std::wstring> names;
  // All names are collected before any child is opened, so this key's enumeration ends before the
  // descent begins.
  if (const uint32_t rc = Subkeys(key, &names)) return rc;
  for (const std::wstring& name : names) {
    r::Key child;
    const uint32_t rc = r::Key::Open(key, name, r::kKeyRead, child);
    if (rc == kNotFound) continue;  // deleted meanwhile
    if (rc != 0) return rc;
    // Each child's display name extends its parent's with a backslash and the child's name;
    // recursion is as deep as the key tree.
    if (const uint32_t walked = Walk(child, display + L"\\" + name, visit)) return walked;
  }
  return 0;
}

}  // namespace

int Query(const Options& o) {
  Target t;
  r::Key key;
  if (const int failed = OpenTarget(o.key, r::kKeyRead, &t, &key)) return failed;

  if (o.value) {
    // One value, here or (with /s) anywhere below.
    const std::wstring folded = platform::FoldCase(*o.value);
    size_t matches = 0;
    const uint32_t rc = Walk(key, t.display, [&](const r::Key& k, const std::wstring& display) -> uint32_t {
      std::vector<Value> values;
      if (const uint32_t v = Values(k, &values)) return v;
      for (const Value& v : values) {
        if (platform::FoldCase(v.name) != folded) continue;
        Out(L"\n" + display + L"\n" + ValueLine(v.name, v.type, v.data));
        ++matches;
      }
      // Without /s only the key itself is searched.
      return o.subtree ? 0 : platform::kErrorNoMoreItems;
    });
    // kErrorNoMoreItems here is the visitor's own stop signal, not a failure.
    if (rc != 0 && rc != platform::kErrorNoMoreItems) return Failed(rc);
    // With /s the summary is printed even when nothing matched, before the not-found error.
    if (o.subtree) Out(L"\nEnd of search: " + std::to_wstring(matches) + L" match(es) found.\n");
    // No match at all is reported as the registry's not-found error, with exit code 1.
    if (matches == 0) return Failed(kNotFound);
    if (!o.subtree) Out(L"\n");
    return 0;
  }

  // /s without /v lists every key of the subtree, each after a blank line and its display name,
  // followed by its values.
  if (o.subtree) {
    const uint32_t rc = Walk(key, t.display, [&](const r::Key& k, const std::wstring& display) -> uint32_t {
      std::vector<Value> values;
      if (const uint32_t v = Values(k, &values)) return v;
      Out(L"\n" + display + L"\n");
      for (const Value& v : values) Out(ValueLine(v.name, v.type, v.data));
      return 0;
    });
    if (rc != 0) return Failed(rc);
    Out(L"\n");
    return 0;
  }

  // A plain query lists the key's values, then a blank line and the full display path of each
  // direct subkey.
  std::vector<Value> values;
  std::vector<std::wstring> names;
  if (const uint32_t rc = Values(key, &values)) return Failed(rc);
  if (const uint32_t rc = Subkeys(key, &names)) return Failed(rc);
  Out(L"\n" + t.display + L"\n");
  for (const Value& v : values) Out(ValueLine(v.name, v.type, v.data));
  if (!names.empty()) Out(L"\n");
  for (const std::wstring& name : names) Out(t.display + L"\\" + name + L"\n");
  Out(L"\n");
  return 0;
}

int Add(const Options& o) {
  Target t;
  // Type and data are checked before the key is created, so a bad /t or /d leaves the registry as
  // it was.
  if (!ParseTarget(o.key, &t)) return BadKey(o.key);
  uint32_t type = 0;
  if (!r::ParseTypeName(o.type, &type)) return Error(L"Invalid type \"" + o.type + L"\".");
  std::vector<uint8_t> bytes;
  std::wstring why;
  // Data is parsed only when a value is named; "add KEY" without /v or /ve only creates the key.
  if (o.value && !ParseData(type, o.data, o.separator, &bytes, &why)) return Error(why);

  r::Key key;
  if (const uint32_t rc = r::Key::Create(t.hive, t.path, r::kKeyRead | r::kKeyWrite, key)) return Failed(rc);
  if (o.value) {
    // QueryValue that asks for nothing back serves as an existence test: only an existing value
    // needs a confirmation, and a new one is written without asking.
    if (!o.force && key.QueryValue(*o.value, nullptr, nullptr) == 0 &&
        !Confirm(L"Value " + (o.value->empty() ? std::wstring(L"(Default)") : *o.value) + L" exists, overwrite")) {
      return Error(L"The operation was cancelled by the user.");
    }
    if (const uint32_t rc = key.SetValue(*o.value, type, bytes)) return Failed(rc);
  }
  Succeeded();
  return 0;
}

int Delete(const Options& o) {
  Target t;
  r::Key key;
  if (const int failed = OpenTarget(o.key, r::kKeyRead | r::kKeyWrite, &t, &key)) return failed;

  if (o.value || o.all_values) {
    std::vector<Value> values;
    // /va removes every value of the key itself; subkeys and their values stay.
    if (o.all_values) {
      if (const uint32_t rc = Values(key, &values)) return Failed(rc);
    } else {
      // A missing single value fails here, before any prompt.
      if (const uint32_t rc = key.QueryValue(*o.value, nullptr, nullptr)) return Failed(rc);
      // Deletion needs only the name, so the type and data stay empty.
      values.push_back(Value{*o.value, 0, {}});
    }
    const std::wstring question = o.all_values ? L"Delete all values under the registry key " + t.display
                                               : L"Delete the registry value " +
                                                     (o.value->empty() ? std::wstring(L"(Default)") : *o.value);
    if (!o.force && !Confirm(question)) return Error(L"The operation was cancelled by the user.");
    // The first failing deletion ends the loop, so under /va some values may already be gone when
    // the error is printed.
    for (const Value& v : values) {
      if (const uint32_t rc = key.DeleteValue(v.name)) return Failed(rc);
    }
    Succeeded();
    return 0;
  }

  // An empty path means KEY named a hive alone.
  if (t.path.empty()) return Error(L"A hive itself cannot be deleted.");
  if (!o.force && !Confirm(L"Permanently delete the registry key " + t.display)) {
    return Error(L"The operation was cancelled by the user.");
  }
  // The key's own handle is closed before its tree is deleted through the parent.
  key.Close();
  const size_t slash = t.path.rfind(L'\\');
  r::Key parent;
  const std::wstring parent_path = slash == std::wstring::npos ? L"" : t.path.substr(0, slash);
  if (const uint32_t rc = r::Key::Open(t.hive, parent_path, r::kKeyRead | r::kKeyWrite, parent)) return Failed(rc);
  // Without a backslash, slash is npos and npos + 1 wraps to 0, so the whole path is deleted below
  // the hive root; for "Software\Foo" the parent "Software" is opened and "Foo" deleted.
  if (const uint32_t rc = parent.DeleteTree(t.path.substr(slash + 1))) return Failed(rc);
  Succeeded();
  return 0;
}

int Export(const Options& o) {
  Target t;
  r::Key key;
  if (const int failed = OpenTarget(o.key, r::kKeyRead, &t, &key)) return failed;
  // The whole .reg text is built in memory with CRLF line ends before the file is touched, so a
  // failed read leaves an existing file as it was.
  std::wstring text = L"Windows Registry Editor Version 5.00\r\n\r\n";
  const uint32_t rc = Walk(key, t.display, [&](const r::Key& k, const std::wstring& display) -> uint32_t {
    std::vector<Value> values;
    if (const uint32_t v = Values(k, &values)) return v;
    // Each key becomes a "[display]" section with one line per value and a blank line after it.
    text += L"[" + display + L"]\r\n";
    for (const Value& v : values) text += RegFileValueLine(v.name, v.type, v.data) + L"\r\n";
    text += L"\r\n";
    return 0;
  });
  if (rc != 0) return Failed(rc);

  std::error_code ec;
  // When existence cannot be determined, exists sets `ec` and answers false, and the file is
  // written without a prompt.
  if (!o.force && std::filesystem::exists(o.file, ec) &&
      !Confirm(L"File " + o.file + L" already exists. Overwrite")) {
    return Error(L"The operation was cancelled by the user.");
  }
  // Binary mode keeps the CRLF and UTF-16 bytes unchanged; trunc replaces any earlier content.
  std::ofstream out(std::filesystem::path(platform::ToUtf8(o.file)), std::ios::binary | std::ios::trunc);
  out << RegFileBytes(text);
  out.close();
  // close() flushes first, so a failure to open, to write or to flush all show as a failed stream
  // here.
  if (!out) return Error(L"Cannot write " + o.file + L".");
  Succeeded();
  return 0;
}

int Watch(const Options& o) {
  Target t;
  r::Key key;
  if (const int failed = OpenTarget(o.key, r::kKeyRead, &t, &key)) return failed;
  platform::Event changed;
  // Watches for subkeys added or removed and for values set; with /s the change may be anywhere in
  // the subtree.
  if (const uint32_t rc = key.NotifyChange(o.subtree, r::kNotifyChangeName | r::kNotifyChangeLastSet, &changed)) {
    return Failed(rc);
  }
  // Said once the watch is armed, so that whoever waits on this program
  // knows from when on a change is seen.
  Out(L"Watching " + t.display + (o.subtree ? L" and its subkeys" : L"") + L"\n");
  std::optional<std::chrono::milliseconds> timeout;
  if (o.timeout_ms) timeout = std::chrono::milliseconds(*o.timeout_ms);
  // When the timeout passes first, the program prints how long it waited and exits 1; a change
  // exits 0.
  if (!changed.Wait(timeout)) {
    return Error(L"No change below " + t.display + L" within " + std::to_wstring(*o.timeout_ms) + L" ms.");
  }
  return 0;
}

}  // namespace arvix::reg
