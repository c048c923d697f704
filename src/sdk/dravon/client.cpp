// The SOAP side of the manager client: one HTTP client with its own cookie jar, the
// service content and the login session.
#include "sdk/dravon/client.h"

#include <cstdlib>
#include <future>
#include <system_error>

#include "base/format.h"
#include "sdk/dravon/codec.h"
#include "sdk/dravon/soap.h"

namespace sdk::dravon {
namespace {

// Sent as the SOAPAction header of every call made through Send.
constexpr const char* kSoapAction = "urn:cirq25/6.7";
// The fixed reference that RetrieveServiceContent and CurrentTime are addressed to.
const ManagedObjectReference kServiceInstance{"ServiceInstance", "ServiceInstance"};

// A wait without its own limit is sent in slices of this length, so that a
// cancelled context is noticed between them.
constexpr int kWaitSliceSeconds = 10;

// The locale of Login: ZENDREL_LOCALE, "en_US" when unset or empty, none for "_".
std::optional<std::string> LoginLocale() {
  const char* v = std::getenv("ZENDREL_LOCALE");
  if (v == nullptr || *v == '\0') return std::string("en_US");
  if (std::string_view(v) == "_") return std::nullopt;
  return std::string(v);
}

// Shared by the calls whose answer is one reference: transport and fault errors pass through, and
// a reply without a returnval is an error naming `method`.
base::Result<ManagedObjectReference> RefResult(const base::Result<Reply>& reply, std::string_view method) {
  if (!reply) return reply.error();
  base::xml::Node rv = reply->ReturnVal();
  if (!rv) return base::Errorf("soap: %s: reply without returnval", method);
  ManagedObjectReference ref;
  DecodeRecord(rv, ref);
  return ref;
}

// For calls whose reply carries nothing of use: only the error is kept.
base::Error NoResult(const base::Result<Reply>& reply) { return reply ? base::Error() : reply.error(); }

// Used both by the long-lived client and by each deadline-bound one in Send, so both have the same
// TLS settings and the same cap on reply size.
utils::http::ClientOptions HttpOptions(bool insecure, const std::string& trusted_pem) {
  utils::http::ClientOptions opt;
  opt.tls.insecure_skip_verify = insecure;
  if (!trusted_pem.empty()) opt.tls.extra_roots_pem.push_back(trusted_pem);
  opt.max_body_bytes = Reply::kMaxReplyBytes;
  return opt;
}

}  // namespace

// Drops the user information, so the name and password are kept neither in url_ nor in what URL()
// or MarshalJSON give out. Nothing is sent here.
std::unique_ptr<Client> Client::NewSoapClient(const utils::URL& url, bool insecure,
                                              std::string_view trusted_certificate_pem) {
  std::unique_ptr<Client> c(new Client());
  c->url_ = url;
  c->url_.User.reset();
  c->insecure_ = insecure;
  c->trusted_pem_ = std::string(trusted_certificate_pem);
  c->http_ = std::make_unique<utils::http::Client>(HttpOptions(insecure, c->trusted_pem_));
  return c;
}

// Order matters: Login addresses content_.SessionManager, which only RetrieveServiceContent fills.
// A URL without a user gives a client with service content but no session.
base::Result<std::unique_ptr<Client>> Client::NewClient(const base::Context& ctx, const utils::URL& url, bool insecure,
                                                        std::string_view trusted_certificate_pem) {
  auto c = NewSoapClient(url, insecure, trusted_certificate_pem);
  if (auto sc = c->RetrieveServiceContent(ctx); !sc) return sc.error();
  if (url.User) {
    if (auto us = c->Login(ctx, url.User->Username, url.User->Password); !us) return us.error();
  }
  return c;
}

base::Result<Reply> Client::Send(const base::Context& ctx, const Request& request,
                                 std::optional<std::chrono::milliseconds> timeout) {
  // A context that is already done fails the call before anything is sent.
  if (auto err = ctx.Err()) return err;
  utils::http::Request req;
  req.method = "POST";
  req.url = url_.String();
  req.body = request.Envelope();
  req.headers.Set("Content-Type", "text/xml; charset=\"utf-8\"");
  req.headers.Set("SOAPAction", kSoapAction);
  // Only an initial value; both branches below overwrite it.
  base::Result<utils::http::Response> resp = base::Error("soap: not sent");
  if (timeout) {
    // The HTTP client's time-out is fixed when it is made: a call bounded by a
    // deadline goes through a client of its own that shares the session's cookies.
    auto opt = HttpOptions(insecure_, trusted_pem_);
    // A deadline already passed, or less than 1 ms away, still gives a positive time-out of 1 ms.
    opt.request_timeout = std::max(*timeout, std::chrono::milliseconds(1));
    utils::http::Client bounded(opt, http_->jar());
    resp = bounded.Do(req);
  } else {
    resp = http_->Do(req);
  }
  if (!resp) {
    // When the transport failed because the context ended, the context's error is returned with
    // the transport error as its cause, so callers see the cancellation or the deadline.
    if (auto err = ctx.Err()) return err.WithCause(resp.error());
    return resp.error();
  }
  if (resp->body_error) return resp->body_error;
  const int status = resp->status;
  // Status and status line are copied before the body is moved into the parser.
  const std::string status_line = resp->status_line;
  auto reply = Reply::Parse(std::move(resp->body));
  // A SOAP fault wins over the status, since faults arrive with a non-200 status. Other parse
  // errors are returned only with status 200; any other status reports the status line instead.
  if (!reply && base::IsKind(reply.error(), kSoapFault)) return reply.error();
  if (status != 200) return base::Error(base::Sprintf("%s %s: %s", req.method, req.url, status_line), "", status);
  return reply;
}

// The time-out is the time left to the deadline. Example: a deadline 2.5 s away gives 2500 ms; a
// passed one gives a negative value, which Send raises to 1 ms.
base::Result<Reply> Client::RoundTrip(const base::Context& ctx, const Request& request) {
  std::optional<std::chrono::milliseconds> timeout;
  if (ctx.deadline()) {
    timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.deadline() - std::chrono::steady_clock::now());
  }
  return Send(ctx, request, timeout);
}

