// The property matcher and the find-else-create(-else-update) operations.
#include <algorithm>

#include "base/format.h"
#include "plexat/plexat.h"
#include "utils/maps.h"
#include "utils/strings.h"

namespace plexat {
namespace {

// Property name whose values are masked as <hidden> both in match reasons and in update deltas.
constexpr std::string_view kSecret = "Secret";

// Properties an update leaves alone: the manager sets them.
constexpr std::string_view kIgnoredOnUpdate[] = {"CreateTime", "CreateUser", "LastModifiedTime", "LastModifiedUser",
                                                  "Links",      "Schema",     "Self",             "SystemOwned"};

// Deep equality of two normalised values: same type and the same content,
// lists element by element in order.
bool DeepEqual(const utils::Value& a, const utils::Value& b) {
  // Differing types never compare equal, even when the numbers are the same, for example 5 held as
  // two different integer types. Two invalid values are equal.
  if (a.type() != b.type()) return false;
  if (!a.IsValid()) return true;
  switch (a.kind()) {
    case utils::Kind::kString: return a.Str() == b.Str();
    case utils::Kind::kBool: return a.Bool() == b.Bool();
    default: break;
  }
  // Integers are compared through the signed or unsigned accessor of their kind; everything else,
  // such as lists and structures, goes through base::Dynamic, and a value that cannot be converted
  // makes the pair unequal.
  if (utils::IsSignedKind(a.kind())) return a.Int() == b.Int();
  if (utils::IsUnsignedKind(a.kind())) return a.Uint() == b.Uint();
  base::Dynamic da, db;
  if (!utils::ToDynamic(a, da) || !utils::ToDynamic(b, db)) return false;
  return utils::DeepEqual(da, db);
}

std::string Shown(std::string_view property, const utils::Value& v) {
  // Only the Secret property is masked; the check is on the property name, not on the value.
  if (property == kSecret) return "<hidden>";
  return base::Sprintf("%+v", v);
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  // A separator is written only once the output is non-empty, so leading empty parts add none:
  // {"", "a"} joined with ", " gives "a".
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Looks at the tag values, not their scopes, and needs one of the two exact strings.
bool HasKestrumTag(const std::vector<ResourceTag>& tags) {
  return std::any_of(tags.begin(), tags.end(),
                     [](const ResourceTag& t) { return t.Tag == "KESTRUM-ID" || t.Tag == "KESTRUM-Deployment-ID"; });
}

// The last tagged set: [EdgeClusterId, Tags, DisplayName], without DisplayName for
// an object of a Kestrum deployment.
utils::PropertySet ClusterTagsSet(const std::vector<ResourceTag>& tags) {
  utils::PropertySet s{"EdgeClusterId", "Tags"};
  if (!HasKestrumTag(tags)) s.Append("DisplayName");
  return s;
}

// Match tries the sets in order and the first set whose every property matches decides. Without
// tags only Id is compared; with tags an object matches on Id plus Tags, or else on the
// cluster-and-tags set.
std::vector<utils::PropertySet> DHCPProfileSets(const DhcpProfile& d) {
  if (d.Tags.empty()) return {utils::PropertySet{"Id"}};
  return {utils::PropertySet{"Id", "Tags"}, ClusterTagsSet(d.Tags)};
}

// Without tags a metadata proxy matches on Id, or on DisplayName, EdgeClusterId and
// MetadataServerUrl together; with tags, Tags is added to both of those and the cluster-and-tags
// set is tried last.
std::vector<utils::PropertySet> MetadataProxySets(const MetadataProxy& d) {
  if (d.Tags.empty()) return {utils::PropertySet{"Id"}, utils::PropertySet{"DisplayName", "EdgeClusterId", "MetadataServerUrl"}};
  return {utils::PropertySet{"Id", "Tags"},
          utils::PropertySet{"DisplayName", "EdgeClusterId", "MetadataServerUrl", "Tags"}, ClusterTagsSet(d.Tags)};
}

}  // namespace

// Outside the named enumerators the text falls back to found.
std::string_view OutcomeText(Outcome o) {
  switch (o) {
    case Outcome::kFound: return "found";
    case Outcome::kCreated: return "created";
    case Outcome::kUpdated: return "updated";
    case Outcome::kUnchanged: return "unchanged";
    case Outcome::kNotUpdated: return "not updated";
  }
  return "found";
}

namespace {

// objectMatches; without `texts` the reasons are only counted, not written (the
// finder writes them only for its verbose log).
MatchResult Match(const utils::Value& object, const std::map<std::string, utils::Value>& reference,
                  const std::vector<utils::PropertySet>& sets, bool texts) {
  // Walks the sets in order and returns at the first one whose every property is set on the object
  // and deep-equal to the reference; empty sets are skipped and add nothing to compared.
  MatchResult out;
  // The type name is needed only for reason texts, so it is not computed when texts is false.
  const std::string type = texts ? utils::BareTypeName(object.TypeName()) : std::string();
  // Reasons are keyed by property, so a property failing in several sets is reported once with the
  // text of its first failure, and reasons come out sorted by property name.
  std::map<std::string, std::string> reasons;
  bool any_reason = false;
  int compared = 0;
  for (const auto& set : sets) {
    if (set.empty()) continue;
    bool all = true;
    for (const auto& prop : set.Names()) {
      ++compared;
      // What the object's structure map would hold for the property: its value
      // when neither empty nor zero (read through the compiled path of the type).
      utils::ValueResult have = utils::GetValue(object, std::string_view(prop));
      // A read error aborts the whole match with Err set, whatever sets remain untried.
      if (have.error) {
        out.Err = have.error;
        return out;
      }
      // A property the object leaves unset, or one the strict empty filter rejects, fails its set
      // without being compared.
      if (have.empty || !utils::FilterOmitEmptyStrict(prop, have.empty, have.value)) {
        all = false;
        any_reason = true;
        if (texts && !reasons.contains(prop)) reasons[prop] = base::Sprintf("[%s.%s] <unset-or-not-found>", type, prop);
        continue;
      }
      auto want = reference.find(prop);
      // A property absent from the reference fails as well and is shown as <nil> in its reason.
      if (want != reference.end() && DeepEqual(have.value, want->second)) continue;
      all = false;
      any_reason = true;
      if (texts && !reasons.contains(prop)) {
        const std::string ref = want != reference.end() ? Shown(prop, want->second) : std::string("<nil>");
        reasons[prop] = base::Sprintf("[%s.%s] %s != %s", type, prop, Shown(prop, have.value), ref);
      }
    }
    if (all) {
      out.Matched = true;
      return out;
    }
  }
  // Reached only when no set matched in full; the collected reasons are handed back in property
  // order.
  for (auto& [k, r] : reasons) out.Reasons.push_back(std::move(r));
  out.Matched = compared > 0 && !any_reason;
  return out;
}

}  // namespace

MatchResult objectMatches(const utils::Value& object, const std::map<std::string, utils::Value>& reference,
                          const std::vector<utils::PropertySet>& sets) {
  // The exported form always writes reason texts.
  return Match(object, reference, sets, true);
}

template <class T>
base::Result<std::vector<T>> Client::FindObject(const base::Context& ctx, const T& reference, const ListFunc<T>& list,
                                                const std::vector<utils::PropertySet>& given) {
  // Every property named in any set is collected, and the reference is turned into a map of just
  // those properties with the strict empty filter applied.
  const std::string type = base::TypeName<T>();
  Log().Debugf("attempting to locate matching %s objects", type);
  utils::PropertySet all;
  for (const auto& s : given) {
    for (const auto& n : s.Names()) all.Append(n);
  }
  auto rm = utils::StructToMapFunc(&reference, utils::FilterOmitEmptyStrict, all.Names());
  base::Error ref_err = rm.error;
  // A reference with nothing comparable is rejected before the list call, so no objects are
  // fetched for it.
  if (!ref_err && (!rm.map || rm.map->empty())) ref_err = base::Error("has no comparable fields");
  if (ref_err) return Errorf("cannot search for %s: reference object %s", type, ref_err);
  std::vector<utils::PropertySet> sets = given;
  // With no sets given, the reference map's own keys form one set, so an object matches only when
  // every such property is equal.
  if (sets.empty()) {
    utils::PropertySet every;
    for (const auto& [k, v] : *rm.map) every.Append(k);
    sets.push_back(std::move(every));
  }
  auto objects = list(ctx);
  if (!objects) return Errorf("error while searching for %s: %s", type, objects.error());
  std::vector<T> matches;
  for (auto& obj : *objects) {
    // Reason texts are built only when VerboseLogging is on; a match error aborts the search with
    // no partial result.
    MatchResult m = Match(utils::Value(&obj), *rm.map, sets, VerboseLogging);
    if (m.Err) return Errorf("error while searching for %s: %s", type, m.Err);
    if (m.Matched) {
      // Matching objects are moved out of the listed results.
      matches.push_back(std::move(obj));
    } else if (!m.Reasons.empty() && VerboseLogging) {
      Log().Debugf("object not flagged as match because of %d reason(s): %s", m.Reasons.size(),
                   Join(m.Reasons, ", "));
    }
  }
  return matches;
}

// FindObject is defined in this file, so these explicit instantiations are what other files link
// against for these two types.
template base::Result<std::vector<DhcpProfile>> Client::FindObject(const base::Context&, const DhcpProfile&,
                                                                   const ListFunc<DhcpProfile>&,
                                                                   const std::vector<utils::PropertySet>&);
template base::Result<std::vector<MetadataProxy>> Client::FindObject(const base::Context&, const MetadataProxy&,
                                                                     const ListFunc<MetadataProxy>&,
                                                                     const std::vector<utils::PropertySet>&);

base::Result<std::vector<DhcpProfile>> Client::FindDHCPProfile(const base::Context& ctx, const DhcpProfile& desired,
                                                               const std::vector<utils::PropertySet>& sets) {
  // The lambda lists the profiles afresh on each search; a failed search is logged through Error
  // before being returned.
  auto found = FindObject<DhcpProfile>(
      ctx, desired, [this](const base::Context& c) { return ListDHCPProfiles(c); }, sets);
  if (!found) return Error(found.error());
  return found;
}

base::Result<std::vector<MetadataProxy>> Client::FindMetadataProxy(const base::Context& ctx,
                                                                   const MetadataProxy& desired,
                                                                   const std::vector<utils::PropertySet>& sets) {
  auto found = FindObject<MetadataProxy>(
      ctx, desired, [this](const base::Context& c) { return ListMetadataProxies(c); }, sets);
  if (!found) return Error(found.error());
  return found;
}

// No match creates a profile, exactly one match is returned as found with no update, and several
// matches refuse to create anything.
base::Result<Ensured<DhcpProfile>> Client::EnsureDHCPProfile(const base::Context& ctx, const DhcpProfile& desired) {
  constexpr std::string_view kind = "DhcpProfile";
  auto found = FindDHCPProfile(ctx, desired, DHCPProfileSets(desired));
  // The description used in log and error texts comes from the desired object, not an existing
  // one.
  const std::string desc = base::Sprintf("(DisplayName='%s', EdgeClusterId='%s')", desired.DisplayName,
                                         desired.EdgeClusterId);
  if (!found) return Errorf("error while searching for existing %s objects: %s", kind, found.error());
  if (found->size() > 1) {
    return Errorf("found %d %s object(s) that potentially match desired state; refusing to create new object %s",
                  found->size(), kind, desc);
  }
  if (found->size() == 1) {
    Log().Infof("%s object already exists %s", kind, desc);
    return Ensured<DhcpProfile>{std::move(found->front()), Outcome::kFound};
  }
  Log().Infof("no existing %s objects found; creating a new one %s", kind, desc);
  // The create request sends desired as given; the object the API returns is what gets logged and
  // returned.
  auto created = API->CreateDhcpProfile(ctx, desired);
  if (!created) return Errorf("failed to create new %s: %s", kind, created.error());
  Log().Infof("successfully created new %s '%s' (id='%s')", kind, created->DisplayName, created->Id);
  return Ensured<DhcpProfile>{std::move(*created), Outcome::kCreated};
}

// The bool argument is ignored and the outcome dropped; only the object is returned.
base::Result<DhcpProfile> Client::CreateDHCPProfile(const base::Context& ctx, const DhcpProfile& desired, bool) {
  auto e = EnsureDHCPProfile(ctx, desired);
  if (!e) return e.error();
  return std::move(e->Object);
}

base::Result<Ensured<MetadataProxy>> Client::EnsureMetadataProxy(const base::Context& ctx, const MetadataProxy& desired,
                                                                 bool update) {
  constexpr std::string_view kind = "MetadataProxy";
  // Unlike DHCP profiles, a single match here can be updated in place toward the desired state.
  auto found = FindMetadataProxy(ctx, desired, MetadataProxySets(desired));
  if (!found) return Errorf("error while searching for existing %s objects: %s", kind, found.error());
  if (found->empty()) {
    Log().Infof("no existing %s objects found; creating a new one (DisplayName='%s', EdgeClusterId='%s', "
                "MetadataServerUrl='%s')",
                kind, desired.DisplayName, desired.EdgeClusterId, desired.MetadataServerUrl);
    auto created = API->CreateMetadataProxy(ctx, desired);
    if (!created) return Errorf("failed to create new %s: %s", kind, created.error());
    Log().Infof("successfully created new %s '%s' (id='%s')", kind, created->DisplayName, created->Id);
    return Ensured<MetadataProxy>{std::move(*created), Outcome::kCreated};
  }
  if (found->size() > 1) {
    return Errorf("found %d %s object(s) that potentially match desired state; refusing to create new object",
                  found->size(), kind);
  }
  // Log texts from here on describe the existing object.
  MetadataProxy& existing = found->front();
  const std::string desc = base::Sprintf("(DisplayName='%s', EdgeClusterId='%s', MetadataServerUrl='%s')",
                                         existing.DisplayName, existing.EdgeClusterId, existing.MetadataServerUrl);
  Log().Infof("%s object already exists %s", kind, desc);

  // The update body starts from desired, carries the existing object's Revision, and takes
  // existing values for whatever desired leaves empty.
  MetadataProxy merged = desired;
  merged.Revision = existing.Revision;
  // Existing properties pass the strict empty filter, and those listed in kIgnoredOnUpdate are
  // skipped in the loop below.
  auto em = utils::StructToMapFunc(&existing, utils::FilterOmitEmptyStrict);
  if (em.error) return Errorf("cannot merge existing %s object %s: %s", kind, desc, em.error);
  std::vector<std::string> deltas;
  if (em.map) {
    for (const auto& [prop, have] : *em.map) {
      if (std::find(std::begin(kIgnoredOnUpdate), std::end(kIgnoredOnUpdate), prop) != std::end(kIgnoredOnUpdate)) {
        continue;
      }
      auto want = utils::GetAttr(&merged, prop);
      if (want.error) return Error(want.error);
      // A property desired leaves empty is filled from the existing object and counts as no delta.
      if (want.empty) {
        // A failed store would leave the field empty and the update would clear it
        // on the manager: stop here instead.
        if (auto err = utils::SetAttr(&merged, prop, have)) {
          return Errorf("cannot merge property '%s' of existing %s object %s: %s", prop, kind, desc, err);
        }
        continue;
      }
      // Equal values add no delta; each differing property adds one text with the existing value
      // first, then the desired one, Secret masked.
      if (DeepEqual(want.value, have)) continue;
      const std::string prefix = base::Sprintf("[%s.%s] ", kind, prop);
      if (prop == kSecret) {
        deltas.push_back(base::Sprintf("%s <hidden> -> <hidden>", prefix));
      } else {
        deltas.push_back(base::Sprintf("%s %v -> %v", prefix, have, want.value));
      }
    }
  }
  // No deltas: the existing object is returned without any API call.
  if (deltas.empty()) {
    Log().Infof("no updates required for %s object %s", kind, desc);
    return Ensured<MetadataProxy>{std::move(existing), Outcome::kUnchanged};
  }
  const std::string joined = Join(deltas, ", ");
  // With update false the differences are only warned about and the existing object is returned as
  // not updated.
  if (!update) {
    Log().Warnf("existing %s object %s will not receive update set (update=false): %s", kind, desc, joined);
    return Ensured<MetadataProxy>{std::move(existing), Outcome::kNotUpdated};
  }
  Log().Infof("applying update set to existing %s object %s. updates to be applied: %s", kind, desc, joined);
  // The merged body is sent under the existing object's Id; the object the API returns replaces
  // the existing one in the result.
  auto updated = API->UpdateMetadataProxy(ctx, existing.Id, merged);
  if (!updated) {
    return Errorf("failed to apply %d delta(s) on existing %s object %s: %s", deltas.size(), kind, desc,
                  updated.error());
  }
  Log().Infof("successfully applied %d delta(s) on existing %s object %s", deltas.size(), kind, desc);
  return Ensured<MetadataProxy>{std::move(*updated), Outcome::kUpdated};
}

base::Result<MetadataProxy> Client::CreateMetadataProxy(const base::Context& ctx, const MetadataProxy& desired,
                                                        bool update) {
  // Thin wrapper over EnsureMetadataProxy that drops the outcome and keeps only the object.
  auto e = EnsureMetadataProxy(ctx, desired, update);
  if (!e) return e.error();
  return std::move(e->Object);
}

}  // namespace plexat
