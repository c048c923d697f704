/*
 * Turns a YAML (or JSON) configuration into seeds for one variant. Users go to Users. Plexa-T keys
 * become JSON records, typed by each kind's field list, and are added to the TStore. Plexa-V keys
 * become XML fragments stored in VData. LoadConfig walks the top-level keys in file order and
 * stops at the first error, so seeds added before it stay. yaml-cpp exceptions are caught and
 * returned as errors naming the file.
 */
#include "plexa-sim/config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "base/format.h"
#include "simkit/text.h"

namespace plexasim {
namespace {

// A plain scalar as JSON: null, a truth value, a whole number, a number, else text.
// A quoted scalar is always text.
Json Scalar(const YAML::Node& n) {
  const std::string& text = n.Scalar();
  // A tag of "!" marks a non-plain (quoted) scalar, so a quoted "true" or "42" stays text.
  if (n.Tag() == "!") return text;
  if (text == "~" || text == "null") return nullptr;
  if (text == "true") return true;
  if (text == "false") return false;
  long long i;
  // Integers are tried before doubles: 42 stays a whole number, 1.5 fails the integer decode and
  // becomes a double, and "abc" fails both and is returned as text.
  if (YAML::convert<long long>::decode(n, i)) return i;
  double d;
  if (YAML::convert<double>::decode(n, d)) return d;
  return text;
}

Json ToJson(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Scalar: return Scalar(n);
    case YAML::NodeType::Sequence: {
      Json out = Json::array();
      for (const auto& e : n) out.push_back(ToJson(e));
      return out;
    }
    case YAML::NodeType::Map: {
      Json out = Json::object();
      for (const auto& kv : n) out[kv.first.as<std::string>()] = ToJson(kv.second);
      return out;
    }
    default: return nullptr;
  }
}

// Texts stay texts (a display name "123" or a port "443" is not a number).
Json Text(const YAML::Node& n) { return n.IsScalar() ? Json(n.Scalar()) : ToJson(n); }

Json TextList(const YAML::Node& n) {
  if (!n.IsSequence()) return ToJson(n);
  Json out = Json::array();
  for (const auto& e : n) out.push_back(Text(e));
  return out;
}

Json Record(const KindSpec& kind, const YAML::Node& n) {
  if (!n.IsMap()) return ToJson(n);
  Json out = Json::object();
  for (const auto& kv : n) {
    const std::string name = kv.first.as<std::string>();
    const YAML::Node& v = kv.second;
    // kInt is only a placeholder: when no field matches, known stays false and the value goes
    // through ToJson whatever the type.
    FieldType type = FieldType::kInt;  // unknown fields: as YAML reads them
    bool known = false;
    for (const auto& f : kind.own) {
      if (name == f.name) type = f.type, known = true;
    }
    // These three common fields are text in every kind and override any type from the kind's own
    // list.
    if (name == "id" || name == "display_name" || name == "description") type = FieldType::kText, known = true;
    if (name == "tags" && v.IsSequence()) {
      Json tags = Json::array();
      for (const auto& t : v) {
        Json tag = ToJson(t);
        if (t.IsMap()) {
          for (const char* k : {"scope", "tag"}) {
            // Scope and tag values are forced to text, so a tag written as 123 is not a number;
            // other keys of a tag keep ToJson's typing.
            if (t[k] && t[k].IsScalar()) tag[k] = t[k].Scalar();
          }
        }
        tags.push_back(tag);
      }
      out[name] = tags;
    } else if (known && type == FieldType::kText && !v.IsNull()) {
      // A null text field is not sent here; it falls through to ToJson and stays null instead of
      // becoming text.
      out[name] = Text(v);
    } else if (known && type == FieldType::kTextList) {
      // A list field whose value is not a sequence is kept as ToJson reads it.
      out[name] = TextList(v);
    } else {
      out[name] = ToJson(v);
    }
  }
  return out;
}

bool XmlName(const std::string& name) {
  // The first character must be a letter or underscore, and the rest letters, digits, _, - or .;
  // "vdnScope" passes, while "1a" and "a b" fail.
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.';
  });
}

// A map becomes an element with children in the given order, a list a repeated
// element, a scalar the element's text.
base::Error AppendXml(std::string& out, const std::string& name, const YAML::Node& n) {
  if (!XmlName(name)) return base::Errorf("%q is not an XML element name", name);
  // A list repeats the element under the same name with no wrapper: tags: [a, b] gives
  // <tags>a</tags><tags>b</tags>.
  if (n.IsSequence()) {
    for (const auto& e : n) {
      if (auto err = AppendXml(out, name, e)) return err;
    }
    return {};
  }
  out += "<" + name + ">";
  if (n.IsMap()) {
    for (const auto& kv : n) {
      if (auto err = AppendXml(out, kv.first.as<std::string>(), kv.second)) return err;
    }
  } else if (n.IsScalar()) {
    out += tools::XmlEscape(n.Scalar());
  }
  // A null value matches neither branch above and yields an empty element such as <x></x>.
  out += "</" + name + ">";
  return {};
}

