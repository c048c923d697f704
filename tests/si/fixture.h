// A small inventory without a manager: a service instance, and entities built
// from property changes as the collector would apply them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "sdk/dravon/value.h"
#include "si/entity/kinds.h"
#include "si/entity/summary.h"
#include "support/log_capture.h"

namespace sitest {

namespace dv = sdk::dravon;
namespace entity = si::entity;

// Fixed UUID of the service instance every Inv creates.
inline constexpr const char* kSIUUID = "5c1a7e2d-0b7e-4a7e-9c39-2f0e1d3b4a51";

// The reference type is guessed from the value, as in "host-5" becoming a HostSystem reference.
inline dv::AnyValue Ref(const std::string& value) {
  return dv::AnyValue::Of("ManagedObjectReference", entity::guessTypeName(value));
}
inline dv::AnyValue Refs(const std::vector<std::string>& values) {
  std::vector<dv::ManagedObjectReference> v;
  for (const auto& s : values) v.push_back(entity::guessTypeName(s));
  return dv::AnyValue::Of("ArrayOfManagedObjectReference", v);
}
inline dv::AnyValue Str(const std::string& s) { return dv::AnyValue::Of("xsd:string", s); }
// The wire type name is kTypeName with everything up to its first '.' dropped; if there is no '.',
// find returns npos, npos + 1 wraps to 0 and the whole name is kept.
template <class T>
dv::AnyValue Rec(T v) {
  return dv::AnyValue::Of(std::string(T::kTypeName.substr(T::kTypeName.find('.') + 1)), std::move(v));
}
inline entity::PropertyChange Assign(std::string name, dv::AnyValue v) {
  return {std::move(name), "assign", entity::Value(std::move(v))};
}

// Each Inv holds its own service instance and the inventory it owns, so tests share no entities.
struct Inv {
  std::shared_ptr<entity::ServiceInstance> si;
  std::shared_ptr<entity::Inventory> inv;
  Inv() {
    si = *entity::ServiceInstance::NewServiceInstance("mgr", kSIUUID, nullptr, nullptr);
    inv = si->OwnedInventory();
  }
  // Empties the inventory when the fixture goes out of scope.
  ~Inv() { inv->Clear(); }
  // Registers value and applies the changes; "name" is set from the value when
  // not given.
  entity::EntityPtr Add(const std::string& value, std::vector<entity::PropertyChange> changes = {}) {
    // Register is keyed by value, so adding an existing value returns the same entity and applies
    // the new changes to it.
    auto e = inv->Register(entity::guessTypeName(value));
    EXPECT_TRUE(e.has_value()) << value;
    bool named = false;
    for (const auto& c : changes) named = named || c.Name == "name";
    // The name change is put first, so any changes passed in are applied after it.
    if (!named) changes.insert(changes.begin(), Assign("name", Str(value)));
    (*e)->HandleUpdates(changes, "enter");
    return *e;
  }
  template <class K>
  std::shared_ptr<K> As(const std::string& value, std::vector<entity::PropertyChange> changes = {}) {
    // Null when the registered entity is not of kind K, for example when the value was registered
    // earlier under another type.
    return std::dynamic_pointer_cast<K>(Add(value, std::move(changes)));
  }
};

using testsupport::LogCapture;

}  // namespace sitest
