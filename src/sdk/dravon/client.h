// Our client of the virtualization manager: the SOAP connection (service content,
// session login and logout, search index, property collectors, views, filters,
// updates, tasks) and the REST session client built from it. Both speak the wire
// format of the manager (SOAP at /sdk, REST under /rest/com/korvane).
//
// Every call that reaches the manager takes a context first: a cancelled context
// fails the call before anything is sent ("context canceled", "context deadline
// exceeded"), and a deadline bounds how long a wait for updates may block.
// A fault of the manager comes back as an error of kind kSoapFault, "ServerFaultCode:
// TEXT", whose cause carries the fault's name (ManagedObjectNotFound, ...) as kind.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/dynamic.h"
#include "base/error.h"
#include "sdk/dravon/types_core.h"
#include "sdk/dravon/types_network.h"
#include "utils/http/client.h"
#include "utils/url.h"

namespace sdk::dravon {

class Request;  // soap.h: the SOAP wire format stays inside the SDK
class Reply;

// Kind of the error of a SOAP fault; its message is "ServerFaultCode: TEXT" and its
// detail name (such as "InvalidLogin") is carried as the kind of its cause.
inline constexpr std::string_view kSoapFault = "soap.Fault";

// Kind of the error of a task that ended in state "error": its message is the task
// error's localized message and its cause's kind the fault's name ("DuplicateName").
inline constexpr std::string_view kTaskFault = "dravon.TaskError";

// The manager connection: a SOAP client with a logged-in session. One caller at a
// time (the HTTP client serialises requests; the recorded content is not locked).
class Client {
 public:
  // Opens the connection: a SOAP client for `url` without its user information,
  // RetrieveServiceContent, then Login with the URL's user name and password when
  // it carries them (locale from ZENDREL_LOCALE: unset/empty -> "en_US", "_" -> none).
  // `trusted_certificate_pem` (PEM, may be empty) is trusted besides the system
  // roots. Transport, TLS and SOAP fault errors are returned as they are.
  static base::Result<std::unique_ptr<Client>> NewClient(const base::Context& ctx, const utils::URL& url,
                                                        bool insecure, std::string_view trusted_certificate_pem = {});

  // The same in steps, for callers that test reachability between them: a client
  // that has sent nothing yet (no service content, no session) ...
  static std::unique_ptr<Client> NewSoapClient(const utils::URL& url, bool insecure,
                                               std::string_view trusted_certificate_pem = {});
  // ... RetrieveServiceContent on ServiceInstance (kept and returned) ...
  base::Result<sdk::dravon::ServiceContent> RetrieveServiceContent(const base::Context& ctx);
  // ... and Login on the service content's session manager (locale as above). The
  // session cookie is kept by the client; the password is not.
  base::Result<UserSession> Login(const base::Context& ctx, const std::string& username,
                                  const std::string& password);
  // Ends the SOAP session (a second Logout is the manager's NotAuthenticated fault).
  base::Error Logout(const base::Context& ctx);

  const sdk::dravon::ServiceContent& ServiceContent() const { return content_; }
  const UserSession& Session() const { return session_; }
  // The SOAP address, without user information.
  const utils::URL& URL() const { return url_; }
  bool Insecure() const { return insecure_; }
  const std::string& TrustedCertificate() const { return trusted_pem_; }
  utils::http::Client& HTTPClient() { return *http_; }

  // The persistence form of the connection: {"url": address without user
  // information, "insecure": bool}. It holds no password and no session cookie.
  base::Dynamic MarshalJSON() const;

  // ---- Search index -----------------------------------------------------------

  // FindByUuid on `search_index` (ServiceContent().SearchIndex when left empty), no
  // datacenter, instanceUuid omitted unless given. No match: no reference, no error.
  base::Result<std::optional<ManagedObjectReference>> FindByUuid(const base::Context& ctx,
                                                                 const ManagedObjectReference& search_index,
                                                                 std::string_view uuid, bool vm_search,
                                                                 std::optional<bool> instance_uuid = {});
  base::Result<std::string> CurrentTime(const base::Context& ctx);

  // ---- Property collectors, views, filters ------------------------------------

  // A new property collector of this session (CreatePropertyCollector on the
  // service content's collector).
  base::Result<ManagedObjectReference> CreatePropertyCollector(const base::Context& ctx);
  base::Error DestroyPropertyCollector(const base::Context& ctx, const ManagedObjectReference& collector);

  // Views, created by the service content's view manager. `types` empty: every type.
  base::Result<ManagedObjectReference> CreateContainerView(const base::Context& ctx,
                                                           const ManagedObjectReference& container,
                                                           const std::vector<std::string>& types, bool recursive);
  base::Result<ManagedObjectReference> CreateListView(const base::Context& ctx,
                                                      const std::vector<ManagedObjectReference>& objects);
  // Returns the references the manager could not resolve (empty when all resolved).
  base::Result<std::vector<ManagedObjectReference>> ModifyListView(const base::Context& ctx,
                                                                   const ManagedObjectReference& view,
                                                                   const std::vector<ManagedObjectReference>& add,
                                                                   const std::vector<ManagedObjectReference>& remove);
  base::Error DestroyView(const base::Context& ctx, const ManagedObjectReference& view);

  base::Result<ManagedObjectReference> CreateFilter(const base::Context& ctx, const ManagedObjectReference& collector,
                                                    const PropertyFilterSpec& spec, bool partial_updates);
  base::Error DestroyPropertyFilter(const base::Context& ctx, const ManagedObjectReference& filter);