// The content is kept in content_, which Login, the view, search and collector calls all read
// their managed-object references from.
base::Result<ServiceContent> Client::RetrieveServiceContent(const base::Context& ctx) {
  auto reply = RoundTrip(ctx, Request("RetrieveServiceContent", kServiceInstance));
  if (!reply) return reply.error();
  base::xml::Node rv = reply->ReturnVal();
  if (!rv) return base::Error("soap: RetrieveServiceContent: reply without returnval");
  sdk::dravon::ServiceContent content;
  DecodeRecord(rv, content);
  content_ = content;
  return content;
}

base::Result<UserSession> Client::Login(const base::Context& ctx, const std::string& username,
                                        const std::string& password) {
  // Fails without a request when RetrieveServiceContent has not run or named no session manager.
  if (content_.SessionManager.Value.empty()) return base::Error("soap: service content names no session manager");
  Request req("Login", content_.SessionManager);
  req.Text("userName", username).Text("password", password);
  if (auto locale = LoginLocale()) req.Text("locale", *locale);
  auto reply = RoundTrip(ctx, req);
  if (!reply) return reply.error();
  base::xml::Node rv = reply->ReturnVal();
  if (!rv) return base::Error("soap: Login: reply without returnval");
  UserSession session;
  DecodeRecord(rv, session);
  // The session cookie stays in the HTTP client's jar; session_ only records what the manager
  // returned.
  session_ = session;
  return session;
}

base::Error Client::Logout(const base::Context& ctx) {
  // session_ is left as it was; only the manager's session ends.
  return NoResult(RoundTrip(ctx, Request("Logout", content_.SessionManager)));
}

nlohmann::json Client::MarshalJSON() const {
  // url_ carries no user information since NewSoapClient, so neither password nor cookie is
  // written.
  return nlohmann::json{{"url", url_.String()}, {"insecure", insecure_}};
}

base::Result<std::optional<ManagedObjectReference>> Client::FindByUuid(const base::Context& ctx,
                                                                       const ManagedObjectReference& search_index,
                                                                       std::string_view uuid, bool vm_search,
                                                                       std::optional<bool> instance_uuid) {
  // An empty search_index value means the service content's search index.
  Request req("FindByUuid", search_index.Value.empty() ? content_.SearchIndex : search_index);
  req.Text("uuid", uuid).Bool("vmSearch", vm_search);
  if (instance_uuid) req.Bool("instanceUuid", *instance_uuid);
  auto reply = RoundTrip(ctx, req);
  if (!reply) return reply.error();
  base::xml::Node rv = reply->ReturnVal();
  // No returnval is the manager's "no match" and gives an empty optional, not an error.
  if (!rv) return std::optional<ManagedObjectReference>();
  ManagedObjectReference ref;
  DecodeRecord(rv, ref);
  return std::optional<ManagedObjectReference>(ref);
}

base::Result<std::string> Client::CurrentTime(const base::Context& ctx) {
  auto reply = RoundTrip(ctx, Request("CurrentTime", kServiceInstance));
  if (!reply) return reply.error();
  return std::string(reply->ReturnVal().Text());
}

