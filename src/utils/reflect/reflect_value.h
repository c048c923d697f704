// Dynamically typed views of values, read from the one record description
// (base/record.h): what the object path and attribute helpers walk.
//
// Kinds are Go's: a C++ type has the kind of its Go counterpart.
//   bool -> bool; std::int8_t, std::int16_t, int, std::int64_t (and long long) ->
//   int8, int16, int, int64; utils::Int (the machine integer, below) -> int; the
//   unsigned ones -> uint8,
//   uint16, uint32, uint64 (char reads as uint8, Go's byte); float, double ->
//   float32, float64; std::string, std::string_view -> string; described records ->
//   struct; T*, std::shared_ptr, std::unique_ptr, std::optional -> ptr;
//   std::vector -> slice; std::array -> array; std::map -> map; base::Dynamic ->
//   interface (it holds a map with text keys for an object, a slice for an array,
//   a string, int64, float64, bool, or nothing for null); an enum has the kind of
//   its underlying integer; other classes are structs without fields.
//
// A Value views the object it was made from (no copy), except booleans, numbers,
// text views and pointers, which it holds itself, and temporaries, which it takes
// over. Keep an object the Value views alive while the Value is used. A Value made from a pointer reaches a
// writable (addressable) object; one made from a reference does not.
//
//   Host h;
//   utils::Value ro = h;          // kind struct, not addressable
//   utils::Value rw = &h;         // kind ptr; its element is addressable
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/dynamic.h"
#include "base/format.h"
#include "base/record.h"

namespace utils {

// The machine integer of the path rules: 64 bits wide, of kind int and printed as
// "int" (like a C++ int, its narrower form). A path's index step, an integer given
// as a path and an index looked up as a map key are values of this type.
enum class Int : std::int64_t {};

namespace reflect_detail {
// The T stored at p, which need not be aligned for T.
template <class T>
T LoadAt(const void* p) {
  T x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
}  // namespace reflect_detail

enum class Kind : std::uint8_t {
  kInvalid,
  kBool,
  kInt,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kUintptr,
  kFloat32,
  kFloat64,
  kComplex64,
  kComplex128,
  kArray,
  kChan,
  kFunc,
  kInterface,
  kMap,
  kPtr,
  kSlice,
  kString,
  kStruct,
  kUnsafePointer,
};

// Go's lower-case kind names: "bool", "int", ..., "ptr", "slice", "struct", "invalid".
std::string_view KindName(Kind k);
bool IsSignedKind(Kind k);
bool IsUnsignedKind(Kind k);
bool IsFloatKind(Kind k);

class Value;
struct TypeInfo;

struct FieldInfo {
  std::string_view name;
  bool is_public = false;
  bool embedded = false;
  base::Tags tags;
  const TypeInfo* (*type)() = nullptr;
  void* (*addr)(void* record) = nullptr;
};

// The run-time description of one C++ type. One instance per type (TypeOf<T>()),
// so types compare by address.
struct TypeInfo {
  Kind kind = Kind::kInvalid;
  std::size_t size = 0;  // sizeof the C++ type (0 for types made up at run time)
  std::string name;  // as %T prints it
  // Interface: the name of what a value holds ("<nil>" when nothing).
  std::string (*held_name)(const void* v) = nullptr;
  void (*format)(std::string& out, const void* v, const base::FmtSpec& spec) = nullptr;

  std::vector<FieldInfo> fields;                  // struct, declaration order
  const TypeInfo* (*elem)() = nullptr;            // ptr, slice, array, map
  const TypeInfo* (*key)() = nullptr;             // map
  void* (*deref)(const void* p) = nullptr;        // ptr: the element or null
  bool raw_pointer = false;  // ptr: a plain T*, so the object holds the element's address itself
  std::size_t (*len)(const void* c) = nullptr;    // slice, array, map, string
  void* (*index)(const void* c, std::size_t i) = nullptr;  // slice, array
  // Slice, array: the first element and the count in one call; the elements are
  // contiguous, elem()->size bytes apart.
  struct Elements {
    char* data;
    std::size_t len;
  };
  Elements (*elements)(const void* c) = nullptr;
  // Map: the element for a key (already converted to the map's key kind), or null.
  void* (*lookup)(const void* m, const Value& key) = nullptr;
  // Map: every key in the map's order (as Values over the stored keys).
  void (*keys)(const void* m, const std::function<void(const Value&)>& f) = nullptr;
  // Interface: the held value (invalid when nothing is held).
  Value (*held)(const void* v, bool addressable) = nullptr;

