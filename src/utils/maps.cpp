#include "utils/maps.h"

namespace utils {
namespace {

using Kind = base::Dynamic::value_t;

// Signed and unsigned storage are one kind to us: both are whole numbers read back
// from JSON, and which one a value lands in depends only on its sign.
Kind Normalised(Kind k) { return k == Kind::number_unsigned ? Kind::number_integer : k; }

}  // namespace

const base::Dynamic* ConvertMapStringInterface(const base::Dynamic& value) {
  return value.is_object() ? &value : nullptr;
}

base::Dynamic* ConvertMapStringInterface(base::Dynamic& value) { return value.is_object() ? &value : nullptr; }

bool DeepEqual(const base::Dynamic& a, const base::Dynamic& b) {
  if (Normalised(a.type()) != Normalised(b.type())) return false;
  switch (a.type()) {
    case Kind::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!DeepEqual(a[i], b[i])) return false;
      }
      return true;
    }
    case Kind::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !DeepEqual(it.value(), *other)) return false;
      }
      return true;
    }
    default:
      // Scalars of one kind; nlohmann compares mixed signed/unsigned by value.
      return a == b;
  }
}

bool InsertElem(base::Dynamic& list, const base::Dynamic& value) {
  if (!list.is_array()) return false;
  for (const auto& elem : list) {
    if (DeepEqual(elem, value)) return false;
  }
  list.push_back(value);
  return true;
}

bool MergeMap(const base::Dynamic& source, base::Dynamic& destination) {
  if (destination.is_null()) destination = base::Dynamic::object();
  if (&source == &destination || !source.is_object() || !destination.is_object()) return false;
  bool changed = false;
  for (auto it = source.begin(); it != source.end(); ++it) {
    auto dst = destination.find(it.key());
    if (dst == destination.end()) {
      destination[it.key()] = it.value();
      changed = true;
    } else if (dst->is_object()) {
      if (const base::Dynamic* src = ConvertMapStringInterface(it.value())) {
        changed = MergeMap(*src, *dst) || changed;
      }
    } else if (dst->is_array()) {
      if (it.value().is_array()) {
        // A copy, in case the source list is the destination list itself.
        const base::Dynamic elems = it.value();
        for (const auto& elem : elems) changed = InsertElem(*dst, elem) || changed;
      } else {
        changed = InsertElem(*dst, it.value()) || changed;
      }
    }
  }
  return changed;
}

std::optional<StringMap> MergeStringMap(const std::optional<StringMap>& first,
                                        const std::optional<StringMap>& second) {
  if (!first && !second) return std::nullopt;
  StringMap out = first.value_or(StringMap{});
  if (second) {
    for (const auto& [k, v] : *second) out[k] = v;
  }
  return out;
}

}  // namespace utils
