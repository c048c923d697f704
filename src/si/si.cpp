/*
 * Opens and runs a manager session. NewSession makes the client, copies the service content and
 * sets up the logger, then initSession builds the service-instance entity and takes its Inventory;
 * if that fails it logs out. Introspect finds the management VM once by its BIOS UUID. Login,
 * Retrieve and Wait pass through to the client and fail once it is gone. Logout ends the client
 * and drops the VM and service instance, and the destructor runs it and then clears the Inventory.
 */
#include "si/si.h"

#include "base/format.h"
#include "si/client/client.h"
#include "utils/vm_uuid.h"

namespace si {

namespace {
// Appended to every Introspect warning.
constexpr std::string_view kUnavailable = "server-side VM reference for this process will be unavailable";
}  // namespace

base::Result<std::unique_ptr<Session>> NewSession(std::string_view hostname, std::string_view username,
                                                  std::string_view password, const utils::Certificate& trusted,
                                                  std::initializer_list<bool> insecure) {
  auto client = client::NewClient(hostname, username, password, trusted, insecure);
  if (!client) return client.error();
  std::unique_ptr<Session> s(new Session());
  s->client_ = *client;
  s->about_ = s->client_->ServiceContent().About;
  // About points into the session's own copy, so it stays valid after Logout.
  s->About = &s->about_;
  s->ViewManager = s->client_->ServiceContent().ViewManager;
  s->SearchIndex = s->client_->ServiceContent().SearchIndex;
  *s->logger_ = client::HasPackageLog() ? client::PackageLog()
                                        : base::log::Entry()
                                              .WithField("apiType", "<unknown>")
                                              .WithField("instanceUuid", "<null>")
                                              .WithField("hostname", "<null>")
                                              .WithField("userName", "<null>")
                                              .WithField("appVM", "<null>");
  // On failure the error is logged and the session logged out before it is returned. When the
  // unique_ptr is then destroyed, the destructor's Logout returns early because client_ is already
  // reset.
  if (base::Error err = s->initSession(); err) {
    s->Log().Error(err.message());
    s->Logout();
    return err;
  }
  s->Log().Info("successfully initialized connection to ServiceInstance");
  return s;
}

base::Result<std::unique_ptr<Session>> NewSessionFromAuth(const common::Authentication* auth) {
  if (auth == nullptr) {
    base::Error err = base::Errorf("cannot create new session: object %s is nil", "*common.Authentication");
    base::log::Entry().Error(err.message());
    return err;
  }
  // The single Insecure flag travels as a one-element list.
  return NewSession(auth->Hostname, auth->Username, auth->Password, auth->TrustedCertificateX509(), {auth->Insecure});
}

Session::~Session() {
  Logout();
  // The Inventory is cleared only after Logout, which has already dropped the entities that use
  // the client.
  if (Inventory) Inventory->Clear();
}

// Returns a copy, so fields added later do not reach entries already handed out.
base::log::Entry Session::Log() const { return *logger_; }

base::Error Session::initSession() {
  Log().Debug("initializing additional session data objects");
  // The fields are added only when the about information has non-empty values.
  if (!about_.ApiType.empty()) *logger_ = logger_->WithField("apiType", about_.ApiType);
  if (!about_.InstanceUuid.empty()) *logger_ = logger_->WithField("instanceUuid", about_.InstanceUuid);
  // The lambda captures the shared pointer, not the entry. The service instance therefore always
  // reads the current entry, including the "appVM" field that Introspect adds later.
  std::shared_ptr<base::log::Entry> logger = logger_;
  auto si = entity::ServiceInstance::NewServiceInstance(client_->URL().Hostname(), about_.InstanceUuid,
                                                        [logger] { return *logger; }, client_);
  if (!si) return si.error();
  (*si)->Set("about", entity::Value::Of(about_));
  thisSI_ = *si;
  // Inventory is a shared pointer taken from the service instance, so it outlives the thisSI_
  // reset in Logout.
  Inventory = thisSI_->OwnedInventory();
  return {};
}

bool Session::IsDravon() const { return about_.ApiType == "Dravonhub"; }

std::shared_ptr<entity::VM> Session::Introspect(const base::Context& ctx) {
  // A found VM is cached. vmUUID_ is kept even when the search fails, so a retry does not read the
  // BIOS again, and SetVMUUIDForTest can preset it.
  if (thisVM_) return thisVM_;
  if (!client_ || !Inventory) return nullptr;
  Log().Debug("attempting to discover VM moref from BIOS UUID");
  if (vmUUID_.empty()) {
    auto uuid = utils::ReadVMUUID();
    if (!uuid) {
      Log().Warnf("no VM BIOS UUID is available: %s; %s ", uuid.error(), kUnavailable);
      return nullptr;
    }
    vmUUID_ = *uuid;
  }
  Log().Debugf("searching inventory for VM with BIOS UUID '%s'", vmUUID_);
  auto found = client_->FindByUuid(ctx, SearchIndex, vmUUID_, true);
  if (!found) {
    Log().Warnf("while searching for VM reference: %s; %s", found.error(), kUnavailable);
    return nullptr;
  }
  // The search can succeed yet return an empty reference when no VM has this UUID.
  if (!*found) {
    Log().Warnf("failed to locate reference to management VM: %s", kUnavailable);
    return nullptr;
  }
  auto e = Inventory->Register(**found);
  // The warning says "not a VirtualMachine" when registration succeeded but the cast failed, and
  // gives the registration error otherwise.
  auto vm = e ? std::dynamic_pointer_cast<entity::VM>(*e) : nullptr;
  if (!vm) {
    Log().Warnf("encountered error while registering VM Entity '%s': %s; %s", (*found)->Value,
                e ? base::Errorf("%s is not a VirtualMachine", (*found)->Type) : e.error(), kUnavailable);
    return nullptr;
  }
  *logger_ = logger_->WithField("appVM", (*found)->Value);
  thisVM_ = vm;
  Log().Infof("successfully determined VM reference '%s' from BIOS UUID '%s'", (*found)->Value, vmUUID_);
  return vm;
}

base::Error Session::Login(const base::Context& ctx, const std::string& username, const std::string& password) {
  if (!client_) return base::Errorf("%s is logged out", kTypeName);
  auto s = client_->Login(ctx, username, password);
  return s ? base::Error() : s.error();
}

void Session::Logout() {
  if (!client_) return;
  // The logout error is ignored. The service instance drops the client before the pointers are
  // reset, so it no longer uses the ended session.
  client_->Logout(base::Context::Background()).Ignore();
  if (thisSI_) thisSI_->DropClient();
  client_.reset();
  thisVM_.reset();
  thisSI_.reset();
  Log().Info("terminated session");
}

dv::ManagedObjectReference Session::PropertyCollector() const {
  // An empty reference after Logout.
  return client_ ? client_->ServiceContent().PropertyCollector : dv::ManagedObjectReference{};
}

base::Result<std::vector<dv::ObjectContent>> Session::Retrieve(const base::Context& ctx,
                                                              const std::vector<dv::ManagedObjectReference>& refs,
                                                              const std::vector<std::string>& paths) {
  if (!client_) return base::Errorf("%s is logged out", kTypeName);
  dv::PropertyFilterSpec spec;
  // One object spec per reference, but one property spec per distinct type, each with the same
  // paths. Example: two VirtualMachine refs and one HostSystem ref give three object specs and two
  // property specs.
  std::set<std::string> types;
  for (const auto& r : refs) {
    dv::ObjectSpec os;
    os.Obj = r;
    spec.ObjectSet.push_back(os);
    if (types.insert(r.Type).second) {
      dv::PropertySpec ps;
      ps.Type = r.Type;
      ps.PathSet = paths;
      spec.PropSet.push_back(ps);
    }
  }
  return client_->RetrieveProperties(ctx, PropertyCollector(), {spec});
}

base::Result<std::vector<dv::ObjectContent>> Session::RetrieveOne(const base::Context& ctx,
                                                                 const dv::ManagedObjectReference& ref,
                                                                 const std::vector<std::string>& paths) {
  return Retrieve(ctx, {ref}, paths);
}

base::Error Session::Wait(const base::Context& ctx, const dv::ManagedObjectReference& ref,
                          const std::vector<std::string>& paths,
                          const std::function<bool(const std::vector<dv::PropertyChange>&)>& callback) {
  if (!client_) return base::Errorf("%s is logged out", kTypeName);
  return client_->WaitForProperties(ctx, ref, paths, callback);
}

// Null JSON after Logout.
nlohmann::json Session::MarshalJSON() const { return client_ ? client_->MarshalJSON() : nlohmann::json(); }

base::Result<std::unique_ptr<EntityCollector>> Session::NewCollector(const std::vector<CollectorSpec>& specs) {
  // The collector gets a raw pointer to this session, so it relies on the session staying alive.
  return NewEntityCollector(this, specs);
}

}  // namespace si
