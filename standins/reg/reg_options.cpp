/*
 * Turns the argument list into Options: the first argument is the operation (case-folded), the
 * second is the key, export takes a file third, and the remaining ones are flags read left to
 * right, each accepted only for the operations it belongs to. A flag that takes a value consumes
 * the argument after it. A later flag overwrites an earlier one, so "/v A /v B" keeps B, and "/ve"
 * after "/v A" keeps the empty name.
 */
#include "reg_options.h"

#include "platform/text.h"

namespace arvix::reg {

bool ParseMilliseconds(std::wstring_view text, uint32_t* ms) {
  // std::stoul would skip blanks and accept a sign, wrapping "-1" around to
  // a huge number; a timeout is only ever plain digits.
  if (text.empty()) return false;
  // A 64-bit sum lets the check below see a value before it leaves 32 bits; "4294967296" fails at
  // its last digit.
  uint64_t v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    v = v * 10 + static_cast<uint64_t>(c - L'0');
    // Failing as soon as 32 bits are exceeded also keeps the 64-bit sum from wrapping on a long
    // digit string.
    if (v > 0xFFFFFFFFull) return false;
  }
  *ms = static_cast<uint32_t>(v);
  return true;
}

bool ParseOptions(const std::vector<std::wstring>& args, Options* o, std::string* problem) {
  if (args.size() < 2) {
    *problem = "an operation and a key are needed";
    return false;
  }
  o->operation = platform::FoldCase(args[0]);
  o->key = args[1];
  size_t i = 2;
  // export's FILE is positional, so for export the flags start one argument later.
  if (o->operation == L"export") {
    if (args.size() < 3) {
      *problem = "export needs a file name";
      return false;
    }
    o->file = args[2];
    i = 3;
  }
  for (; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    // A flag starts with '/' or '-' and has at least one more character; the rest is folded, so
    // "/V", "-v" and "/v" are the same. Any other argument gets an empty flag and is reported as
    // unknown.
    const std::wstring flag = (a.size() > 1 && (a[0] == L'/' || a[0] == L'-')) ? platform::FoldCase(a.substr(1)) : L"";
    // Takes the following argument as this flag's value and moves i past it; at the end of the
    // list it sets the problem and fails.
    auto next = [&](std::wstring* into) {
      if (i + 1 >= args.size()) {
        *problem = platform::ToUtf8(a) + " needs a value";
        return false;
      }
      *into = args[++i];
      return true;
    };
    if (flag == L"v") {
      std::wstring name;
      if (!next(&name)) return false;
      o->value = name;
    } else if (flag == L"ve") {
      // /ve names the unnamed default value, held as an empty name.
      o->value = L"";
    } else if (flag == L"va" && o->operation == L"delete") {
      o->all_values = true;
    } else if (flag == L"s" && o->operation == L"add") {
      if (!next(&o->separator)) return false;
    } else if (flag == L"s" && (o->operation == L"query" || o->operation == L"watch")) {
      o->subtree = true;
    } else if (flag == L"t" && o->operation == L"add") {
      if (!next(&o->type)) return false;
    } else if (flag == L"d" && o->operation == L"add") {
      if (!next(&o->data)) return false;
    } else if ((flag == L"f" && (o->operation == L"add" || o->operation == L"delete")) ||
               (flag == L"y" && o->operation == L"export")) {
      o->force = true;
    } else if (flag == L"timeout" && o->operation == L"watch") {
      std::wstring text;
      if (!next(&text)) return false;
      uint32_t ms = 0;
      if (!ParseMilliseconds(text, &ms)) {
        *problem = "/timeout needs a number of milliseconds";
        return false;
      }
      o->timeout_ms = ms;
    } else if (flag == L"reg:64" || flag == L"reg:32") {
      // One registry view here; accepted for scripts written for Windows.
    } else {
      *problem = "unknown option " + platform::ToUtf8(a) + " for " + platform::ToUtf8(o->operation);
      return false;
    }
  }
  return true;
}

}  // namespace arvix::reg
