// The service instance (the manager itself as an entity) and its tasks.
#include "sdk/dravon/client.h"
#include "si/entity/kinds.h"
#include "utils/strings.h"
#include "utils/url.h"
#include "utils/utils.h"
#include "utils/versions.h"

namespace si::entity {

// ---- Task ------------------------------------------------------------------

const std::optional<dv::TaskInfo>& Task::GetTaskInfo(const base::Context& ctx) {
  // Without a service instance or client the cached info_ is returned as it is, possibly empty.
  auto si = GetServiceInstance();
  if (!si || !si->Client()) return info_;
  // Waits on the task's info property; the first assigned change that decodes as TaskInfo replaces
  // info_, and a batch without one only logs a warning.
  base::Error err = si->Client()->WaitForProperties(ctx, task_, {"info"}, [&](const std::vector<dv::PropertyChange>& cs) {
    for (const auto& c : cs) {
      if (c.Name != "info" || c.Op != dv::kOpAssign) continue;
      if (const auto* info = c.Val.As<dv::TaskInfo>()) {
        info_ = *info;
        Log().Debugf("retrieved TaskInfo for %s", LogName());
        return true;
      }
    }
    Log().Warnf("no TaskInfo was retrieved for %s", LogName());
    return true;
  });
  // A failed wait keeps any earlier info_; the returned reference is to the member, so it also
  // reflects later fetches.
  if (err) Log().Warnf("no TaskInfo was retrieved for %s", LogName());
  return info_;
}

const std::optional<dv::TaskInfo>& Task::Info(const base::Context& ctx) {
  // Fetches only while nothing is cached; after a failed fetch each later call tries again.
  if (!info_) GetTaskInfo(ctx);
  return info_;
}

// ---- ServiceInstance -------------------------------------------------------

base::Result<std::shared_ptr<ServiceInstance>> ServiceInstance::NewServiceInstance(
    std::string_view name, std::string_view instance_uuid, LogSource log, std::shared_ptr<dv::Client> client) {
  // The UUID becomes the ServiceInstance reference value, so an empty one is refused before
  // anything is built.
  if (instance_uuid.empty()) return base::Errorf("instanceUUID cannot be an empty string");
  auto si = std::make_shared<ServiceInstance>(MoRef{"ServiceInstance", std::string(instance_uuid)});
  si->Set("name", std::string(name));
  // The default collector is taken from the client's service content only when a client is given.
  if (client) si->defaultCollector_ = client->ServiceContent().PropertyCollector;
  si->client_ = std::move(client);
  si->logFunc_ = std::move(log);
  Inventory::NewInventory(si);
  return si;
}

StubPtr ServiceInstance::GetStub() {
  // The stub is built on first use and reused afterwards.
  if (!stub_) stub_ = NewStub(shared_from_this());
  return stub_;
}

// Builds a fresh Task on every call, attaches it to this instance's inventory, and names it from
// its TaskInfo when that has a non-empty name.
base::Result<std::shared_ptr<Task>> ServiceInstance::GetTask(const base::Context& ctx, const MoRef& ref) {
  Log().Debugf("created new Task: %+v <%T>", RefString(ref), std::string_view("*object.Task"));
  auto t = std::make_shared<Task>(ref);
  t->task_ = ref;
  t->Attach(GetInventory(), std::static_pointer_cast<ServiceInstance>(shared_from_this()));
  if (const auto& info = t->GetTaskInfo(ctx); info && !info->Name.empty()) t->Set("name", info->Name);
  return t;
}

StatsPtr ServiceInstance::Summarize() {
  ServiceInstanceStats s;
  if (auto* a = ProductInfo()) {
    s.BuildNumber = a->Build;
    s.OSType = a->OsType;
    s.Product = a->FullName;
    s.UUID = a->InstanceUuid;
    s.Vendor = a->Vendor;
    s.Version = a->Version;
  }
  // When the version string does not parse, the version fields stay 0 and omitempty leaves them
  // out of JSON.
  if (auto m = utils::ParseVersionMajor(s.Version)) s.VersionMajor = static_cast<std::int32_t>(*m);
  if (auto m = utils::ParseVersionMajorMinor(s.Version)) s.VersionMajorMinor = *m;
  return MakeStats(std::move(s));
}

}  // namespace si::entity
