// Merging of dynamic maps (status return values) and of text maps (labels).
// A base::Dynamic map always has text keys, so every Dynamic object counts as a
// "map from text to any value" here.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/dynamic.h"

namespace utils {

// The value itself when it is a map (same object, not a copy), else nullptr.
const base::Dynamic* ConvertMapStringInterface(const base::Dynamic& value);
base::Dynamic* ConvertMapStringInterface(base::Dynamic& value);

// Deep equality that also compares kinds: 1 and 1.0 differ, as do 1 and "1";
// signed and unsigned whole numbers of the same value are equal.
bool DeepEqual(const base::Dynamic& a, const base::Dynamic& b);

// Appends value to list unless an element is DeepEqual to it; returns whether it
// was absent (and so appended). A list that is not a list is left alone.
bool InsertElem(base::Dynamic& list, const base::Dynamic& value);

// Merges source into destination in place and returns whether destination
// changed. A null destination becomes an empty map first; a destination (or
// source) that is not a map is left alone. Per source key:
//  - a key missing from destination is copied over;
//  - map into map merges recursively;
//  - into a list, each element of a source list (or a single source value) is
//    appended when no element is DeepEqual to it;
//  - any other destination value wins.
bool MergeMap(const base::Dynamic& source, base::Dynamic& destination);

using StringMap = std::map<std::string, std::string>;
// A new map with first's pairs, then second's (second wins on equal keys); none
// only when both are none.
std::optional<StringMap> MergeStringMap(const std::optional<StringMap>& first,
                                        const std::optional<StringMap>& second);

}  // namespace utils
