/*
 * A described record is turned into registry values and subkeys by compile-time dispatch on each
 * field's kind. SaveRecord walks public bases and then public members, SaveMember applies the tag,
 * and SaveValue picks the registry form. SaveValue recurses through SaveRecord for nested records,
 * list elements and map entries. Bools and integers become DWORD or QWORD; floats, strings and
 * text types become REG_SZ; lists of non-records become REG_MULTI_SZ; records, record lists and
 * maps become subkeys. After a successful save, a list or map subkey holds no element subkey the
 * save did not write.
 */
#pragma once
// Writing a record into one registry key, field by field in declaration
// order (the templates behind winregistry::Save). The first failed write
// ends the save; what was written before it stays (nothing is rolled back).
#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>
#include <string>

#include "platform/error_codes.h"
#include "tools/winregistry/kinds.h"
#include "tools/winregistry/registry_io.h"
#include "tools/winregistry/tag.h"
#include "tools/winregistry/text_form.h"
#include "tools/winregistry/type_error.h"
#include "tools/winregistry/type_name.h"

namespace winregistry::detail {

// Declared ahead because SaveValue and SaveRecord call each other for nested records.
template <Record R>
errors::Error SaveRecord(Key& key, const R& record);

// "omitempty": false, 0, empty text, list or map, and an empty pointer. A
// record is never empty.
template <class F>
bool IsEmptyValue(const F& field) {
  // A record and a text type that is not string-like both fall to the last branch, so omitempty
  // never skips them.
  if constexpr (std::is_same_v<F, bool>) return !field;
  else if constexpr (std::is_arithmetic_v<F>) return field == F{};
  else if constexpr (std::is_same_v<F, std::string>) return field.empty();
  else if constexpr (StringLike<F>) return StringType<F>::Text(field).empty();
  else if constexpr (Pointer<F>) return !field;
  else if constexpr (List<F>) return std::size(field) == 0;
  else if constexpr (MapTraits<F>::kIs) return field.empty();
  else return false;
}

// A raw registry code becomes success when it is 0, otherwise a SystemError carrying the code.
inline errors::Error Written(uint32_t code) { return code == 0 ? errors::Error() : SystemError(code); }

template <class F>
errors::Error SaveValue(Key& key, const std::string& name, bool embed, const F& field) {
  if constexpr (Pointer<F>) {
    using P = typename PointerTraits<F>::Pointee;
    // A pointer to a pointer is reported and skipped, and the save goes on with the next field.
    if constexpr (Pointer<P>) {
      ReportNotHandled(TypeString<F>());
      return {};
    } else {
      // An empty pointer writes nothing: there is no value to store.
      if (!field) return {};
      return SaveValue<P>(key, name, embed, *field);
    }
  } else if constexpr (std::is_same_v<F, bool>) {
    // A bool is stored as DWORD 1 or 0, which the loader reads back as true for any nonzero value.
    return Written(io::WriteDword(key, name, field ? 1 : 0));
  } else if constexpr (Signed<F> || Unsigned<F>) {
    // Eight-byte integers go to QWORD and all narrower ones to DWORD by a modular cast. For
    // example, an int32_t of -1 writes 0xFFFFFFFF, which the loader reads as 4294967295 and casts
    // back to -1.
    if constexpr (sizeof(F) == 8) return Written(io::WriteQword(key, name, static_cast<uint64_t>(field)));
    else return Written(io::WriteDword(key, name, static_cast<uint32_t>(field)));
  } else if constexpr (Float<F> || StringLike<F>) {
    return Written(io::WriteText(key, name, *ToText(field)));
  } else if constexpr (TextType<F>) {
    const std::optional<std::string> text = MarshalTextOf(field);
    // A text type whose MarshalText fails writes nothing and the save still succeeds, so an older
    // value under that name stays.
    if (!text) return {};
    return Written(io::WriteText(key, name, *text));
  } else if constexpr (Record<F>) {
    // An embedded record writes its fields straight into this key; otherwise it gets a subkey of
    // its own under the field's name.
    if (embed) return SaveRecord(key, field);
    Key sub;
    if (const uint32_t code = io::CreateSubkey(key, name, kReadWrite, sub); code != 0) return SystemError(code);
    return SaveRecord(sub, field);
  } else if constexpr (List<F>) {
    using E = typename ListTraits<F>::Element;
    if constexpr (Record<E>) {
      Key sub;
      if (const uint32_t code = io::CreateSubkey(key, name, kReadWrite, sub); code != 0) return SystemError(code);
      std::vector<std::string> present;
      // The subkeys present before the save are listed first. Each one rewritten is struck from
      // that list, and whatever remains is deleted at the end.
      if (const uint32_t code = io::ListSubkeys(sub, &present); code != 0) return SystemError(code);
      // Count is a value, not a subkey, so it never appears in present. For example, a list of 5
      // stored elements saved as 3 writes Count 3, rewrites subkeys 0 to 2 and deletes 3 and 4.
      if (const uint32_t code = io::WriteDword(sub, "Count", static_cast<uint32_t>(std::size(field))); code != 0) {
        return SystemError(code);
      }
      for (size_t i = 0; i < std::size(field); ++i) {
        const std::string index = std::to_string(i);
        Key element_key;
        if (const uint32_t code = io::CreateSubkey(sub, index, kReadWrite, element_key); code != 0) {
          return SystemError(code);
        }
        if (errors::Error err = SaveRecord(element_key, field[i])) return err;
        // An index is struck only after its element saved. An error returns before DeleteStale,
        // which leaves every older subkey in place.
        io::Strike(present, index);
      }
      return DeleteStale(sub, present);
    } else {
      std::vector<std::string> texts;
      for (const E& element : field) {
        std::optional<std::string> text = ToText(element);
        // One element without a text form fails the whole list before anything is written.
        if (!text) return ErrInvalidStringValue();
        texts.push_back(std::move(*text));
      }
      return Written(io::WriteMultiText(key, name, texts));
    }
  } else if constexpr (Map<F>) {
    using V = typename MapTraits<F>::Value;
    Key sub;
    if (const uint32_t code = io::CreateSubkey(key, name, kReadWrite, sub); code != 0) return SystemError(code);
    std::vector<std::string> present;
    if (const uint32_t code = io::ListSubkeys(sub, &present); code != 0) return SystemError(code);
    for (const auto& [map_key, value] : field) {
      if constexpr (Pointer<V>) {
        // A null pointer value is skipped, so its old subkey, if any, stays in present and is
        // deleted below.
        if (!value) continue;
      }
      const std::optional<std::string> entry = ToText(map_key);
      if (!entry) return ErrInvalidStringValue();
      // The text must name one subkey: an empty text would open the map's
      // own key and a backslash a nested key, and the clean-up of left-over
      // subkeys below would then delete what was just written.
      if (entry->empty() || entry->find('\\') != std::string::npos) {
        return SystemError(platform::kErrorInvalidParameter);
      }
      Key entry_key;
      if (const uint32_t code = io::CreateSubkey(sub, *entry, kReadWrite, entry_key); code != 0) {
        return SystemError(code);
      }
      errors::Error err;
      if constexpr (Pointer<V>) {
        err = SaveRecord(entry_key, *value);
      } else {
        err = SaveRecord(entry_key, value);
      }
      if (err) return err;
      io::Strike(present, *entry);
    }
    return DeleteStale(sub, present);
  } else {
    // Any other kind is reported and skipped rather than failing the save.
    ReportNotHandled(TypeString<F>());
    return {};
  }
}

template <class F>
errors::Error SaveMember(Key& key, std::string_view field_name, std::string_view tag, const F& field) {
  if (tag == "-") return {};
  const auto [tag_name, options] = parseTag(tag);
  // A field skipped by omitempty leaves whatever the key already holds under its name.
  if (options.Contains("omitempty") && IsEmptyValue(field)) return {};
  const std::string name(tag_name.empty() ? field_name : tag_name);
  return SaveValue<F>(key, name, options.Contains("embed"), field);
}

template <Record R>
errors::Error SaveRecord(Key& key, const R& record) {
  using namespace boost::describe;
  errors::Error err;
  // Public described bases are saved before the members, each as a member named after its type and
  // tagged by kBaseTag. An untagged base therefore gets a subkey of that name, while "embed"
  // flattens it into this key.
  boost::mp11::mp_for_each<describe_bases<R, mod_public>>([&](auto base) {
    using B = typename decltype(base)::type;
    if constexpr (Record<B>) {
      if (!err) err = SaveMember<B>(key, TypeName<B>(), kBaseTag<R, B>, static_cast<const B&>(record));
    }
  });
  boost::mp11::mp_for_each<describe_members<R, mod_public>>([&](auto member) {
    using D = decltype(member);
    // After the first error the remaining iterations still run but write nothing, and that first
    // error is returned.
    if (!err) err = SaveMember(key, D::name, kFieldTag<D::pointer>, record.*D::pointer);
  });
  return err;
}

}  // namespace winregistry::detail
