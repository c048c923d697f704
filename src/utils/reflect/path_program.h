// The compiled form of an object path walk (internal to utils/reflect.cpp).
//
// The first time a chain of steps is walked from a root of a given type, the
// steps that need no decision at run time beyond "is this pointer null" and "is
// this index in range" are turned into a short program of plain operations: a
// byte offset for a run of own public fields, a load for a pointer, a bounds
// checked element for a list or array index, and a read of the final value by its
// kind and width. The program is kept on the step the walk started from, per root
// type, and serves every later walk from a root of that type.
//
// The program covers the longest prefix of the chain it can carry; maps, dynamic
// values, promoted, non-public or unknown fields and any step that would fail end
// the prefix there, and the general walk takes the rest. Where fields sit is read
// off the object compiled on, so a null pointer or a short list in it ends the
// prefix too, and a few later walks compile again for a longer program. Whenever
// a run meets a null pointer or an index out of range, it gives up and the general
// walk starts from the beginning, so every value, empty flag and error is the
// general walk's.
#pragma once

#include <string_view>

#include "utils/reflect/object_path.h"
#include "utils/reflect/reflect.h"
#include "utils/reflect/reflect_value.h"

namespace utils::reflect_detail {

// Pointers and dynamic values followed before giving up: no C++ type nests deeper
// than this by accident, and a chain that does is refused instead of walked forever.
inline constexpr int kMaxFollow = 64;

// The record's own field that `name` resolves to (with the general rules: exact
// name, then the name with its first letter in upper case); null when the name is
// invalid, unknown or resolves to a promoted field. Defined in reflect.cpp.
const FieldInfo* OwnField(const TypeInfo* record, std::string_view name);

}  // namespace utils::reflect_detail
