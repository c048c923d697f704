// Port group creation on a distributed switch: the VLAN setting, the task, and the
// new port group in the inventory.
#include <variant>

#include "sdk/dravon/client.h"
#include "si/entity/kinds.h"
#include "utils/strings.h"
#include "utils/url.h"
#include "utils/utils.h"
#include "utils/versions.h"

namespace si::entity {

// ---- Port group creation ---------------------------------------------------

base::Result<dv::KorvaneDVSPortSetting> createDVSPortSetting(const VLANSpec& vlan) {
  // Maps each VLAN form to one setting. No VLAN gives id 0, a single number gives that id, and a
  // range or a list gives a trunk. The 64-bit forms are narrowed to 32 bits. Every branch yields a
  // setting, so the result is never an error here.
  dv::KorvaneDVSPortSetting s;
  auto id = [](std::int64_t n) { return dv::AnyValue::Of("VlanIdSetting", dv::VlanIdSetting{static_cast<std::int32_t>(n)}); };
  auto trunk = [](std::vector<dv::NumericRange> r) {
    return dv::AnyValue::Of("TrunkVlanSetting", dv::TrunkVlanSetting{std::move(r)});
  };
  if (std::holds_alternative<std::monostate>(vlan)) {
    s.Vlan = id(0);
  } else if (auto* i = std::get_if<std::int32_t>(&vlan)) {
    s.Vlan = id(*i);
  } else if (auto* l = std::get_if<std::int64_t>(&vlan)) {
    s.Vlan = id(*l);
  } else if (auto* r = std::get_if<dv::NumericRange>(&vlan)) {
    s.Vlan = trunk({*r});
  } else if (auto* v = std::get_if<std::vector<std::int32_t>>(&vlan)) {
    // Each single id becomes a one-wide range: [10, 20] gives the ranges 10-10 and 20-20.
    std::vector<dv::NumericRange> rs;
    for (auto n : *v) rs.push_back({n, n});
    s.Vlan = trunk(std::move(rs));
  } else if (auto* v = std::get_if<std::vector<std::int64_t>>(&vlan)) {
    std::vector<dv::NumericRange> rs;
    for (auto n : *v) rs.push_back({static_cast<std::int32_t>(n), static_cast<std::int32_t>(n)});
    s.Vlan = trunk(std::move(rs));
  } else if (auto* v = std::get_if<std::vector<dv::NumericRange>>(&vlan)) {
    s.Vlan = trunk(*v);
  }
  return s;
}

namespace {

// Sends the create task, waits for it to finish, and registers the port group it names in the
// inventory. Each failure is returned, and task failures are also logged on the switch.
base::Result<std::shared_ptr<Portgroup>> createPortgroup(DVS& dvs, const base::Context& ctx, const std::string& name,
                                                         std::string_view description, const VLANSpec& vlan) {
  auto setting = createDVSPortSetting(vlan);
  if (!setting) return setting.error();
  // The service instance is needed to follow the task: check it before sending.
  auto si = dvs.GetServiceInstance();
  if (!si || !si->Client()) {
    return base::Errorf("%s is not currently associated with a %s", dvs.LogName(), "*entity.ServiceInstance");
  }
  dv::DVPortgroupConfigSpec spec;
  spec.Name = name;
  spec.DefaultPortConfig = *setting;
  spec.Description = std::string(description);
  spec.Type = "ephemeral";
  spec.VmVnicNetworkResourcePoolKey = "-1";
  // The task carries one spec, and the switch reference tells the manager where to add it.
  auto taskRef = si->Client()->CreateDVPortgroupTask(ctx, dvs.Reference(), {spec});
  if (!taskRef) {
    dvs.Log().Error(taskRef.error().message());
    return taskRef.error();
  }
  auto task = si->GetTask(ctx, *taskRef);
  if (!task) return base::Errorf("failed to create Task object for Portgroup creation: %s", task.error());
  dvs.Log().Debugf("waiting for creation of Portgroup '%s' to complete", name);
  auto info = si->Client()->WaitForTask(ctx, *taskRef);
  if (!info) {
    dvs.Log().Error(info.error().message());
    return info.error();
  }
  // The result comes from the task's final information, not from a read that may
  // predate its end.
  const MoRef* result = info->Result.As<MoRef>();
  auto inv = dvs.GetInventory();
  // Nothing can be registered when the result reference is missing or empty, or when the inventory
  // is already gone.
  if (result == nullptr || result->Value.empty() || !inv) {
    return base::Errorf("failed to associate new %v object in local Inventory cache", "DistributedVirtualPortgroup");
  }
  // Registering the same value always returns the same entity, so a port group already known by
  // its reference is reused.
  auto e = inv->Register(*result);
  auto pg = e ? std::dynamic_pointer_cast<Portgroup>(*e) : nullptr;
  if (!pg) {
    return base::Errorf("failed to associate new %v object in local Inventory cache", "DistributedVirtualPortgroup");
  }
  // The requested name is written only when no name was received, so a name from the manager
  // stays.
  if (!pg->Get("name").first.IsSet()) pg->Set("name", name);
  dvs.Log().Infof("creation of Portgroup '%s' (moref: '%s') completed", name, result->Value);
  return pg;
}

}  // namespace

// Looks for an existing port group first and creates one only when none matches. The callbacks run
// in both cases.
base::Result<std::shared_ptr<Portgroup>> DVS::CreatePortgroup(const base::Context& ctx, std::string_view name,
                                                              std::string_view description, const VLANSpec& vlan,
                                                              const std::vector<PortgroupCallback>& callbacks) {
  auto [trimmed, err] = utils::CheckArgString("name", name);
  if (err) return err;
  // Matching ignores case and compares against both the name and the reference value. For example,
  // "PG-Web" matches an existing "pg-web" or one whose moref value is "pg-web".
  const std::string want = utils::unicode::ToLower(trimmed);
  std::vector<std::shared_ptr<entity::Portgroup>> matches;
  for (const auto& r : Portgroup()) {
    auto pg = std::dynamic_pointer_cast<entity::Portgroup>(r);
    if (!pg) continue;
    if (utils::unicode::ToLower(pg->Name()) == want || utils::unicode::ToLower(pg->Reference().Value) == want) {
      matches.push_back(pg);
    }
  }
  // Two or more matches are ambiguous, so nothing is created and no callback runs.
  if (matches.size() > 1) {
    base::Error e = base::Errorf("found %d Portgroups matching name or MoRef '%s'; refusing to create", matches.size(),
                                 trimmed);
    Log().Error(e.message());
    return e;
  }
  std::shared_ptr<entity::Portgroup> pg;
  bool created = false;
  if (matches.size() == 1) {
    pg = matches.front();
    Log().Infof("portgroup %s already exists", pg->LogName());
  } else {
    Log().Infof("attempting to create new Portgroup '%s'", trimmed);
    auto made = createPortgroup(*this, ctx, trimmed, description, vlan);
    if (!made) {
      base::Error e = base::Errorf("failed to create %s object: %s", "DistributedVirtualPortgroup", made.error());
      Log().Error(e.message());
      return e;
    }
    pg = *made;
    created = true;
  }
  // Callbacks run in order with the port group and whether it was just created. An empty callback
  // is skipped but still counted in the log.
  for (std::size_t i = 0; i < callbacks.size(); ++i) {
    if (callbacks[i]) callbacks[i](pg, created);
    Log().Debugf("invoked callback %d of %d", i + 1, callbacks.size());
  }
  return pg;
}

}  // namespace si::entity
