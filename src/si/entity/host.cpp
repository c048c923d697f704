/*
 * Host reads with fallbacks: each value is taken from the summary record when present, else from
 * the full hardware record, else from properties stored flat under their dotted names. A host
 * fetched with only some properties still yields figures. These reads feed the host's cluster,
 * switches, related objects and statistics record.
 */
#include <set>

#include "si/entity/kinds.h"
#include "utils/strings.h"
#include "utils/versions.h"

namespace si::entity {

namespace {

std::string Trim(std::string_view s) { return std::string(utils::unicode::TrimSpace(s)); }

}  // namespace

// The whole summary wins over a separately fetched "summary.hardware" record.
const dv::HostHardwareSummary* Host::HardwareSummary() const {
  if (auto* s = Summary()) return &s->Hardware;
  return Rec<dv::HostHardwareSummary>("summary.hardware");
}

// Runtime tries the summary first, then "summary.runtime", then "runtime".
const dv::HostRuntimeInfo* Host::Runtime() const {
  if (auto* s = Summary()) return &s->Runtime;
  if (auto* r = Rec<dv::HostRuntimeInfo>("summary.runtime")) return r;
  return Rec<dv::HostRuntimeInfo>("runtime");
}

const dv::HostConfigSummary* Host::ConfigSummary() const {
  if (auto* s = Summary()) return &s->Config;
  return Rec<dv::HostConfigSummary>("summary.config");
}

const dv::AboutInfo* Host::ProductInfo() const {
  if (auto* c = ConfigSummary()) return &c->Product;
  return nullptr;
}

const dv::HostListSummaryQuickStats* Host::QuickStats() const {
  if (auto* s = Summary()) return &s->QuickStats;
  return Rec<dv::HostListSummaryQuickStats>("summary.quickStats");
}

// Builds an object from the hardware summary, else from the full hardware record, else gives a
// null JSON value. Every text is trimmed of surrounding spaces.
nlohmann::json Host::SystemInfo() const {
  if (auto* h = HardwareSummary()) {
    return {{"uuid", Trim(h->Uuid)},
            {"systemVendor", Trim(h->Vendor)},
            {"systemModel", Trim(h->Model)},
            {"cpuPackages", h->NumCpuPkgs},
            {"cpuModel", Trim(h->CpuModel)}};
  }
  if (auto* f = Hardware()) {
    nlohmann::json j = {{"uuid", Trim(f->SystemInfo.Uuid)},
                        {"systemVendor", Trim(f->SystemInfo.Vendor)},
                        {"systemModel", Trim(f->SystemInfo.Model)},
                        {"cpuPackages", f->CpuInfo.NumCpuPackages}};
    // The full record's CPU model is the first package's description, and it is left out when
    // there is no package.
    if (!f->CpuPkg.empty()) j["cpuModel"] = Trim(f->CpuPkg.front().Description);
    return j;
  }
  return nlohmann::json();
}

// Unlike the summary-based reads, these figures prefer the full hardware record, then the summary,
// then the two flat paths. They give 0 when none is there.
double Host::MemorySize() const {
  if (auto* f = Hardware()) return static_cast<double>(f->MemorySize);
  if (auto* h = HardwareSummary()) return static_cast<double>(h->MemorySize);
  if (auto* n = Rec<std::int64_t>("hardware.memorySize")) return static_cast<double>(*n);
  if (auto* n = Rec<std::int64_t>("summary.hardware.memorySize")) return static_cast<double>(*n);
  return 0;
}

std::int16_t Host::CPUPackages() const {
  if (auto* f = Hardware()) return f->CpuInfo.NumCpuPackages;
  if (auto* h = HardwareSummary()) return h->NumCpuPkgs;
  if (auto* n = Rec<std::int16_t>("hardware.cpuInfo.numCpuPackages")) return *n;
  if (auto* n = Rec<std::int16_t>("summary.hardware.numCpuPkgs")) return *n;
  return 0;
}

std::int16_t Host::CPUCores() const {
  if (auto* f = Hardware()) return f->CpuInfo.NumCpuCores;
  if (auto* h = HardwareSummary()) return h->NumCpuCores;
  if (auto* n = Rec<std::int16_t>("hardware.cpuInfo.numCpuCores")) return *n;
  if (auto* n = Rec<std::int16_t>("summary.hardware.numCpuCores")) return *n;
  return 0;
}

// The result is in hertz, and the summary's megahertz are scaled: 2400 gives 2.4e9.
double Host::CPUSpeed() const {
  if (auto* f = Hardware()) return static_cast<double>(f->CpuInfo.Hz);
  if (auto* h = HardwareSummary()) return static_cast<double>(h->CpuMhz) * 1e6;
  if (auto* n = Rec<std::int64_t>("hardware.cpuInfo.hz")) return static_cast<double>(*n);
  if (auto* n = Rec<std::int32_t>("summary.hardware.cpuMhz")) return static_cast<double>(*n) * 1e6;
  return 0;
}

std::string Host::UUID() const {
  // Here the summary is tried before the full record, the reverse of the figures above.
  if (auto* h = HardwareSummary()) return h->Uuid;
  if (auto* f = Hardware()) return f->SystemInfo.Uuid;
  if (auto* u = Rec<std::string>("summary.hardware.uuid")) return *u;
  if (auto* u = Rec<std::string>("hardware.systemInfo.uuid")) return *u;
  return "";
}

std::shared_ptr<entity::Cluster> Host::Cluster() const {
  auto p = Parent();
  // Only a parent of type ClusterComputeResource counts, so a host under any other kind of parent
  // has no cluster.
  if (!p || p->Reference().Type != "ClusterComputeResource") return nullptr;
  return std::dynamic_pointer_cast<entity::Cluster>(p);
}

ReferenceList Host::DVS() const { return SwitchesOf(ListOf("network")); }

Relation Host::Relationships() {
  Relation rel = Object::Relationships();
  rel.Associate(Cluster());
  for (const auto& d : Datastore()) rel.Associate(d);
  for (const auto& n : Network()) rel.Associate(n);
  for (const auto& d : DVS()) rel.Associate(d);
  return rel;
}

StatsPtr Host::Summarize() {
  HostStats s;
  nlohmann::json sys = SystemInfo();
  // Gives empty text for a missing key, a non-string value or a null system info.
  auto text = [&](const char* k) {
    return sys.is_object() && sys.contains(k) && sys[k].is_string() ? sys[k].get<std::string>() : std::string();
  };
  if (auto* p = ProductInfo()) {
    s.BuildNumber = p->Build;
    s.Product = p->FullName;
    s.Version = p->Version;
  }
  s.SystemVendor = text("systemVendor");
  s.SystemModel = text("systemModel");
  s.CPUModel = text("cpuModel");
  s.UUID = text("uuid");
  s.CPUCapacityMHz = static_cast<std::int32_t>(CPUCapacityMHz());
  s.CPUCores = CPUCores();
  s.CPUPackages = CPUPackages();
  // The package count from the system info replaces the one above when it holds an integer. As a
  // result, the hardware summary's count wins over the full record's.
  if (sys.is_object() && sys.contains("cpuPackages") && sys["cpuPackages"].is_number_integer()) {
    s.CPUPackages = static_cast<std::int16_t>(sys["cpuPackages"].get<std::int64_t>());
  }
  s.CPUSpeedMHz = static_cast<std::int32_t>(CPUSpeedMHz());
  if (auto* sum = Summary()) s.EVCMode = sum->CurrentEVCModeKey;
  if (auto* q = QuickStats()) {
    s.CPUUsedMHz = q->OverallCpuUsage;
    s.MemUsedMB = q->OverallMemoryUsage;
  }
  s.MemCapacityMB = static_cast<std::int32_t>(MemorySizeMB());
  // The version parts are filled only when the product version parses.
  if (auto m = utils::ParseVersionMajor(s.Version)) s.VersionMajor = static_cast<std::int32_t>(*m);
  if (auto m = utils::ParseVersionMajorMinor(s.Version)) s.VersionMajorMinor = *m;
  return MakeStats(std::move(s));
}

}  // namespace si::entity