const std::set<std::string> kTKeys = {"node", "transportZones", "logicalRouters", "dhcpProfiles", "mdProxies"};
const std::set<std::string> kVKeys = {"dravonConfig", "vdnScopes", "vdnSwitches"};

base::Error LoadT(const std::string& key, const YAML::Node& value, Seeds& seeds) {
  if (key == "node") {
    if (!value.IsMap()) return base::Errorf("node is not a map");
    for (const auto& kv : value) {
      const std::string name = kv.first.as<std::string>();
      // system_time keeps YAML typing; every other node property is kept as text, so a version
      // written 3.2 stays "3.2".
      seeds.node[name] = name == "system_time" ? ToJson(kv.second) : Text(kv.second);
    }
    return {};
  }
  // Every kind whose config_key equals this key gets each record, and the first AddSeed error
  // aborts the load.
  for (const KindSpec& kind : Kinds()) {
    if (key != kind.config_key) continue;
    if (!value.IsSequence()) return base::Errorf("%s is not a list", key);
    for (const auto& r : value) {
      if (auto err = seeds.tstore.AddSeed(kind, Record(kind, r))) return err;
    }
  }
  return {};
}

base::Error LoadV(const std::string& key, const YAML::Node& value, Seeds& seeds) {
  if (key == "dravonConfig") {
    if (!value.IsMap()) return base::Errorf("dravonConfig is not a map");
    std::string xml;
    if (auto err = AppendXml(xml, "dravonConfigInfo", value)) return base::Errorf("dravonConfig: %s", err.message());
    seeds.vdata.SetDravon(std::move(xml));
    return {};
  }
  if (!value.IsSequence()) return base::Errorf("%s is not a list", key);
  const bool scopes = key == "vdnScopes";
  for (const auto& r : value) {
    if (!r.IsMap()) return base::Errorf("an element of %s is not a map", key);
    std::string xml;
    if (auto err = AppendXml(xml, scopes ? "vdnScope" : "hdsContext", r)) return base::Errorf("%s: %s", key, err.message());
    // Each list element becomes one fragment: vdnScope for vdnScopes, hdsContext for the other
    // list key.
    scopes ? seeds.vdata.AddScope(std::move(xml)) : seeds.vdata.AddSwitch(std::move(xml));
  }
  return {};
}

}  // namespace

Json DefaultNode() {
  return Json{{"node_version", "3.2.1.0.0.123"},
              {"product_version", "3.2.1.0.0.123"},
              {"kernel_version", "5.10.0"},
              {"hostname", "plexa-sim"},
              {"fully_qualified_domain_name", "plexa-sim.local"},
              {"node_uuid", "00000000-5eed-4000-8000-000000000000"},
              {"timezone", "UTC"}};
}

base::Error LoadConfig(const std::string& path, Variant variant, Seeds& seeds) {
  try {
    YAML::Node root = YAML::LoadFile(path);
    // An empty file gives a null root and loads nothing.
    if (root.IsNull()) return {};
    if (!root.IsMap()) return base::Errorf("config %s: not a map", path);
    const auto& own = variant == Variant::kT ? kTKeys : kVKeys;
    const auto& other = variant == Variant::kT ? kVKeys : kTKeys;
    for (const auto& kv : root) {
      const std::string key = kv.first.as<std::string>();
      if (key == "users") {
        for (const auto& u : kv.second) {
          // A missing password defaults to empty text, but a missing or empty name is refused.
          const std::string name = u["name"].as<std::string>(""), password = u["password"].as<std::string>("");
          if (name.empty()) return base::Errorf("config %s: a user without a name", path);
          seeds.users.Add(name, password);
        }
      } else if (own.count(key)) {
        auto err = variant == Variant::kT ? LoadT(key, kv.second, seeds) : LoadV(key, kv.second, seeds);
        if (err) return base::Errorf("config %s: %s", path, err.message());
      } else if (other.count(key)) {
        // The hint names the --variant value that would accept this key.
        return base::Errorf("config %s: %s belongs to the other variant (--variant %s)", path, key,
                            std::string(variant == Variant::kT ? "v" : "t"));
      } else {
        return base::Errorf("config %s: unknown key %q", path, key);
      }
    }
  } catch (const std::exception& e) {
    return base::Errorf("config %s: %s", path, std::string(e.what()));
  }
  return {};
}

}  // namespace plexasim