  // Scalars: read as the widest type of their kind, and write back.
  std::int64_t (*get_int)(const void* v) = nullptr;
  std::uint64_t (*get_uint)(const void* v) = nullptr;
  double (*get_float)(const void* v) = nullptr;
  bool (*get_bool)(const void* v) = nullptr;
  std::string_view (*get_string)(const void* v) = nullptr;
  void (*set_int)(void* v, std::int64_t x) = nullptr;
  void (*set_uint)(void* v, std::uint64_t x) = nullptr;
  void (*set_float)(void* v, double x) = nullptr;
  void (*set_bool)(void* v, bool x) = nullptr;
  void (*set_string)(void* v, std::string_view x) = nullptr;

  // Assignment of a value of the same type; null when the type cannot be copied.
  void (*copy_assign)(void* dst, const void* src) = nullptr;
  void (*zero)(void* dst) = nullptr;
  // Interface: stores any value that has a dynamic form; false when it has none.
  bool (*assign_dynamic)(void* dst, const Value& v) = nullptr;
};

template <class T>
const TypeInfo* TypeOf();

// A dynamically typed view (see the top of the file).
class Value {
 public:
  Value() = default;  // invalid: no value at all
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Value>)
  Value(T&& v);  // NOLINT: implicit on purpose
  Value(const char* s) { SetText(std::string_view(s ? s : "")); }  // NOLINT
  Value(const Value& o) { *this = o; }
  Value& operator=(const Value& o) {
    type_ = o.type_;
    addressable_ = o.addressable_;
    const_target_ = o.const_target_;
    owned_ = o.owned_;
    std::memcpy(inline_, o.inline_, sizeof inline_);
    ptr_ = o.ptr_ == o.inline_ ? inline_ : o.ptr_;
    return *this;
  }

  // A view of the object at p of type t.
  static Value At(const TypeInfo* t, const void* p, bool addressable) {
    Value v;
    v.type_ = p ? t : nullptr;
    v.ptr_ = const_cast<void*>(p);
    v.addressable_ = addressable && p != nullptr;
    return v;
  }
  // A value held by the Value itself (booleans, numbers, raw pointers).
  template <class T>
  static Value Hold(const T& x) {
    static_assert(sizeof(T) <= sizeof(inline_) && std::is_trivially_copyable_v<T>);
    Value v;
    v.type_ = TypeOf<T>();
    std::memcpy(v.inline_, &x, sizeof(T));
    v.ptr_ = v.inline_;
    return v;
  }

  // Makes this Value what At(t, p, addressable) would give, in place.
  void SetView(const TypeInfo* t, const void* p, bool addressable) {
    type_ = p ? t : nullptr;
    ptr_ = const_cast<void*>(p);
    addressable_ = addressable && p != nullptr;
    const_target_ = false;
    owned_.reset();
  }
  // Makes this Value what Hold(x) would give, in place.
  template <class T>
  void SetHeld(const T& x) {
    static_assert(sizeof(T) <= sizeof(inline_) && std::is_trivially_copyable_v<T>);
    type_ = TypeOf<T>();
    std::memcpy(inline_, &x, sizeof(T));
    ptr_ = inline_;
    addressable_ = const_target_ = false;
    owned_.reset();
  }

  bool IsValid() const { return type_ != nullptr; }
  Kind kind() const { return type_ ? type_->kind : Kind::kInvalid; }
  const TypeInfo* type() const { return type_; }
  bool CanSet() const { return addressable_; }
  // For a pointer: whether it points to a const object (its element is then not
  // writable).
  bool PointsToConst() const { return const_target_; }
  const void* ptr() const { return ptr_; }
  void* mutable_ptr() const { return ptr_; }

