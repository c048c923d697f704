// The manager session: a logged-in SOAP connection, the manager's service instance
// entity with the session's entity Inventory, and the management VM (the VM this
// process runs in, found by its BIOS UUID).
//
//   auto s = si::NewSessionFromAuth(&auth);
//   if (!s) return s.error();
//   auto [overview, vm, err] = (*s)->Discover();
//   (*s)->Logout();
//
// A session is used by one task at a time. Logout (also run by the destructor)
// ends the manager session; the Inventory and About stay readable afterwards.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "common/authentication.h"
#include "sdk/dravon/client.h"
#include "si/collector.h"
#include "si/entity/kinds.h"
#include "si/entity/summary.h"
#include "utils/tls.h"

namespace si {

namespace dv = sdk::dravon;

class Session {
 public:
  static constexpr std::string_view kTypeName = "*si.Session";
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Fields, as read by callers.
  const dv::AboutInfo* About = nullptr;
  dv::ManagedObjectReference SearchIndex;
  dv::ManagedObjectReference ViewManager;
  std::shared_ptr<entity::Inventory> Inventory;

  // The management VM, found once (later calls return it); none when the BIOS
  // UUID cannot be read or no VM has it. Failures are warnings only.
  std::shared_ptr<entity::VM> Introspect(const base::Context& ctx = base::Context::Background());
  std::shared_ptr<entity::ServiceInstance> ServiceInstance() const { return thisSI_; }
  // True when the manager's about-information type is "Dravonhub" exactly.
  bool IsDravon() const;
  base::Error Login(const base::Context& ctx, const std::string& username, const std::string& password);
  // Ends the manager session (its error is ignored); harmless when already done.
  void Logout();
  void Close() { Logout(); }
  dv::ManagedObjectReference PropertyCollector() const;
  base::Result<std::vector<dv::ObjectContent>> Retrieve(const base::Context& ctx,
                                                       const std::vector<dv::ManagedObjectReference>& refs,
                                                       const std::vector<std::string>& paths);
  base::Result<std::vector<dv::ObjectContent>> RetrieveOne(const base::Context& ctx,
                                                          const dv::ManagedObjectReference& ref,
                                                          const std::vector<std::string>& paths);
  // Waits for changes of paths of ref; callback gets each batch and returns true to end.
  base::Error Wait(const base::Context& ctx, const dv::ManagedObjectReference& ref,
                   const std::vector<std::string>& paths,
                   const std::function<bool(const std::vector<dv::PropertyChange>&)>& callback);
  // The SOAP client's persistence form (address and insecure flag; no password,
  // no session cookie); null after Logout.
  nlohmann::json MarshalJSON() const;
  base::log::Entry Log() const;
  const std::shared_ptr<dv::Client>& Client() const { return client_; }

  // A collector over this session's inventory (at most one spec).
  base::Result<std::unique_ptr<EntityCollector>> NewCollector(const std::vector<CollectorSpec>& specs = {});
  // Topology discovery: the overview with its lists ordered, the management VM,
  // and the certificate discovery's error (the overview is returned with it).
  std::tuple<std::optional<entity::Overview>, std::shared_ptr<entity::VM>, base::Error> Discover(
      const std::vector<CollectorSpec>& specs = {});

  // Test seam: the BIOS UUID to look for instead of reading it.
  void SetVMUUIDForTest(std::string uuid) { vmUUID_ = std::move(uuid); }

 private:
  friend base::Result<std::unique_ptr<Session>> NewSession(std::string_view, std::string_view, std::string_view,
                                                           const utils::Certificate&, std::initializer_list<bool>);
  Session() = default;
  base::Error initSession();

  std::shared_ptr<dv::Client> client_;
  dv::AboutInfo about_;
  std::shared_ptr<base::log::Entry> logger_ = std::make_shared<base::log::Entry>();
  std::shared_ptr<entity::VM> thisVM_;
  std::shared_ptr<entity::ServiceInstance> thisSI_;
  std::string vmUUID_;
};

base::Result<std::unique_ptr<Session>> NewSession(std::string_view hostname, std::string_view username,
                                                  std::string_view password, const utils::Certificate& trusted,
                                                  std::initializer_list<bool> insecure = {});
// Fails with "cannot create new session: object %T is nil" without a record.
base::Result<std::unique_ptr<Session>> NewSessionFromAuth(const common::Authentication* auth);

}  // namespace si
