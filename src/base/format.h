// Go-style message formatting: every message of the system is written once as a
// format string ("connection creation failed: %+v") and rendered here.
//
// Verbs: %v %+v %s %q %d %t %T %x % x %f %g %c %%, with width, precision and the
// flags "-+# 0". Mismatches render like Go does ("%!d(string=x)", "%!s(MISSING)").
//
// Our own types take part in one of two ways:
//  * records: describe the record once (base/record.h); %v prints {a b}, %+v prints
//    {ID:a Name:b} in declaration order, an embedded record prints as one field
//    value ({{x y} b}), and a pointer to a record prints "&{...}" (at any depth, so
//    messages never show addresses). %T prints kTypeName, "*" + kTypeName behind a
//    pointer.
//  * anything else: specialise base::Formatter<T> with
//    `static void Format(std::string& out, const T& v, const FmtSpec& spec)` and
//    `static std::string TypeName()`; a type whose %T depends on the value held
//    (base::Dynamic) adds `static std::string TypeNameOf(const T& v)`.
// The older record form, a member template
// `template <class F> void VisitFields(F&& f) const { f("ID", ID); ... }` beside
// kTypeName, still prints the same way.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/dynamic.h"
#include "base/error.h"
#include "base/record.h"
#include "base/text_codec.h"

namespace base {

struct FmtSpec {
  char verb = 'v';
  bool plus = false;   // '+'
  bool sharp = false;  // '#'
  bool space = false;  // ' '
  bool minus = false;  // '-'
  bool zero = false;   // '0'
  bool plus_v = false; // %+v: field names in records (the '+' is not a sign then)
  int width = -1;
  int prec = -1;
};

template <class T, class = void>
struct Formatter;  // primary: undefined

// Appends a Go-quoted text ("a\"b\n", invalid UTF-8 as \x..).
void AppendQuoted(std::string& out, std::string_view s);
// Renders a span of time like Go: 2m0s, 1.5s, 125ms, 0s.
std::string FormatDuration(std::chrono::nanoseconds d);

namespace fmt_detail {
void FormatString(std::string& out, std::string_view s, const FmtSpec& spec);
void FormatInt(std::string& out, long long v, bool is_signed, unsigned long long uv, const FmtSpec& spec);
void FormatFloat(std::string& out, double v, const FmtSpec& spec);
void FormatBool(std::string& out, bool v, const FmtSpec& spec);
void BadVerb(std::string& out, const FmtSpec& spec, const std::string& type, const std::string& value);
void Pad(std::string& out, std::size_t start, const FmtSpec& spec);

template <class T>
concept HasTypeNameOf = requires(const T& v) {
  { Formatter<T>::TypeNameOf(v) } -> std::convertible_to<std::string>;
};

// Go's %v text and %T name of dynamic content: maps as map[k:v ...] with sorted
// keys, lists as [a b], texts bare, null as <nil>; the names are string, int64,
// float64, bool, []interface {}, map[string]interface {} and <nil>.
void FormatDynamic(std::string& out, const Dynamic& v);
std::string DynamicTypeName(const Dynamic& v);
}  // namespace fmt_detail

// Type-erased argument of Sprintf.
class FmtArg {
 public:
  template <class T>
  FmtArg(const T& v)  // NOLINT: implicit on purpose
      : p_(&v),
        fmt_([](std::string& out, const void* p, const FmtSpec& s) {
          Formatter<std::remove_cvref_t<T>>::Format(out, *static_cast<const T*>(p), s);
        }),
        type_([](const void* p) {
          using U = std::remove_cvref_t<T>;
          if constexpr (fmt_detail::HasTypeNameOf<U>) {
            return Formatter<U>::TypeNameOf(*static_cast<const T*>(p));
          } else {
            return Formatter<U>::TypeName();
          }
        }) {}
  FmtArg(const char* s) : FmtArg(std::string_view(s ? s : "")) {}  // NOLINT
  FmtArg(const std::string_view& s)  // NOLINT
      : p_(&s),
        fmt_([](std::string& out, const void* p, const FmtSpec& sp) {
          fmt_detail::FormatString(out, *static_cast<const std::string_view*>(p), sp);
        }),
        type_([](const void*) { return std::string("string"); }) {
    // Keep a private copy of the view so a temporary view stays valid.
    sv_ = s;
    p_ = &sv_;
  }
  FmtArg(const FmtArg& o) : p_(o.p_), fmt_(o.fmt_), type_(o.type_), sv_(o.sv_) {
    if (o.p_ == &o.sv_) p_ = &sv_;
  }

  void Format(std::string& out, const FmtSpec& spec) const { fmt_(out, p_, spec); }
  std::string TypeName() const { return type_(p_); }

 private:
  const void* p_;
  void (*fmt_)(std::string&, const void*, const FmtSpec&);
  std::string (*type_)(const void*);
  std::string_view sv_;
};

std::string VSprintf(std::string_view format, std::span<const FmtArg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return VSprintf(format, {});
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    return VSprintf(format, list);
  }
}