base::Result<ManagedObjectReference> Client::CreatePropertyCollector(const base::Context& ctx) {
  return RefResult(RoundTrip(ctx, Request("CreatePropertyCollector", content_.PropertyCollector)),
                   "CreatePropertyCollector");
}

base::Error Client::DestroyPropertyCollector(const base::Context& ctx, const ManagedObjectReference& collector) {
  return NoResult(RoundTrip(ctx, Request("DestroyPropertyCollector", collector)));
}

base::Result<ManagedObjectReference> Client::CreateContainerView(const base::Context& ctx,
                                                                 const ManagedObjectReference& container,
                                                                 const std::vector<std::string>& types,
                                                                 bool recursive) {
  Request req("CreateContainerView", content_.ViewManager);
  req.Ref("container", container);
  // One "type" element per entry; none at all asks for every type.
  for (const auto& t : types) req.Text("type", t);
  req.Bool("recursive", recursive);
  return RefResult(RoundTrip(ctx, req), "CreateContainerView");
}

base::Result<ManagedObjectReference> Client::CreateListView(const base::Context& ctx,
                                                            const std::vector<ManagedObjectReference>& objects) {
  Request req("CreateListView", content_.ViewManager);
  for (const auto& o : objects) req.Ref("obj", o);
  return RefResult(RoundTrip(ctx, req), "CreateListView");
}

base::Result<std::vector<ManagedObjectReference>> Client::ModifyListView(
    const base::Context& ctx, const ManagedObjectReference& view, const std::vector<ManagedObjectReference>& add,
    const std::vector<ManagedObjectReference>& remove) {
  Request req("ModifyListView", view);
  for (const auto& o : add) req.Ref("add", o);
  for (const auto& o : remove) req.Ref("remove", o);
  auto reply = RoundTrip(ctx, req);
  if (!reply) return reply.error();
  std::vector<ManagedObjectReference> unresolved;
  // Each returnval becomes one unresolved reference, in reply order.
  for (base::xml::Node rv : reply->ReturnVals()) DecodeRecord(rv, unresolved.emplace_back());
  return unresolved;
}

base::Error Client::DestroyView(const base::Context& ctx, const ManagedObjectReference& view) {
  return NoResult(RoundTrip(ctx, Request("DestroyView", view)));
}

base::Result<ManagedObjectReference> Client::CreateFilter(const base::Context& ctx,
                                                          const ManagedObjectReference& collector,
                                                          const PropertyFilterSpec& spec, bool partial_updates) {
  Request req("CreateFilter", collector);
  req.Object("spec", spec).Bool("partialUpdates", partial_updates);
  return RefResult(RoundTrip(ctx, req), "CreateFilter");
}

base::Error Client::DestroyPropertyFilter(const base::Context& ctx, const ManagedObjectReference& filter) {
  return NoResult(RoundTrip(ctx, Request("DestroyPropertyFilter", filter)));
}

base::Result<std::optional<UpdateSet>> Client::WaitForUpdatesEx(const base::Context& ctx,
                                                                const ManagedObjectReference& collector,
                                                                const std::string& version,
                                                                const std::optional<WaitOptions>& options) {
  auto reply = waitForUpdatesReply(ctx, collector, version, options);
  if (!reply) return reply.error();
  // An empty optional means the wait ended without an update set.
  if (!*reply) return std::optional<UpdateSet>();
  UpdateSet set;
  DecodeRecord((*reply)->ReturnVal(), set);
  return std::optional<UpdateSet>(std::move(set));
}

base::Error Client::WaitForUpdateSets(const base::Context& ctx, const ManagedObjectReference& collector,
                                      const std::string& version, const std::optional<WaitOptions>& options,
                                      const std::function<void(UpdateSet&)>& on_set) {
  using Fetched = base::Result<std::optional<Reply>>;
  // ctx, collector and options are captured by value, so a call run on another thread by
  // std::async has its own copies; `this` is shared.
  auto fetch = [this, ctx, collector, options](const std::string& from) {
    return waitForUpdatesReply(ctx, collector, from, options);
  };
  Fetched current = fetch(version);
  for (;;) {
    if (!current) return current.error();
    if (!*current) return {};
    // The reply is moved out so `current` can be reassigned below while `rv` still points into
    // this reply.
    const Reply reply = std::move(**current);
    const base::xml::Node rv = reply.ReturnVal();
    // What decides the next call is read off the reply before the rest is decoded,
    // the way the decoder reads it.
    bool truncated = false;
    // `truncated` and the next version are read first, so the next call can start before this set
    // is decoded.
    ParseBool(Child(rv, "truncated").Text(), truncated);
    const std::string next_version(Child(rv, "version").Text());
    std::future<Fetched> next;
    if (truncated) {
      try {
        // Example: a first reply truncated with version "1" starts fetch("1") here, while this set
        // is decoded and passed to on_set.
        next = std::async(std::launch::async, fetch, next_version);
      } catch (const std::system_error&) {
        // No thread to spare: the next call goes out once this set is handled.
      }
    }
    UpdateSet set;
    DecodeRecord(rv, set);
    on_set(set);
    // A set that is not truncated ends the loop; no next call was started for it.
    if (!truncated) return {};
    // get() waits for the call started above; without one, the call is made now on this thread.
    current = next.valid() ? next.get() : fetch(next_version);
  }
}

