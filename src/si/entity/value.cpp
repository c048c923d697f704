/*
 * Turns the payloads of Value into JSON and holds the text and number helpers used for
 * Go-compatible output. AnyJSON first tries each scalar type, then each SDK record type and a
 * vector of it; the first exact As match sets the result, and an invalid or unmatched value gives
 * JSON null. The Value accessors return null when the payload is not exactly the asked-for type.
 * DumpJSON and FloatJSON shape text and numbers so they match what a Go encoder writes.
 */
#include "si/entity/value.h"

#include <cmath>

#include "sdk/dravon/types.h"
#include "si/entity/entity.h"

namespace si::entity::value_detail {

namespace {

namespace dv = sdk::dravon;

// An empty tag type that carries a type pack, so the Try functions can deduce T... from it.
template <class... T>
struct TypeList {};

// Every payload a manager value can carry (value.h of the SDK), records and
// their lists.
using Records =
    TypeList<dv::ManagedObjectReference, dv::AboutInfo, dv::LocalizedMethodFault, dv::ClusterUsageSummary,
             dv::ClusterComputeResourceSummary, dv::HostHardwareSummary, dv::HostRuntimeInfo, dv::HostConfigSummary,
             dv::HostListSummaryQuickStats, dv::HostListSummary, dv::HostSystemInfo, dv::HostCpuInfo,
             dv::HostCpuPackage, dv::HostHardwareInfo, dv::DatastoreSummary, dv::HostMountInfo,
             dv::DatastoreHostMount, dv::HostStrafsVolume, dv::StrafsDatastoreInfo, dv::HostNasVolume,
             dv::NasDatastoreInfo, dv::SharesInfo, dv::ResourceAllocationInfo, dv::ResourceConfigSpec,
             dv::ResourcePoolQuickStats, dv::ResourcePoolSummary, dv::VirtualAppSummary,
             dv::VirtualMachineRuntimeInfo, dv::VirtualMachineConfigSummary, dv::VirtualMachineQuickStats,
             dv::VirtualMachineSummary, dv::VirtualMachineConfigInfo, dv::NetIpConfigInfoIpAddress, dv::NetIpConfigInfo, dv::GuestNicInfo,
             dv::NetworkSummary, dv::OpaqueNetworkSummary, dv::NumericRange, dv::VlanIdSetting, dv::TrunkVlanSetting,
             dv::PvlanSetting, dv::KorvaneDVSPortSetting, dv::DVPortgroupConfigInfo,
             dv::DistributedVirtualSwitchProductSpec, dv::DVSSummary, dv::TaskInfo>;
using Scalars = TypeList<std::string, std::int8_t, std::int16_t, std::int32_t, std::int64_t, bool, double, float,
                         std::vector<std::string>, std::vector<std::int32_t>, std::vector<std::int64_t>>;

// The fold over || stops at the first type that matches, and each type is tried as a single record
// and then as a vector of that record.
template <class... T>
bool TryRecords(const dv::AnyValue& v, Json& out, TypeList<T...>) {
  return ((
              [&] {
                if (const auto* p = v.As<T>()) {
                  out = ToJSON(*p);
                  return true;
                }
                if (const auto* l = v.As<std::vector<T>>()) {
                  out = ToJSON(*l);
                  return true;
                }
                return false;
              }()) ||
          ...);
}

template <class... T>
bool TryScalars(const dv::AnyValue& v, Json& out, TypeList<T...>) {
  return ((
              [&] {
                if (const auto* p = v.As<T>()) {
                  out = ToJSON(*p);
                  return true;
                }
                return false;
              }()) ||
          ...);
}

}  // namespace

Json AnyJSON(const sdk::dravon::AnyValue& v) {
  Json out;
  // An invalid manager value gives JSON null without trying any type.
  if (!v.Valid()) return out;
  if (TryScalars(v, out, Scalars{})) return out;
  TryRecords(v, out, Records{});
  return out;
}

}  // namespace si::entity::value_detail

namespace si::entity {

// ---- Value -----------------------------------------------------------------

EntityPtr Value::Entity() const {
  const EntityPtr* e = As<EntityPtr>();
  return e ? *e : nullptr;
}

std::shared_ptr<ReferenceList> Value::List() const {
  const auto* l = As<std::shared_ptr<ReferenceList>>();
  return l ? *l : nullptr;
}

// A typed payload uses the JSON function stored with its type, while a manager value goes through
// AnyJSON; an unset value gives null.
Json Value::ToJSON() const {
  if (ops_) return ops_->json(p_.get());
  return any_.IsSet() ? value_detail::AnyJSON(any_) : Json();
}

Json RefJSON(const MoRef& ref) {
  Json o = Json::object();
  o["type"] = ref.Type;
  o["value"] = ref.Value;
  return o;
}

std::string DumpJSON(const Json& j) {
  // The dump is compact and keeps non-ASCII bytes as they are; bytes that are not UTF-8 become
  // U+FFFD instead of throwing.
  const std::string raw = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // These bytes occur only inside strings, never in the JSON structure.
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xe2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xa8' || raw[i + 2] == '\xa9')) {
      out += raw[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Json FloatJSON(double v) {
  // Only finite whole numbers below 1e15 in magnitude become integers: 3.0 is written as 3, while
  // 2.5 and 1e15 stay doubles.
  if (std::isfinite(v) && v == static_cast<double>(static_cast<std::int64_t>(v)) && std::abs(v) < 1e15) {
    return Json(static_cast<std::int64_t>(v));
  }
  return Json(v);
}

namespace value_detail {

Json EntityJSON(const EntityPtr& e) { return e ? RefJSON(e->Reference()) : Json(); }

// Each member is written as its reference object, not as its full entity form.
Json ListJSON(const ReferenceList& l) {
  Json a = Json::array();
  for (const auto& r : l) a.push_back(RefJSON(r->Reference()));
  return a;
}

// false, 0, 0.0, "" and [] count as empty, while any object, even {}, never does.
bool EmptyJSON(const Json& j) {
  if (j.is_null()) return true;
  if (j.is_boolean()) return !j.get<bool>();
  if (j.is_number_integer()) return j.get<std::int64_t>() == 0;
  if (j.is_number_float()) return j.get<double>() == 0;
  if (j.is_string()) return j.get_ref<const std::string&>().empty();
  if (j.is_array()) return j.empty();
  return false;
}

}  // namespace value_detail

}  // namespace si::entity
