#pragma once
// Reading a record from one registry key, field by field in declaration
// order (the templates behind winregistry::Load). A missing value or
// subkey leaves its field as it was; the first failure ends the load and
// the fields read before it keep what was read.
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

inline constexpr uint32_t kMissing = platform::kErrorFileNotFound;

template <Record R>
errors::Error LoadRecord(const Key& key, R& record);

// Whether a list key's "Count" could have come from a save: a save writes as
// many element subkeys as it counts, and a list whose elements went missing
// afterwards keeps a Count above the subkeys. A Count beyond both the
// subkeys present and kMaxSparseCount is damage; believing it would make the
// load allocate and walk up to four billion elements.
inline constexpr uint32_t kMaxSparseCount = 65536;
inline bool PlausibleCount(const Key& list_key, uint32_t count) {
  if (count <= kMaxSparseCount) return true;
  platform::registry::KeyInfo info;
  return list_key.QueryInfo(&info) == 0 && count <= info.subkeys;
}

// A type error for field type F of record R.
template <class R, class F>
errors::Error FieldTypeError(std::string_view kind) {
  return TypeError({std::string(kind), TypeString<F>(), TypeName<R>(), TypeName<F>()});
}

template <class R, class F>
errors::Error LoadValue(const Key& key, const std::string& name, bool embed, F& field) {
  namespace reg = platform::registry;
  if constexpr (Pointer<F>) {
    using P = typename PointerTraits<F>::Pointee;
    if constexpr (Pointer<P>) {
      return UnhandledType(TypeString<R>());
    } else {
      if (!field) field = PointerTraits<F>::Make();
      return LoadValue<R, P>(key, name, embed, *field);
    }
  } else if constexpr (std::is_same_v<F, bool> || Signed<F> || Unsigned<F>) {
    uint64_t value = 0;
    const uint32_t code = io::ReadInteger(key, name, &value);
    if (code == kMissing) return {};
    if (code != 0) return FieldTypeError<R, F>(std::is_same_v<F, bool> ? "bool" : Signed<F> ? "int" : "uint");
    if constexpr (std::is_same_v<F, bool>) {
      field = value != 0;
    } else {
      field = static_cast<F>(value);
    }
    return {};
  } else if constexpr (Float<F> || StringLike<F>) {
    std::string text;
    const uint32_t code = io::ReadText(key, name, &text);
    if (code == kMissing) return {};
    if (code != 0) return FieldTypeError<R, F>(Float<F> ? "float" : "string");
    if constexpr (Float<F>) {
      double value = 0;
      if (!ParseFloat(text, &value)) return FieldTypeError<R, F>("float");
      field = static_cast<F>(value);
    } else {
      FromText(text, &field);
    }
    return {};
  } else if constexpr (TextType<F>) {
    std::string text;
    const uint32_t code = io::ReadText(key, name, &text);
    if (code == kMissing) return {};
    if (code != 0) return FieldTypeError<R, F>("string");
    if (errors::Error err = field.UnmarshalText(text)) {
      // A 16-byte identifier read from a text of the wrong length (an
      // empty value, typically) keeps its value: that is not an error.
      if (sizeof(F) == 16 && IsWrongTextLength(err)) return {};
      return FieldTypeError<R, F>("string");
    }
    return {};
  } else if constexpr (Record<F>) {
    if (embed) return LoadRecord(key, field);
    Key sub;
    if (io::OpenSubkey(key, name, reg::kKeyRead, sub) != 0) return {};
    return LoadRecord(sub, field);
  } else if constexpr (List<F>) {
    using E = typename ListTraits<F>::Element;
    if constexpr (Record<E> && ListTraits<F>::kResizable) {
      Key sub;
      const uint32_t code = io::OpenSubkey(key, name, reg::kKeyRead, sub);
      if (code == kMissing) return {};
      if (code != 0) return FieldTypeError<R, F>("slice");
      uint32_t count = 0;
      if (io::ReadDword(sub, "Count", &count) != 0) return {};
      if (!PlausibleCount(sub, count)) return FieldTypeError<R, F>("slice");
      F list(count);
      for (uint32_t i = 0; i < count; ++i) {
        Key element_key;
        if (io::OpenSubkey(sub, std::to_string(i), reg::kKeyRead, element_key) != 0) continue;
        E element{};
        if (!LoadRecord(element_key, element)) list[i] = std::move(element);
      }
      field = std::move(list);
      return {};
    } else {
      std::vector<std::string> texts;
      const uint32_t code = io::ReadMultiText(key, name, &texts);
      if (code != 0) {
        if constexpr (TextType<E>) return FieldTypeError<R, F>("string");
        return {};
      }
      F list{};
      if constexpr (ListTraits<F>::kResizable) list.resize(texts.size());
      for (size_t i = 0; i < texts.size() && i < list.size(); ++i) {
        if (!FromText(texts[i], &list[i])) return FieldTypeError<R, F>("string");
      }
      field = std::move(list);
      return {};
    }
  } else if constexpr (Map<F>) {
    using K = typename MapTraits<F>::KeyType;
    using V = typename MapTraits<F>::Value;
    Key sub;
    const uint32_t code = io::OpenSubkey(key, name, reg::kKeyRead, sub);
    if (code == kMissing) return {};
    if (code != 0) return FieldTypeError<R, F>("map");
    field = F{};
    std::vector<std::string> names;
    if (const uint32_t listed = io::ListSubkeys(sub, &names); listed != 0) return SystemError(listed);
    F map;
    for (const std::string& entry : names) {
      K map_key{};
      if (!FromText(entry, &map_key)) return TypeError({entry, TypeString<K>(), TypeString<F>(), "[key]"});
      Key entry_key;
      if (io::OpenSubkey(sub, entry, reg::kKeyRead, entry_key) != 0) continue;
      V value{};
      if constexpr (Pointer<V>) {
        value = PointerTraits<V>::Make();
        if (LoadRecord(entry_key, *value)) continue;
      } else {
        if (LoadRecord(entry_key, value)) continue;
      }
      map.insert_or_assign(std::move(map_key), std::move(value));
    }
    field = std::move(map);
    return {};
  } else {
    return UnhandledType(TypeString<R>());
  }
}

// One field: its tag decides whether and under which name it is read.
template <class R, class F>
errors::Error LoadMember(const Key& key, std::string_view field_name, std::string_view tag, F& field) {
  if (tag == "-") return {};
  const auto [tag_name, options] = parseTag(tag);
  const std::string name(tag_name.empty() ? field_name : tag_name);
  return LoadValue<R, F>(key, name, options.Contains("embed"), field);
}

template <Record R>
errors::Error LoadRecord(const Key& key, R& record) {
  using namespace boost::describe;
  errors::Error err;
  boost::mp11::mp_for_each<describe_bases<R, mod_public>>([&](auto base) {
    using B = typename decltype(base)::type;
    if constexpr (Record<B>) {
      if (!err) err = LoadMember<R, B>(key, TypeName<B>(), kBaseTag<R, B>, static_cast<B&>(record));
    }
  });
  boost::mp11::mp_for_each<describe_members<R, mod_public>>([&](auto member) {
    using D = decltype(member);
    if (!err) err = LoadMember<R>(key, D::name, kFieldTag<D::pointer>, record.*D::pointer);
  });
  return err;
}

}  // namespace winregistry::detail