base::Result<std::optional<Reply>> Client::waitForUpdatesReply(const base::Context& ctx,
                                                               const ManagedObjectReference& collector,
                                                               const std::string& version,
                                                               const std::optional<WaitOptions>& options) {
  using Clock = std::chrono::steady_clock;
  const WaitOptions asked = options.value_or(WaitOptions{});
  // When the caller's own wait ends; none: until something changes.
  std::optional<Clock::time_point> wait_until;
  // A negative MaxWaitSeconds counts as 0, so the wait ends now.
  if (asked.MaxWaitSeconds) wait_until = Clock::now() + std::chrono::seconds(std::max(0, *asked.MaxWaitSeconds));
  // Slicing applies with no limit, with any deadline, or with a limit above one slice; a limit of
  // 0 to 10 s without a deadline is sent once as given.
  const bool sliced = !asked.MaxWaitSeconds || ctx.deadline() || *asked.MaxWaitSeconds > kWaitSliceSeconds;
  for (;;) {
    if (auto err = ctx.Err()) return err;
    std::optional<WaitOptions> send = options;
    std::optional<std::chrono::milliseconds> timeout;
    // A limit of 0 or less is a poll and is sent as given, not sliced.
    if (sliced && (!asked.MaxWaitSeconds || *asked.MaxWaitSeconds > 0)) {
      // Seconds this slice may block: the caller's remaining wait, the remaining
      // time to the deadline (rounded up; the HTTP time-out stops at the deadline
      // itself), and the slice length when the context can only be cancelled.
      long long secs = kWaitSliceSeconds;
      if (wait_until) {
        auto left = std::chrono::ceil<std::chrono::seconds>(*wait_until - Clock::now()).count();
        // Example: MaxWaitSeconds 25 with no deadline sends 10, 10, then ceil(~5) = 5; after that
        // third empty reply wait_until has passed and the wait ends.
        secs = std::min<long long>(secs, std::max<long long>(left, 0));
      }
      if (ctx.deadline()) {
        auto left = *ctx.deadline() - Clock::now();
        timeout = std::chrono::duration_cast<std::chrono::milliseconds>(left);
        // Example: no limit and a deadline 3.2 s away give secs = min(10, 4) = 4 and a 3200 ms
        // HTTP time-out, which cuts the call at the deadline itself.
        secs = std::min<long long>(secs, std::chrono::ceil<std::chrono::seconds>(left).count());
      }
      send = asked;
      // A passed deadline makes secs negative, which is sent as 0; Send's own context check then
      // returns the deadline error.
      send->MaxWaitSeconds = static_cast<std::int32_t>(std::max<long long>(secs, 0));
    } else if (ctx.deadline()) {
      // Reached only for a poll under a deadline: the options go as given, bounded by the time
      // left.
      timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.deadline() - Clock::now());
    }
    Request req("WaitForUpdatesEx", collector);
    // The first call omits the version to get the initial set.
    if (!version.empty()) req.Text("version", version);
    if (send) req.Object("options", *send);
    auto reply = Send(ctx, req, timeout);
    if (!reply) return reply.error();
    if (reply->ReturnVal()) return std::optional<Reply>(std::move(*reply));
    // An unsliced call or a poll gets a single round trip; only sliced waits repeat an empty
    // answer.
    if (!sliced || (asked.MaxWaitSeconds && *asked.MaxWaitSeconds <= 0)) return std::optional<Reply>();
    if (wait_until && Clock::now() >= *wait_until) return std::optional<Reply>();
    // A context cancelled during a slice ends the wait here instead of sending another slice.
    if (auto err = ctx.Err()) return err;
  }
}

