/*
 * Lets base::Dynamic values take part in reflection, and converts any Value back into a Dynamic.
 * Two TypeInfos built at run time present a Dynamic object or array as Go's map[string]interface
 * {} or []interface {}. DynamicHeld uses them to hand out views into a Dynamic's own storage
 * without copying. ToDynamic goes the other way by recursion over kinds. AssignDynamic and the
 * Value formatter are built on it. PlainInt and PlainUint make the held values of a given kind and
 * width that normalisation returns.
 */
#include "utils/reflect/reflect_value.h"

#include <climits>

namespace utils {

namespace {

// Indexed by Kind's enumerator value, so this list must follow the order of enum Kind.
constexpr std::string_view kKindNames[] = {
    "invalid", "bool",    "int",        "int8",   "int16", "int32", "int64",  "uint",          "uint8",
    "uint16",  "uint32",  "uint64",     "uintptr", "float32", "float64", "complex64", "complex128", "array",
    "chan",    "func",    "interface",  "map",    "ptr",   "slice", "string", "struct", "unsafe.Pointer",
};

using base::Dynamic;

// Dynamic objects and arrays seen as Go's map[string]interface {} and
// []interface {}.
TypeInfo MakeDynObject() {
  TypeInfo t;
  t.kind = Kind::kMap;
  t.name = "map[string]interface {}";
  t.key = &TypeOf<std::string>;
  t.elem = &TypeOf<Dynamic>;
  t.format = [](std::string& out, const void* v, const base::FmtSpec&) {
    base::fmt_detail::FormatDynamic(out, *static_cast<const Dynamic*>(v));
  };
  t.len = [](const void* v) { return static_cast<const Dynamic*>(v)->size(); };
  // The element comes back as a mutable pointer, so a view through it can write into the Dynamic
  // when that view is addressable.
  t.lookup = [](const void* m, const Value& key) -> void* {
    const Dynamic& d = *static_cast<const Dynamic*>(m);
    auto it = d.find(std::string(key.Str()));
    return it == d.end() ? nullptr : const_cast<Dynamic*>(&*it);
  };
  t.keys = [](const void* m, const std::function<void(const Value&)>& f) {
    // The keys are views over the Dynamic's own key strings, and they are not writable.
    for (const auto& [k, e] : static_cast<const Dynamic*>(m)->items()) f(Value::At(TypeOf<std::string>(), &k, false));
  };
  t.copy_assign = [](void* d, const void* s) { *static_cast<Dynamic*>(d) = *static_cast<const Dynamic*>(s); };
  // Zeroing gives an empty object, not null, so the value keeps this map type.
  t.zero = [](void* d) { *static_cast<Dynamic*>(d) = Dynamic::object(); };
  return t;
}

TypeInfo MakeDynArray() {
  TypeInfo t;
  t.kind = Kind::kSlice;
  t.name = "[]interface {}";
  t.elem = &TypeOf<Dynamic>;
  t.format = [](std::string& out, const void* v, const base::FmtSpec&) {
    base::fmt_detail::FormatDynamic(out, *static_cast<const Dynamic*>(v));
  };
  t.len = [](const void* v) { return static_cast<const Dynamic*>(v)->size(); };
  // i must be below len; no bound is checked here.
  t.index = [](const void* c, std::size_t i) -> void* {
    return const_cast<Dynamic*>(&(*static_cast<const Dynamic*>(c))[i]);
  };
  t.copy_assign = [](void* d, const void* s) { *static_cast<Dynamic*>(d) = *static_cast<const Dynamic*>(s); };
  t.zero = [](void* d) { *static_cast<Dynamic*>(d) = Dynamic::array(); };
  return t;
}

// Built once, on first use. The fixed address lets ToDynamic recognise these types by comparing
// pointers.
const TypeInfo* DynObjectType() {
  static const TypeInfo t = MakeDynObject();
  return &t;
}
const TypeInfo* DynArrayType() {
  static const TypeInfo t = MakeDynArray();
  return &t;
}

}  // namespace

std::string_view KindName(Kind k) {
  auto i = static_cast<std::size_t>(k);
  return i < std::size(kKindNames) ? kKindNames[i] : "invalid";
}

// These ranges rely on the enumerator order: kInt to kInt64, and kUint to kUintptr.
bool IsSignedKind(Kind k) { return k >= Kind::kInt && k <= Kind::kInt64; }
bool IsUnsignedKind(Kind k) { return k >= Kind::kUint && k <= Kind::kUintptr; }
bool IsFloatKind(Kind k) { return k == Kind::kFloat32 || k == Kind::kFloat64; }

std::string Value::TypeName() const {
  if (!type_) return "<nil>";
  if (type_->held_name) return type_->held_name(ptr_);
  return type_->name;
}

namespace reflect_detail {

// size tells utils::Int (8 bytes, kind int) from C++ int. For example, kind int with size 8 and v
// = 5 gives Int{5}, while size 4 gives int 5. kInt64 and any other kind give int64.
Value PlainInt(Kind k, std::size_t size, std::int64_t v) {
  switch (k) {
    case Kind::kInt8: return Value::Hold(static_cast<std::int8_t>(v));
    case Kind::kInt16: return Value::Hold(static_cast<std::int16_t>(v));
    case Kind::kInt:
      if (size == sizeof(Int)) return Value::Hold(Int{v});
      return Value::Hold(static_cast<int>(v));
    case Kind::kInt32: return Value::Hold(static_cast<int>(v));
    default: return Value::Hold(static_cast<std::int64_t>(v));
  }
}

// Kind uint becomes uint32. kUint64, kUintptr and any other kind become uint64.
Value PlainUint(Kind k, std::uint64_t v) {
  switch (k) {
    case Kind::kUint8: return Value::Hold(static_cast<std::uint8_t>(v));
    case Kind::kUint16: return Value::Hold(static_cast<std::uint16_t>(v));
    case Kind::kUint:
    case Kind::kUint32: return Value::Hold(static_cast<std::uint32_t>(v));
    default: return Value::Hold(static_cast<std::uint64_t>(v));
  }
}

// Each case views the Dynamic's stored value, so writes through an addressable result change the
// Dynamic in place. Null and any other stored type give an invalid Value.
Value DynamicHeld(const void* v, bool addressable) {
  auto& d = *const_cast<Dynamic*>(static_cast<const Dynamic*>(v));
  switch (d.type()) {
    case Dynamic::value_t::object: return Value::At(DynObjectType(), &d, addressable);
    case Dynamic::value_t::array: return Value::At(DynArrayType(), &d, addressable);
    case Dynamic::value_t::string: return Value::At(TypeOf<std::string>(), d.get_ptr<std::string*>(), addressable);
    case Dynamic::value_t::boolean: return Value::At(TypeOf<bool>(), d.get_ptr<bool*>(), addressable);
    case Dynamic::value_t::number_integer:
      return Value::At(TypeOf<std::int64_t>(), d.get_ptr<std::int64_t*>(), addressable);
    case Dynamic::value_t::number_unsigned: {
      // Whole numbers are int64 values; one stored unsigned reads as such a copy.
      std::uint64_t u = *d.get_ptr<std::uint64_t*>();
      // For example, a stored unsigned 7 becomes a held int64 7, which is a copy and cannot be
      // written back. 2^63 and above stay a view of the uint64.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value::Hold(static_cast<std::int64_t>(u));
      return Value::At(TypeOf<std::uint64_t>(), d.get_ptr<std::uint64_t*>(), addressable);
    }
    case Dynamic::value_t::number_float: return Value::At(TypeOf<double>(), d.get_ptr<double*>(), addressable);
    default: return Value();
  }
}

// The conversion goes into a temporary first, so dst is left unchanged when v has no dynamic form.
bool AssignDynamic(void* dst, const Value& v) {
  Dynamic d;
  if (!ToDynamic(v, d)) return false;
  *static_cast<Dynamic*>(dst) = std::move(d);
  return true;
}

}  // namespace reflect_detail

// On false, out may be partly built: a list or map conversion stops adding entries at the first
// element that has no dynamic form.
bool ToDynamic(const Value& v, base::Dynamic& out) {
  const TypeInfo* t = v.type();
  if (t == nullptr) {
    out = nullptr;
    return true;
  }
  // Values that already rest on a Dynamic are copied whole.
  if (t == DynObjectType() || t == DynArrayType() || t == TypeOf<Dynamic>()) {
    out = *static_cast<const Dynamic*>(v.ptr());
    return true;
  }
  Kind k = t->kind;
  if (k == Kind::kBool) {
    out = v.Bool();
  } else if (IsSignedKind(k)) {
    out = v.Int();
  } else if (IsUnsignedKind(k)) {
    out = v.Uint();
  } else if (IsFloatKind(k)) {
    out = v.Float();
  } else if (k == Kind::kString) {
    out = std::string(v.Str());
  } else if (k == Kind::kPtr) {
    void* e = t->deref(v.ptr());
    if (e == nullptr) {
      out = nullptr;
      return true;
    }
    return ToDynamic(Value::At(t->elem(), e, false), out);
  } else if (k == Kind::kSlice || k == Kind::kArray) {
    out = Dynamic::array();
    for (std::size_t i = 0, n = v.Len(); i < n; ++i) {
      Dynamic e;
      if (!ToDynamic(Value::At(t->elem(), t->index(v.ptr(), i), false), e)) return false;
      out.push_back(std::move(e));
    }
  } else if (k == Kind::kMap) {
    out = Dynamic::object();
    bool ok = true;
    // Integer keys become decimal text, so key 3 becomes "3". A key of any other kind fails the
    // whole map. Once ok is false, no later entry is added.
    t->keys(v.ptr(), [&](const Value& key) {
      std::string text;
      Kind kk = key.kind();
      if (kk == Kind::kString) text = std::string(key.Str());
      else if (IsSignedKind(kk)) text = std::to_string(key.Int());
      else if (IsUnsignedKind(kk)) text = std::to_string(key.Uint());
      else ok = false;
      Dynamic e;
      if (ok && !ToDynamic(Value::At(t->elem(), t->lookup(v.ptr(), key), false), e)) ok = false;
      if (ok) out[text] = std::move(e);
    });
    return ok;
  } else if (k == Kind::kStruct) {
    out = Dynamic::object();
    // Only public fields are kept, embedded ones included, each under its field name.
    for (const FieldInfo& f : t->fields) {
      if (!f.is_public) continue;
      Dynamic e;
      if (!ToDynamic(Value::At(f.type(), f.addr(v.mutable_ptr()), false), e)) return false;
      out[std::string(f.name)] = std::move(e);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace utils

// The type's own formatter comes first, then the dynamic form. Otherwise the type name is shown: a
// std::function field, for example, prints "<func Value>".
void base::Formatter<utils::Value>::Format(std::string& out, const utils::Value& v, const FmtSpec& s) {
  if (!v.IsValid()) {
    out += "<nil>";
    return;
  }
  const utils::TypeInfo* t = v.type();
  if (t->format) {
    t->format(out, v.ptr(), s);
    return;
  }
  base::Dynamic d;
  if (utils::ToDynamic(v, d)) {
    base::Formatter<base::Dynamic>::Format(out, d, s);
  } else {
    out += "<" + t->name + " Value>";
  }
}
