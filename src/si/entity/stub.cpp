// Stubs: the short form of an entity in summaries and overviews, and its reading.
#include "si/entity/entity.h"

#include <cmath>
#include <set>

#include "base/format.h"
#include "si/entity/kinds.h"
#include "si/entity/summary.h"
#include "utils/strings.h"

namespace si::entity {

// ---- Stub ------------------------------------------------------------------

MoRef Stub::Reference() const {
  if (ent) return ent->Reference();
  if (ref) return *ref;
  if (MoRef.empty()) {
    ref = InvalidReference();
  } else {
    auto parsed = ParseMoRef(MoRef);
    ref = parsed ? *parsed : InvalidReference();
  }
  return *ref;
}

Json Stub::ToJSON() const {
  Json o = Json::object();
  o["name"] = Name;
  o["moref"] = MoRef;
  if (Parent) o["parent"] = Parent->ToJSON();
  if (ServiceInstance) o["serviceInstance"] = ServiceInstance->ToJSON();
  return o;
}

StubPtr NewStub(const EntityPtr& e, std::initializer_list<bool> with_ancestors) {
  auto s = std::make_shared<Stub>();
  if (!e) return s;
  s->Name = e->Name();
  s->MoRef = e->Reference().Value;
  s->ent = e;
  bool ancestors = with_ancestors.size() != 0 && *(with_ancestors.end() - 1);
  if (!ancestors) return s;
  if (auto si = e->GetServiceInstance()) s->ServiceInstance = si->GetStub();
  if (auto inv = e->GetInventory()) {
    StubPtr* tail = &s->Parent;
    for (const auto& r : inv->ParentsOf(*e)) {
      auto p = std::dynamic_pointer_cast<Object>(r);
      if (!p) break;
      auto ps = std::make_shared<Stub>();
      ps->Name = p->Name();
      ps->MoRef = p->Reference().Value;
      ps->ent = p;
      *tail = ps;
      tail = &ps->Parent;
    }
  }
  return s;
}

namespace {

constexpr int kMaxStubDepth = 256;

std::string KindOf(const nlohmann::json& j) { return j.type_name(); }

base::Result<StubPtr> StubFromMapDepth(const nlohmann::json& j, int depth) {
  if (depth > kMaxStubDepth) return base::Errorf("cannot decode %s: nested deeper than %d", "*entity.Stub", kMaxStubDepth);
  if (!j.is_object()) return base::Errorf("cannot decode %s from JSON %s", "*entity.Stub", KindOf(j));
  auto s = std::make_shared<Stub>();
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::json& v = it.value();
    if (key == "name") {
      if (!v.is_string()) return base::Errorf("cannot decode %s: key '%s' holds %s", "*entity.Stub", key, KindOf(v));
      s->Name = v.get<std::string>();
    } else if (key == "moref") {
      if (!v.is_string()) return base::Errorf("cannot decode %s: key '%s' holds %s", "*entity.Stub", key, KindOf(v));
      // A value whose type cannot be told keeps its text; its reference is then
      // the invalid reference, so lists of other managers stay readable.
      s->MoRef = v.get<std::string>();
      auto parsed = ParseMoRef(s->MoRef);
      if (parsed) {
        s->ref = *parsed;
        // The value replaces the text only when it reads back as the same
        // reference, type included; an odd text ("a:b:c", "X:;vm-1", "X:host-2",
        // whose value alone would read as a host) keeps its form, so that writing
        // the stub and reading it again gives the same stub.
        auto again = ParseMoRef(parsed->Value);
        if (again && *again == *parsed) s->MoRef = parsed->Value;
      } else {
        s->ref = InvalidReference();
      }
    } else if (key == "parent" || key == "serviceInstance") {
      if (!v.is_object()) return base::Errorf("cannot decode %s: key '%s' holds %s", "*entity.Stub", key, KindOf(v));
      auto sub = StubFromMapDepth(v, depth + 1);
      if (!sub) return sub.error();
      (key == "parent" ? s->Parent : s->ServiceInstance) = *sub;
    }
  }
  return s;
}

}  // namespace

base::Result<StubPtr> stubFromMap(const nlohmann::json& j) { return StubFromMapDepth(j, 0); }

base::Result<std::vector<StubPtr>> stubListFromMap(const nlohmann::json& j) {
  if (!j.is_array()) return base::Errorf("cannot decode %s from JSON %s", "[]*entity.Stub", KindOf(j));
  std::vector<StubPtr> out;
  for (const auto& x : j) {
    if (!x.is_object()) return base::Errorf("cannot decode %s from JSON %s", "*entity.Stub", KindOf(x));
    auto s = stubFromMap(x);
    if (!s) return s.error();
    out.push_back(*s);
  }
  return out;
}

}  // namespace si::entity