  // %T of the value: the held type for a dynamic value, "<nil>" when invalid.
  std::string TypeName() const;

  // Readers for the scalar kinds (zero for another kind). A type with a reader is
  // a C++ boolean, integer, enumeration or floating point type, so the object is
  // read directly by its width.
  bool Bool() const {
    if (!type_ || !type_->get_bool) return false;
    return type_->size == sizeof(bool) ? Load<bool>() : type_->get_bool(ptr_);
  }
  std::int64_t Int() const {
    return type_ && type_->get_int ? ByWidth<std::int8_t, std::int16_t, std::int32_t, std::int64_t>(type_->get_int)
                                   : 0;
  }
  std::uint64_t Uint() const {
    return type_ && type_->get_uint
               ? ByWidth<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t>(type_->get_uint)
               : 0;
  }
  double Float() const {
    if (!type_ || !type_->get_float) return 0;
    if (type_->size == sizeof(float)) return Load<float>();
    if (type_->size == sizeof(double)) return Load<double>();
    return type_->get_float(ptr_);
  }
  std::string_view Str() const {
    if (type_ == nullptr || type_->get_string == nullptr) return std::string_view();
    if (type_ == TypeOf<std::string_view>()) return Load<std::string_view>();
    if (type_ == TypeOf<std::string>()) return *static_cast<const std::string*>(ptr_);
    return type_->get_string(ptr_);
  }
  // Elements of slices, arrays, maps and strings (0 for other kinds).
  std::size_t Len() const { return type_ && type_->len ? type_->len(ptr_) : 0; }

  // The object viewed, when it is of type T; null otherwise.
  template <class T>
  const T* As() const {
    return type_ == TypeOf<T>() ? static_cast<const T*>(ptr_) : nullptr;
  }

 private:
  // A text view, held (views are small and often temporaries).
  void SetText(std::string_view v) {
    type_ = TypeOf<std::string_view>();
    std::memcpy(inline_, &v, sizeof v);
    ptr_ = inline_;
  }
  template <class T>
  T Load() const {
    return reflect_detail::LoadAt<T>(ptr_);
  }
  // The integer of the type's width, widened; `read` for any other width.
  template <class I8, class I16, class I32, class I64, class R>
  R ByWidth(R (*read)(const void*)) const {
    switch (type_->size) {
      case 1: return Load<I8>();
      case 2: return Load<I16>();
      case 4: return Load<I32>();
      case 8: return Load<I64>();
      default: return read(ptr_);
    }
  }

