/*
 * Turns manifest text into a flat list of JSON objects. ParseManifests sends text whose first
 * non-blank character is `{` or `[` to the JSON parser, and all other text through yaml-cpp one
 * document at a time. ToJson converts each YAML node tree recursively, using Scalar to decide the
 * JSON type of each plain scalar. Add then unpacks List kinds and rejects objects that lack
 * apiVersion or kind. Parser exceptions are caught here and come back as error values, so callers
 * only ever see a Result.
 */
#include "fake-kube-apiserver/manifests.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <charconv>
#include <set>

namespace fakekube {

using json = nlohmann::json;

namespace {

// The order of the tests matters: null, then booleans, then a decimal integer, a hex integer and a
// floating point number; anything left stays text. Examples: "0x1F" gives 31; "1e3" fails as an
// integer (from_chars stops after "1") but gives 1000.0 as a double; "1.2.3" passes the character
// filter, but the double parse stops after "1.2", so it stays the text "1.2.3".
json Scalar(const YAML::Node& node) {
  const std::string& s = node.Scalar();
  // Quoted scalars ("!" tag) and explicitly tagged strings keep their text.
  if (node.Tag() != "?") return s;
  static const std::set<std::string> kTrue = {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON", "y", "Y"};
  static const std::set<std::string> kFalse = {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF", "n", "N"};
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (kTrue.count(s)) return true;
  if (kFalse.count(s)) return false;
  long long i;
  // from_chars does not accept a leading '+', so it is skipped for the integer parse: "+5" gives
  // 5.
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  auto [p, ec] = std::from_chars(begin, s.data() + s.size(), i);
  if (ec == std::errc() && p == s.data() + s.size()) return i;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    auto [q, ec2] = std::from_chars(s.data() + 2, s.data() + s.size(), i, 16);
    if (ec2 == std::errc() && q == s.data() + s.size()) return i;
  }
  // Requiring a final digit or '.' keeps texts such as "-" or "1e" out of the double parse.
  bool numeric = std::isdigit(static_cast<unsigned char>(s.back())) || s.back() == '.';
  if (numeric && s.find_first_not_of("+-0123456789.eE") == std::string::npos) {
    double d;
    auto [q, ec3] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec3 == std::errc() && q == s.data() + s.size()) return d;
  }
  return s;
}

// Null and undefined nodes become JSON null. Map keys must be scalars and are always used as text.
// A key that appears twice keeps the value assigned last.
base::Result<json> ToJson(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return json(nullptr);
    case YAML::NodeType::Scalar:
      return Scalar(node);
    case YAML::NodeType::Sequence: {
      json out = json::array();
      for (const YAML::Node& e : node) {
        auto v = ToJson(e);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return out;
    }
    case YAML::NodeType::Map: {
      json out = json::object();
      for (const auto& kv : node) {
        if (!kv.first.IsScalar()) return base::Error("yaml: only text keys are supported in maps");
        auto v = ToJson(kv.second);
        if (!v) return v;
        out[kv.first.Scalar()] = std::move(*v);
      }
      return out;
    }
  }
  // Reached only for a node type outside the cases above.
  return json(nullptr);
}

// Null documents, such as the empty ones yaml-cpp yields around a bare "---", add nothing. The
// kind "List", or any longer kind ending in "List" that has items, is unpacked recursively, so
// nested lists flatten in order. "List" alone is unpacked even without items and then adds
// nothing. The error quotes at most 200 characters of the object.
base::Error Add(const json& doc, std::vector<json>& out) {
  if (doc.is_null()) return {};
  if (!doc.is_object()) return base::Error("a manifest document must be an object, got " + std::string(doc.type_name()));
  std::string kind = doc.value("kind", "");
  if (kind == "List" || (kind.size() > 4 && kind.ends_with("List") && doc.contains("items"))) {
    for (const json& item : doc.value("items", json::array()))
      if (auto err = Add(item, out)) return err;
    return {};
  }
  if (kind.empty() || doc.value("apiVersion", "").empty())
    return base::Error("a manifest object needs apiVersion and kind: " + doc.dump().substr(0, 200));
  out.push_back(doc);
  return {};
}

}  // namespace

// Converts a single document only: there is no List unpacking and no apiVersion or kind check, and
// a YAML exception becomes an "invalid YAML" error.
base::Result<json> ParseYamlDocument(const std::string& text) {
  try {
    return ToJson(YAML::Load(text));
  } catch (const YAML::Exception& e) {
    return base::Error(std::string("invalid YAML: ") + e.what());
  }
}

base::Result<std::vector<json>> ParseManifests(const std::string& text) {
  std::vector<json> out;
  size_t first = text.find_first_not_of(" \t\r\n");
  // JSON is detected by its first character; a top-level array is treated like a List, and each
  // element goes through Add.
  if (first != std::string::npos && (text[first] == '{' || text[first] == '[')) {
    try {
      json doc = json::parse(text);
      if (doc.is_array()) {
        for (const json& item : doc)
          if (auto err = Add(item, out)) return err;
      } else if (auto err = Add(doc, out)) {
        return err;
      }
      return out;
    } catch (const json::exception& e) {
      return base::Error(std::string("invalid JSON manifest: ") + e.what());
    }
  }
  try {
    // LoadAll yields one node per "---" separated document, so objects come out in document order.
    for (const YAML::Node& node : YAML::LoadAll(text)) {
      auto doc = ToJson(node);
      if (!doc) return doc.error();
      if (auto err = Add(*doc, out)) return err;
    }
  } catch (const YAML::Exception& e) {
    return base::Error(std::string("invalid YAML manifest: ") + e.what());
  }
  return out;
}

}  // namespace fakekube