// Go's fmt.Sprint for one value: the %v form.
template <class T>
std::string ToString(const T& v) {
  return Sprintf("%v", v);
}

// Builds an Error whose message is the formatted text; when one of the arguments is
// an Error, the first such becomes the cause (Go's %w without the extra verb).
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  Error err(Sprintf(format, args...));
  [[maybe_unused]] Error cause;
  [[maybe_unused]] auto pick = [&](const auto& a) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(a)>, Error>) {
      if (!cause && a) cause = a;
    }
  };
  (pick(args), ...);
  return cause ? err.WithCause(cause) : err;
}

// Errorf that also sets the kind of the new error.
template <class... A>
Error KindErrorf(std::string kind, std::string_view format, const A&... args) {
  return Errorf(format, args...).WithKind(std::move(kind));
}

// ---- Formatters of the built-in kinds -------------------------------------

template <>
struct Formatter<std::string> {
  static void Format(std::string& out, const std::string& v, const FmtSpec& s) {
    fmt_detail::FormatString(out, v, s);
  }
  static std::string TypeName() { return "string"; }
};

template <>
struct Formatter<bool> {
  static void Format(std::string& out, bool v, const FmtSpec& s) { fmt_detail::FormatBool(out, v, s); }
  static std::string TypeName() { return "bool"; }
};

template <class T>
struct Formatter<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                     !std::is_same_v<T, char>>> {
  static void Format(std::string& out, T v, const FmtSpec& s) {
    fmt_detail::FormatInt(out, static_cast<long long>(v), std::is_signed_v<T>,
                          static_cast<unsigned long long>(v), s);
  }
  static std::string TypeName() {
    if constexpr (std::is_same_v<T, unsigned char>) return "uint8";
    std::string base = std::is_signed_v<T> ? "int" : "uint";
    if constexpr (sizeof(T) == 8) return base + "64";
    if constexpr (sizeof(T) == 4) return base == "int" ? "int" : "uint32";
    return base + std::to_string(sizeof(T) * 8);
  }
};

template <>
struct Formatter<char> {
  static void Format(std::string& out, char v, const FmtSpec& s) {
    fmt_detail::FormatString(out, std::string_view(&v, 1), s);
  }
  static std::string TypeName() { return "byte"; }
};

template <class T>
struct Formatter<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static void Format(std::string& out, T v, const FmtSpec& s) {
    fmt_detail::FormatFloat(out, static_cast<double>(v), s);
  }
  static std::string TypeName() { return sizeof(T) == 4 ? "float32" : "float64"; }
};

template <>
struct Formatter<Error> {
  static void Format(std::string& out, const Error& e, const FmtSpec& s) {
    FmtSpec t = s;
    if (t.verb == 'v') t.verb = 's';
    fmt_detail::FormatString(out, e.message(), t);
  }
  static std::string TypeName() { return "*errors.errorString"; }
};

template <class Rep, class Period>
struct Formatter<std::chrono::duration<Rep, Period>> {
  static void Format(std::string& out, const std::chrono::duration<Rep, Period>& d, const FmtSpec& s) {
    if (s.verb == 'd') {
      fmt_detail::FormatInt(out, std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(), true, 0, s);
      return;
    }
    FmtSpec t = s;
    t.verb = 's';
    fmt_detail::FormatString(out, FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d)), t);
  }
  static std::string TypeName() { return "time.Duration"; }
};

// Records described by base/record.h: fields in declaration order; an embedded
// record is one field value, as Go prints it.
template <base::Record T>
struct Formatter<T> {
  static void Format(std::string& out, const T& v, const FmtSpec& s) {
    if (s.verb != 'v' && s.verb != 's') {
      fmt_detail::BadVerb(out, s, TypeName(), "");
      return;
    }
    out += '{';
    bool first = true;
    VisitRecord(v, [&](const auto& desc, const auto& field) {
      if (!first) out += ' ';
      first = false;
      if (s.plus_v) {
        out += desc.name;
        out += ':';
      }
      FmtSpec inner;
      inner.verb = 'v';
      inner.plus_v = s.plus_v;
      using M = std::remove_cvref_t<decltype(field)>;
      if constexpr (requires { Formatter<M>::TypeName(); }) {
        Formatter<M>::Format(out, field, inner);
      } else {
        out += "{...}";  // a member type with no text form of its own
      }
    });
    out += '}';
  }
  static std::string TypeName() { return std::string(T::kTypeName); }
};

// Enumerations print their text form when they have one (base/text_codec.h), else
// their number; %T names the underlying integer unless the enum has a Formatter.
template <class T>
struct Formatter<T, std::enable_if_t<std::is_enum_v<T>>> {
  static void Format(std::string& out, T v, const FmtSpec& s) {
    if constexpr (TextMarshaler<T>) {
      FmtSpec t = s;
      if (t.verb == 'v') t.verb = 's';
      fmt_detail::FormatString(out, MarshalText(v), t);
    } else {
      using U = std::underlying_type_t<T>;
      Formatter<U>::Format(out, static_cast<U>(v), s);
    }
  }
  static std::string TypeName() { return Formatter<std::underlying_type_t<T>>::TypeName(); }
};