  const TypeInfo* type_ = nullptr;
  void* ptr_ = nullptr;
  bool addressable_ = false;
  bool const_target_ = false;
  std::shared_ptr<void> owned_;  // a temporary the Value was made from
  alignas(8) unsigned char inline_[16] = {};
};

// The dynamic form of a value: scalars, texts, slices, arrays, maps with text or
// integer keys, records (public fields by name, as %+v shows them), pointers
// (null or the element) and dynamic values. False for a value without one.
bool ToDynamic(const Value& v, base::Dynamic& out);

namespace reflect_detail {

template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsArray : std::false_type {};
template <class T, std::size_t N> struct IsArray<std::array<T, N>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class K, class V, class C, class A> struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T> struct PtrElem { using type = void; };
template <class T> struct PtrElem<T*> { using type = T; };
template <class T> struct PtrElem<std::shared_ptr<T>> { using type = T; };
template <class T, class D> struct PtrElem<std::unique_ptr<T, D>> { using type = T; };
template <class T> struct PtrElem<std::optional<T>> { using type = T; };
template <class T> struct IsFunction : std::false_type {};
template <class T> struct IsFunction<std::function<T>> : std::true_type {};

template <class T>
concept HasFormatter = requires { base::Formatter<T>::TypeName(); };

template <class T>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<T, Int>) {
    return Kind::kInt;
  } else if constexpr (std::is_enum_v<T>) {
    return KindOf<std::underlying_type_t<T>>();
  } else if constexpr (std::is_same_v<T, bool>) {
    return Kind::kBool;
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, unsigned char>) {
    return Kind::kUint8;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return Kind::kInt8;
    else if constexpr (sizeof(T) == 2) return Kind::kInt16;
    else if constexpr (sizeof(T) == 4) return Kind::kInt;
    else return Kind::kInt64;
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (sizeof(T) == 2) return Kind::kUint16;
    else if constexpr (sizeof(T) == 4) return Kind::kUint32;
    else return Kind::kUint64;
  } else if constexpr (std::is_same_v<T, float>) {
    return Kind::kFloat32;
  } else if constexpr (std::is_same_v<T, double>) {
    return Kind::kFloat64;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return Kind::kString;
  } else if constexpr (std::is_same_v<T, base::Dynamic>) {
    return Kind::kInterface;
  } else if constexpr (!std::is_void_v<typename PtrElem<T>::type>) {
    return Kind::kPtr;
  } else if constexpr (IsVector<T>::value) {
    return Kind::kSlice;
  } else if constexpr (IsArray<T>::value) {
    return Kind::kArray;
  } else if constexpr (IsMap<T>::value) {
    return Kind::kMap;
  } else if constexpr (IsFunction<T>::value) {
    return Kind::kFunc;
  } else if constexpr (std::is_class_v<T>) {
    return Kind::kStruct;
  } else {
    return Kind::kInvalid;
  }
}

template <class T>
std::string NameOf() {
  if constexpr (HasFormatter<T>) {
    return base::Formatter<T>::TypeName();
  } else if constexpr (!std::is_void_v<typename PtrElem<T>::type>) {
    return "*" + NameOf<typename PtrElem<T>::type>();
  } else if constexpr (IsVector<T>::value) {
    return "[]" + NameOf<typename T::value_type>();
  } else if constexpr (IsMap<T>::value) {
    return "map[" + NameOf<typename T::key_type>() + "]" + NameOf<typename T::mapped_type>();
  } else if constexpr (std::is_enum_v<T>) {
    return NameOf<std::underlying_type_t<T>>();
  } else {
    return std::string(KindName(KindOf<T>()));
  }
}

// Plain type of a scalar kind and width (what normalisation returns).
Value PlainInt(Kind k, std::size_t size, std::int64_t v);
Value PlainUint(Kind k, std::uint64_t v);

template <class T>
void FillScalar(TypeInfo& t) {
  if constexpr (std::is_same_v<T, bool>) {
    t.get_bool = [](const void* v) { return *static_cast<const bool*>(v); };
    t.set_bool = [](void* v, bool x) { *static_cast<bool*>(v) = x; };
  } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
    using U = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
    if constexpr (std::is_signed_v<U> && !std::is_same_v<U, char>) {
      t.get_int = [](const void* v) { return static_cast<std::int64_t>(*static_cast<const T*>(v)); };
      t.set_int = [](void* v, std::int64_t x) { *static_cast<T*>(v) = static_cast<T>(x); };
    } else {
      t.get_uint = [](const void* v) {
        return static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<U>>(*static_cast<const T*>(v)));
      };
      t.set_uint = [](void* v, std::uint64_t x) { *static_cast<T*>(v) = static_cast<T>(x); };
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    t.get_float = [](const void* v) { return static_cast<double>(*static_cast<const T*>(v)); };
    t.set_float = [](void* v, double x) { *static_cast<T*>(v) = static_cast<T>(x); };
  } else if constexpr (std::is_same_v<T, std::string>) {
    t.get_string = [](const void* v) { return std::string_view(*static_cast<const std::string*>(v)); };
    t.set_string = [](void* v, std::string_view x) { static_cast<std::string*>(v)->assign(x); };
    t.len = [](const void* v) { return static_cast<const std::string*>(v)->size(); };
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    t.get_string = [](const void* v) { return *static_cast<const std::string_view*>(v); };
    t.len = [](const void* v) { return static_cast<const std::string_view*>(v)->size(); };
  }
}

