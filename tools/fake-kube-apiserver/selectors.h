// Label and field selectors as list, watch and deletecollection requests carry them.
//
// Label selectors: comma-separated requirements "k=v", "k==v", "k!=v",
// "k in (a,b)", "k notin (a,b)", "k" (exists), "!k" (does not exist), "k>3", "k<3".
// "k!=v" and "k notin (...)" also match objects without the label, as in the real API.
// Field selectors: comma-separated "field=value", "field==value", "field!=value",
// with "\," "\=" "\\" escapes in values.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fakekube {

// A label value: empty, or at most 63 of [A-Za-z0-9-_.] starting and ending alphanumeric.
bool ValidLabelValue(std::string_view v);
// A label or annotation key: an optional DNS prefix and "/", then a non-empty value-shaped name.
bool ValidLabelKey(std::string_view k);

class LabelSelector {
 public:
  // An empty text selects everything. A malformed text gives an error whose message
  // starts with "unable to parse requirement".
  static base::Result<LabelSelector> Parse(std::string_view text);
  // `labels` is metadata.labels (an object, or null when the object has none).
  bool Matches(const nlohmann::json& labels) const;

 private:
  enum class Op { kExists, kNotExists, kEquals, kNotEquals, kIn, kNotIn, kGreater, kLess };
  struct Requirement {
    std::string key;
    Op op;
    std::vector<std::string> values;
  };
  std::vector<Requirement> reqs_;
};

class FieldSelector {
 public:
  static base::Result<FieldSelector> Parse(std::string_view text);
  // The fields the selector names, so the caller can reject unsupported ones.
  std::vector<std::string> Fields() const;
  // `fields` maps every supported field of the object to its value.
  bool Matches(const std::map<std::string, std::string>& fields) const;

 private:
  struct Term {
    std::string field;
    bool equals;
    std::string value;
  };
  std::vector<Term> terms_;
};

}  // namespace fakekube
