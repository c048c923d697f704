// Text hooks shared by the codecs (JSON, YAML): a type that has a text form is
// written as a string and read back from one. Two ways to take part:
//
//  * members, as a class would write them:
//      std::string MarshalText() const;
//      base::Error UnmarshalText(std::string_view text);
//  * a specialisation, for enums and types one cannot change:
//      template <> struct base::TextCodec<Color> {
//        static std::string Marshal(const Color& c);
//        static base::Error Unmarshal(std::string_view text, Color& c);
//      };
//
// A type whose JSON form is not a string offers instead
//      base::Dynamic ToJSON() const;
//      base::Error FromJSON(const base::Dynamic& value);
#pragma once

#include <string>
#include <string_view>

#include "base/dynamic.h"
#include "base/error.h"

namespace base {

template <class T>
struct TextCodec;  // primary: undefined

template <class T>
concept HasTextCodec = requires(const T& c, T& m, std::string_view s) {
  { TextCodec<T>::Marshal(c) } -> std::convertible_to<std::string>;
  { TextCodec<T>::Unmarshal(s, m) } -> std::same_as<Error>;
};

template <class T>
concept HasTextMembers = requires(const T& c, T& m, std::string_view s) {
  { c.MarshalText() } -> std::convertible_to<std::string>;
  { m.UnmarshalText(s) } -> std::same_as<Error>;
};

template <class T>
concept TextMarshaler = HasTextCodec<T> || HasTextMembers<T>;

template <class T>
concept JSONMarshaler = requires(const T& c, T& m, const Dynamic& d) {
  { c.ToJSON() } -> std::convertible_to<Dynamic>;
  { m.FromJSON(d) } -> std::same_as<Error>;
};

template <TextMarshaler T>
std::string MarshalText(const T& v) {
  if constexpr (HasTextCodec<T>) {
    return TextCodec<T>::Marshal(v);
  } else {
    return v.MarshalText();
  }
}

template <TextMarshaler T>
Error UnmarshalText(std::string_view text, T& v) {
  if constexpr (HasTextCodec<T>) {
    return TextCodec<T>::Unmarshal(text, v);
  } else {
    return v.UnmarshalText(text);
  }
}

}  // namespace base