// Map keys: the key Value converted to K (its kind already checked).
template <class K>
bool KeyFrom(const Value& key, K& out) {
  if constexpr (std::is_same_v<K, std::string>) {
    out = std::string(key.Str());
    return true;
  } else if constexpr (std::is_integral_v<K> && std::is_signed_v<K>) {
    std::int64_t x = IsUnsignedKind(key.kind()) ? static_cast<std::int64_t>(key.Uint()) : key.Int();
    out = static_cast<K>(x);
    return static_cast<std::int64_t>(out) == x && !(IsUnsignedKind(key.kind()) && key.Uint() > INT64_MAX);
  } else if constexpr (std::is_integral_v<K>) {
    std::uint64_t x = IsSignedKind(key.kind()) ? static_cast<std::uint64_t>(key.Int()) : key.Uint();
    if (IsSignedKind(key.kind()) && key.Int() < 0) return false;
    out = static_cast<K>(x);
    return static_cast<std::uint64_t>(out) == x;
  } else if constexpr (std::is_same_v<K, bool>) {
    out = key.Bool();
    return true;
  } else if constexpr (std::is_floating_point_v<K>) {
    out = static_cast<K>(key.Float());
    return true;
  } else {
    return false;
  }
}

Value DynamicHeld(const void* v, bool addressable);
bool AssignDynamic(void* dst, const Value& v);

template <class T>
TypeInfo Describe() {
  TypeInfo t;
  t.kind = KindOf<T>();
  t.size = sizeof(T);
  t.name = NameOf<T>();
  if constexpr (HasFormatter<T>) {
    t.format = [](std::string& out, const void* v, const base::FmtSpec& s) {
      base::Formatter<T>::Format(out, *static_cast<const T*>(v), s);
    };
  }
  if constexpr (std::is_copy_assignable_v<T>) {
    t.copy_assign = [](void* d, const void* s) { *static_cast<T*>(d) = *static_cast<const T*>(s); };
  }
  if constexpr (std::is_default_constructible_v<T> && std::is_move_assignable_v<T>) {
    t.zero = [](void* d) { *static_cast<T*>(d) = T{}; };
  }
  FillScalar<T>(t);
  if constexpr (std::is_same_v<T, base::Dynamic>) {
    t.name = "interface {}";
    t.held_name = [](const void* v) { return base::fmt_detail::DynamicTypeName(*static_cast<const base::Dynamic*>(v)); };
    t.held = &DynamicHeld;
    t.assign_dynamic = &AssignDynamic;
  } else if constexpr (!std::is_void_v<typename PtrElem<T>::type>) {
    using E = typename PtrElem<T>::type;
    t.elem = &TypeOf<std::remove_cv_t<E>>;
    t.raw_pointer = std::is_pointer_v<T>;
    t.deref = [](const void* p) -> void* {
      const T& ptr = *static_cast<const T*>(p);
      if constexpr (std::is_pointer_v<T>) {
        return const_cast<std::remove_cv_t<E>*>(ptr);
      } else {
        return ptr ? const_cast<E*>(&*ptr) : nullptr;
      }
    };
  } else if constexpr (IsVector<T>::value || IsArray<T>::value) {
    t.elem = &TypeOf<typename T::value_type>;
    t.len = [](const void* c) { return static_cast<const T*>(c)->size(); };
    t.index = [](const void* c, std::size_t i) -> void* {
      return const_cast<typename T::value_type*>(&(*static_cast<const T*>(c))[i]);
    };
    if constexpr (!std::is_same_v<T, std::vector<bool>>) {
      t.elements = [](const void* c) {
        const T& seq = *static_cast<const T*>(c);
        return TypeInfo::Elements{reinterpret_cast<char*>(const_cast<typename T::value_type*>(seq.data())),
                                  seq.size()};
      };
    }
  } else if constexpr (IsMap<T>::value) {
    using K = typename T::key_type;
    t.elem = &TypeOf<typename T::mapped_type>;
    t.key = &TypeOf<K>;
    t.len = [](const void* c) { return static_cast<const T*>(c)->size(); };
    t.lookup = [](const void* m, const Value& key) -> void* {
      K k{};
      if (!KeyFrom(key, k)) return nullptr;
      const T& map = *static_cast<const T*>(m);
      auto it = map.find(k);
      return it == map.end() ? nullptr : const_cast<typename T::mapped_type*>(&it->second);
    };
    t.keys = [](const void* m, const std::function<void(const Value&)>& f) {
      for (const auto& [k, e] : *static_cast<const T*>(m)) f(Value::At(TypeOf<K>(), &k, false));
    };
  } else if constexpr (base::Record<T>) {
    base::ForEachField<T>([&](const auto& d) {
      using D = std::remove_cvref_t<decltype(d)>;
      using M = typename D::Member;
      FieldInfo f;
      f.name = d.name;
      f.is_public = d.Public();
      f.embedded = d.embedded;
      f.tags = d.tags;
      f.type = &TypeOf<M>;
      t.fields.push_back(f);
    });
    // Field addresses need the member pointers as constants, one function each.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((t.fields[I].addr = [](void* r) -> void* {
         constexpr auto d = std::get<I>(T::Fields());
         return &(static_cast<T*>(r)->*d.ptr);
       }),
       ...);
    }(std::make_index_sequence<base::FieldCount<T>()>());
  }
  return t;
}

}  // namespace reflect_detail