base::Result<std::vector<ObjectContent>> Client::RetrieveProperties(const base::Context& ctx,
                                                                    const ManagedObjectReference& collector,
                                                                    const std::vector<PropertyFilterSpec>& specs) {
  // An empty collector value means the service content's property collector.
  Request req("RetrieveProperties", collector.Value.empty() ? content_.PropertyCollector : collector);
  for (const auto& s : specs) req.Object("specSet", s);
  auto reply = RoundTrip(ctx, req);
  if (!reply) return reply.error();
  std::vector<ObjectContent> out;
  // Each returnval becomes one ObjectContent, in reply order.
  for (base::xml::Node rv : reply->ReturnVals()) DecodeRecord(rv, out.emplace_back());
  return out;
}

base::Error Client::WaitForProperties(const base::Context& ctx, const ManagedObjectReference& object,
                                      const std::vector<std::string>& paths,
                                      const std::function<bool(const std::vector<PropertyChange>&)>& on_changes) {
  auto collector = CreatePropertyCollector(ctx);
  if (!collector) return collector.error();
  PropertyFilterSpec spec;
  // One property spec for the object's own type with only the given paths, and one object spec for
  // the object itself with no traversal.
  spec.PropSet.push_back(PropertySpec{.Type = object.Type, .All = false, .PathSet = paths});
  spec.ObjectSet.push_back(ObjectSpec{.Obj = object, .Skip = false, .SelectSet = {}});
  auto filter = CreateFilter(ctx, *collector, spec, true);
  base::Error result;
  if (!filter) {
    result = filter.error();
  } else {
    std::string version;
    bool done = false;
    while (!done) {
      // Each wait starts from the version of the last set, so only later changes arrive. An empty
      // answer keeps the version and waits again.
      auto set = WaitForUpdatesEx(ctx, *collector, version);
      if (!set) {
        result = set.error();
        break;
      }
      if (!*set) continue;
      version = (*set)->Version;
      for (const auto& fu : (*set)->FilterSet) {
        for (const auto& ou : fu.ObjectSet) {
          // Only updates of `object` reach on_changes; once it returns true the rest of the set is
          // skipped.
          if (!done && ou.Obj == object) done = on_changes(ou.ChangeSet);
        }
      }
    }
  }
  // Cleaned up also when the caller's context has ended.
  const base::Context cleanup = base::Context::Background();
  // Cleanup errors are dropped so that the wait's own result is what the caller gets. The
  // collector always exists here, since its failure returned earlier.
  if (filter) DestroyPropertyFilter(cleanup, *filter).Ignore();
  DestroyPropertyCollector(cleanup, *collector).Ignore();
  return result;
}

base::Result<ManagedObjectReference> Client::CreateDVPortgroupTask(const base::Context& ctx,
                                                                   const ManagedObjectReference& dvs,
                                                                   const std::vector<DVPortgroupConfigSpec>& specs) {
  Request req("CreateDVPortgroup_Task", dvs);
  // Each spec is sent as its own "spec" element; the reply is the task's reference.
  for (const auto& s : specs) req.Object("spec", s);
  return RefResult(RoundTrip(ctx, req), "CreateDVPortgroup_Task");
}

base::Result<TaskInfo> Client::WaitForTask(const base::Context& ctx, const ManagedObjectReference& task) {
  std::optional<TaskInfo> info;
  std::string wrong_type;
  auto err = WaitForProperties(ctx, task, {"info"}, [&](const std::vector<PropertyChange>& changes) {
    for (const auto& c : changes) {
      // Other properties and unset values are skipped; each later "info" replaces the one before.
      if (c.Name != "info" || !c.Val.IsSet()) continue;
      const TaskInfo* ti = c.Val.As<TaskInfo>();
      if (ti == nullptr) {
        // A value of another type ends the wait, and its type name goes into the error below.
        wrong_type = c.Val.TypeName();
        return true;
      }
      info = *ti;
    }
    // The wait ends once the latest info is in state success or error.
    return info && (info->State == kTaskSuccess || info->State == kTaskError);
  });
  if (err) return err;
  if (!wrong_type.empty() || !info) return base::Errorf("task %s: info is a %q, not a TaskInfo", task.Value, wrong_type);
  if (info->State == kTaskError) {
    std::string message = info->Error ? info->Error->LocalizedMessage : "";
    std::string fault = info->Error ? info->Error->Fault.TypeName() : "";
    if (message.empty()) message = base::Sprintf("task %s failed", task.Value);
    // Example: a task failing with DuplicateName gives an error of kind kTaskFault whose cause has
    // the same message and kind "DuplicateName". An empty message becomes "task ID failed".
    return base::Error(message, std::string(kTaskFault)).WithCause(base::Error(message, fault));
  }
  return *info;
}

}  // namespace sdk::dravon