template <>
struct Formatter<Dynamic> {
  static void Format(std::string& out, const Dynamic& v, const FmtSpec& s) {
    if (v.is_string()) return fmt_detail::FormatString(out, v.get_ref<const std::string&>(), s);
    if (v.is_boolean()) return fmt_detail::FormatBool(out, v.get<bool>(), s);
    if (v.is_number_float()) return fmt_detail::FormatFloat(out, v.get<double>(), s);
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      return fmt_detail::FormatInt(out, static_cast<long long>(u), false, u, s);
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      return fmt_detail::FormatInt(out, i, true, static_cast<unsigned long long>(i), s);
    }
    std::size_t start = out.size();
    fmt_detail::FormatDynamic(out, v);
    fmt_detail::Pad(out, start, s);
  }
  // A dynamic value stands for Go's interface {}: %T names what it holds.
  static std::string TypeName() { return "interface {}"; }
  static std::string TypeNameOf(const Dynamic& v) { return fmt_detail::DynamicTypeName(v); }
};

template <class T>
struct PointerFormatter {
  static void Format(std::string& out, const T* p, const FmtSpec& s) {
    if (p == nullptr) {
      out += "<nil>";
      return;
    }
    if constexpr (base::Record<T>) {
      out += '&';
    }
    Formatter<T>::Format(out, *p, s);
  }
  static std::string TypeName() { return "*" + Formatter<T>::TypeName(); }
};

template <class T>
struct Formatter<T*, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char>>> {
  static void Format(std::string& out, const T* p, const FmtSpec& s) {
    PointerFormatter<std::remove_cv_t<T>>::Format(out, p, s);
  }
  static std::string TypeName() { return PointerFormatter<std::remove_cv_t<T>>::TypeName(); }
};

template <class T>
struct Formatter<std::shared_ptr<T>> {
  static void Format(std::string& out, const std::shared_ptr<T>& p, const FmtSpec& s) {
    PointerFormatter<std::remove_cv_t<T>>::Format(out, p.get(), s);
  }
  static std::string TypeName() { return PointerFormatter<std::remove_cv_t<T>>::TypeName(); }
};

template <class T>
struct Formatter<std::unique_ptr<T>> {
  static void Format(std::string& out, const std::unique_ptr<T>& p, const FmtSpec& s) {
    PointerFormatter<std::remove_cv_t<T>>::Format(out, p.get(), s);
  }
  static std::string TypeName() { return PointerFormatter<std::remove_cv_t<T>>::TypeName(); }
};

// An optional value stands for a Go pointer to a scalar: <nil> or the value.
template <class T>
struct Formatter<std::optional<T>> {
  static void Format(std::string& out, const std::optional<T>& v, const FmtSpec& s) {
    if (!v) {
      out += "<nil>";
      return;
    }
    Formatter<T>::Format(out, *v, s);
  }
  static std::string TypeName() { return "*" + Formatter<T>::TypeName(); }
};

template <class T>
struct Formatter<std::vector<T>> {
  static void Format(std::string& out, const std::vector<T>& v, const FmtSpec& s) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      if (s.verb == 'x' || s.verb == 'X' || s.verb == 's' || s.verb == 'q') {
        fmt_detail::FormatString(
            out, std::string_view(reinterpret_cast<const char*>(v.data()), v.size()), s);
        return;
      }
    }
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ' ';
      Formatter<T>::Format(out, v[i], s);
    }
    out += ']';
  }
  static std::string TypeName() { return "[]" + Formatter<T>::TypeName(); }
};

template <class T, std::size_t N>
struct Formatter<std::array<T, N>> {
  static void Format(std::string& out, const std::array<T, N>& v, const FmtSpec& s) {
    out += '[';
    for (std::size_t i = 0; i < N; ++i) {
      if (i) out += ' ';
      Formatter<T>::Format(out, v[i], s);
    }
    out += ']';
  }
  static std::string TypeName() { return "[" + std::to_string(N) + "]" + Formatter<T>::TypeName(); }
};

template <class K, class V, class C>
struct Formatter<std::map<K, V, C>> {
  static void Format(std::string& out, const std::map<K, V, C>& m, const FmtSpec& s) {
    out += "map[";
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out += ' ';
      first = false;
      Formatter<K>::Format(out, k, s);
      out += ':';
      Formatter<V>::Format(out, v, s);
    }
    out += ']';
  }
  static std::string TypeName() {
    return "map[" + Formatter<K>::TypeName() + "]" + Formatter<V>::TypeName();
  }
};

// Name of T as %T prints it.
template <class T>
std::string TypeName() {
  return Formatter<std::remove_cvref_t<T>>::TypeName();
}

}  // namespace base