  // WaitForUpdatesEx on `collector` from `version` ("" on the first call). No update
  // set (the wait ended without changes): std::nullopt. Without MaxWaitSeconds the
  // call waits until something changes; a context deadline shortens any wait so it
  // returns by the deadline (with nullopt, or the deadline error once passed), and a
  // cancelled context is noticed within a few seconds.
  base::Result<std::optional<UpdateSet>> WaitForUpdatesEx(const base::Context& ctx,
                                                          const ManagedObjectReference& collector,
                                                          const std::string& version,
                                                          const std::optional<WaitOptions>& options = {});
  // WaitForUpdatesEx from `version` on for as long as the manager says its answer
  // was truncated (an initial collection in batches), each update set handed to
  // `on_set` in order. The next set is asked for as soon as the one before has been
  // read, while that one is decoded and handled, so the manager's work and the
  // transfer overlap with this side's; the calls and their order are those of
  // WaitForUpdatesEx in a loop. `on_set` runs on the caller's thread and must not
  // use this client. Returns after the first set that is not truncated, after a wait
  // that ended without one, or with the first error (once every set read before it
  // has been handed over).
  base::Error WaitForUpdateSets(const base::Context& ctx, const ManagedObjectReference& collector,
                                const std::string& version, const std::optional<WaitOptions>& options,
                                const std::function<void(UpdateSet&)>& on_set);

  // RetrieveProperties on `collector` (ServiceContent().PropertyCollector when empty).
  base::Result<std::vector<ObjectContent>> RetrieveProperties(const base::Context& ctx,
                                                              const ManagedObjectReference& collector,
                                                              const std::vector<PropertyFilterSpec>& specs);

  // Waits for changes of `paths` of `object`: a property collector and a filter of
  // their own (created from ServiceContent().PropertyCollector), then update sets in
  // turn; `on_changes` gets the changes of each object update of `object` and
  // returns true to end the wait. The filter and collector are destroyed on every
  // way out. Errors of the manager and of the context are returned.
  base::Error WaitForProperties(const base::Context& ctx, const ManagedObjectReference& object,
                                const std::vector<std::string>& paths,
                                const std::function<bool(const std::vector<PropertyChange>&)>& on_changes);

  // ---- Tasks -------------------------------------------------------------------

  // CreateDVPortgroup_Task on a distributed switch: the task's reference.
  base::Result<ManagedObjectReference> CreateDVPortgroupTask(const base::Context& ctx,
                                                             const ManagedObjectReference& dvs,
                                                             const std::vector<DVPortgroupConfigSpec>& specs);
  // Waits (through WaitForProperties on "info") until the task is "success" or
  // "error" and returns its final information. A task in "error" gives an error of
  // kind kTaskFault ("the localized message", cause kind = fault name); an "info"
  // that is not a TaskInfo is an error.
  base::Result<TaskInfo> WaitForTask(const base::Context& ctx, const ManagedObjectReference& task);

 private:
  Client() = default;
  // Sends one call built with Request (soap.h, the SDK's own) and reads the reply once. A fault is
  // an error of kind kSoapFault; a reply that is not a SOAP envelope, a status other
  // than 200 without a fault, or a body over the size limit is an error.
  base::Result<Reply> RoundTrip(const base::Context& ctx, const Request& request);

  base::Result<Reply> Send(const base::Context& ctx, const Request& request);
  // WaitForUpdatesEx's round trips: the reply that carries an update set, or none
  // when the wait ended without one.
  base::Result<std::optional<Reply>> waitForUpdatesReply(const base::Context& ctx,
                                                         const ManagedObjectReference& collector,
                                                         const std::string& version,
                                                         const std::optional<WaitOptions>& options);

  utils::URL url_;
  bool insecure_ = false;
  std::string trusted_pem_;
  std::unique_ptr<utils::http::Client> http_;
  sdk::dravon::ServiceContent content_;
  UserSession session_;
};

namespace rest {

// The REST session client: base address scheme://host/rest/com/korvane of the
// connection, the same TLS setting, its own cookie jar seeded with the connection's
// cookies that apply to the base address.
class Client {
 public:
  static std::unique_ptr<Client> NewClient(dravon::Client& connection);

  // POST {base}/cis/session with HTTP Basic authentication, through Do.
  base::Error Login(const base::Context& ctx, const std::string& username, const std::string& password);
  // DELETE {base}/cis/session, through Do.
  base::Error Logout(const base::Context& ctx);

  // Sends req: Content-Type "application/json" on POST/PATCH without one, Accept
  // "application/json" always. Status 200: when `value` is given, the reply's "value"
  // member is stored there; otherwise the body is not read. Other statuses fail as
  // StatusError says. Transport errors (a done ctx included) are returned unchanged.
  base::Error Do(const base::Context& ctx, utils::http::Request req, base::Dynamic* value = nullptr);

  // The raw road to the manager for requests with rules of their own: sends req as
  // it is through the session's HTTP client (cookies of the address ride along;
  // an address on the manager's host outside the base path, such as a download
  // endpoint, carries the session cookie too) and returns the reply whatever its
  // status. With a sink the body goes there instead of into the reply.
  base::Result<utils::http::Response> Send(const base::Context& ctx, const utils::http::Request& req,
                                           const utils::http::BodySink& sink = {});

  // The status rules of Do: 200 is success; 400 gives "STATUS: BODY" (the body
  // trimmed of white space); any other "METHOD ADDRESS: STATUS". Address and body
  // are cut to 1 KiB. The error's code is the status.
  static base::Error StatusError(const std::string& method, const std::string& url,
                                 const utils::http::Response& resp);

  // The base address, e.g. https://mgr/rest/com/korvane.
  const std::string& BaseURL() const { return base_; }
  // The HTTP client (with the session cookie) for plain requests.
  utils::http::Client& HTTPClient() { return *http_; }

 private:
  Client() = default;
  std::string base_;
  std::unique_ptr<utils::http::Client> http_;
};

}  // namespace rest
}  // namespace sdk::dravon