namespace reflect_detail {

// TypeOf<T>() once described: a constant-initialised slot, so the common case is
// one load that inlines wherever a Value is made.
template <class T>
inline std::atomic<const TypeInfo*> described{nullptr};

template <class T>
[[gnu::noinline]] const TypeInfo* DescribeOnce() {
  static const TypeInfo info = Describe<T>();
  described<T>.store(&info, std::memory_order_release);
  return &info;
}

}  // namespace reflect_detail

template <class T>
const TypeInfo* TypeOf() {
  if (const TypeInfo* t = reflect_detail::described<T>.load(std::memory_order_acquire)) return t;
  return reflect_detail::DescribeOnce<T>();
}

template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Value>)
Value::Value(T&& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr ((std::is_arithmetic_v<U> || std::is_enum_v<U>) && sizeof(U) <= 16) {
    type_ = TypeOf<U>();
    std::memcpy(inline_, &v, sizeof(U));
    ptr_ = inline_;
  } else if constexpr (std::is_pointer_v<U>) {
    // The pointer itself is held, so the Value outlives the expression it came from.
    type_ = TypeOf<std::add_pointer_t<std::remove_cv_t<std::remove_pointer_t<U>>>>();
    const void* p = v;
    std::memcpy(inline_, &p, sizeof p);
    ptr_ = inline_;
    const_target_ = std::is_const_v<std::remove_pointer_t<U>>;
  } else if constexpr (std::is_array_v<U>) {
    *this = Value(std::string_view(v));
  } else if constexpr (std::is_same_v<U, std::string_view>) {
    SetText(v);
  } else if constexpr (!std::is_lvalue_reference_v<T>) {
    type_ = TypeOf<U>();
    auto owned = std::make_shared<U>(std::forward<T>(v));
    ptr_ = owned.get();
    owned_ = std::move(owned);
  } else {
    type_ = TypeOf<U>();
    ptr_ = const_cast<U*>(&v);
  }
}

}  // namespace utils

template <>
struct base::Formatter<utils::Int> {
  static void Format(std::string& out, utils::Int v, const FmtSpec& s) {
    Formatter<std::int64_t>::Format(out, static_cast<std::int64_t>(v), s);
  }
  static std::string TypeName() { return "int"; }
};

template <>
struct base::Formatter<utils::Value> {
  static void Format(std::string& out, const utils::Value& v, const FmtSpec& s);
  static std::string TypeName() { return "reflect.Value"; }
  static std::string TypeNameOf(const utils::Value& v) { return v.TypeName(); }
};
