// Plexa-T: JSON under /api/v1, sessions under /api/session.
#include <string_view>

#include "base/format.h"
#include "plexa-sim/api.h"

namespace plexasim {
namespace {

using tools::sim::Call;

// This is the cookie name for Plexa-T sessions; the observer also looks for it when labelling
// auth.
constexpr const char* kCookie = "JSESSIONID";

// This gives the name placed in an error's httpStatus field. Any status not listed here, such as
// 429, is named INTERNAL_SERVER_ERROR.
const char* StatusName(int status) {
  switch (status) {
    case 400: return "BAD_REQUEST";
    case 401: return "UNAUTHORIZED";
    case 403: return "FORBIDDEN";
    case 404: return "NOT_FOUND";
    case 405: return "METHOD_NOT_ALLOWED";
    case 412: return "PRECONDITION_FAILED";
    case 413: return "REQUEST_ENTITY_TOO_LARGE";
    default: return "INTERNAL_SERVER_ERROR";
  }
}

// These are the methods that need the session's X-XSRF-TOKEN when they come with a cookie; GET and
// other reads do not.
bool Writes(const std::string& method) { return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH"; }

// Basic credentials of a known user; writes 401 or 403 otherwise.
bool BasicOk(const TApi& api, Call& call) {
  // Without a Basic header the answer is 401; a header with an unknown user or wrong password gets
  // 403.
  auto creds = tools::sim::BasicCredentials(call.req);
  if (!creds) {
    TError(call, 401, "The credentials were missing");
    return false;
  }
  if (!api.users.Check(creds->first, creds->second)) {
    TError(call, 403, "The username/password combination is incorrect or the account specified has been locked");
    return false;
  }
  return true;
}

// A session cookie, when sent, decides: it must be live, and a write must carry
// its token. Without one, Basic.
bool Authorized(const TApi& api, Call& call) {
  // A non-empty cookie decides on its own: a request with a dead cookie gets 401 even if it also
  // carries valid Basic.
  const std::string cookie = call.Cookie(kCookie);
  if (cookie.empty()) return BasicOk(api, call);
  auto session = api.sessions.Find(cookie);
  if (!session) {
    TError(call, 401, "The session is not valid");
    return false;
  }
  // The token must equal the session's exactly. A missing header compares as empty and so fails.
  if (Writes(call.req.method) && call.req.get_header_value("X-XSRF-TOKEN") != session->xsrf) {
    TError(call, 403, "The request lacks the session's X-XSRF-TOKEN");
    return false;
  }
  return true;
}

// Who is asking; the guard has let the request through.
std::string User(const TApi& api, const Call& call) {
  // The session is looked up before Basic, the same order Authorized uses, so a session's user
  // wins when both are sent.
  if (auto s = api.sessions.Find(call.Cookie(kCookie))) return s->user;
  auto creds = tools::sim::BasicCredentials(call.req);
  return creds ? creds->first : "";
}

void Reply(Call& call, Answer a) {
  // When an Answer has status 400 or above, its error text goes into the TError envelope and its
  // body is ignored.
  if (a.status >= 400) return TError(call, a.status, a.error);
  call.res.status = a.status;
  // Success bodies from the store are already JSON text, so they are moved in without being parsed
  // again.
  call.res.body = std::move(a.body);
  call.res.set_header("Content-Type", "application/json");
}

const std::string* Param(const Call& call, const char* name) {
  // nullptr means the parameter is absent. "page_size=" instead yields a pointer to "", which List
  // refuses.
  auto it = call.req.params.find(name);
  return it == call.req.params.end() ? nullptr : &it->second;
}

// The request body, recorded for the last-request hook; none when the
// connection was cut or the body is over the cap (the kit answers 413 then).
std::optional<std::string> Body(const TApi& api, Call& call) {
  // When ReadAll yields nothing, no reply is written here, and callers then skip their reply too.
  auto body = call.ReadAll();
  if (body) api.observer.SetBody(call.req, *body);
  return body;
}

}  // namespace

void TError(Call& call, int status, const std::string& message) {
  // A 401 carries a Basic challenge, so clients know to send credentials.
  if (status == 401) call.res.set_header("WWW-Authenticate", R"(Basic realm="plexa")");
  call.res.status = status;
  // Invalid UTF-8, for example in a path echoed into the message, is replaced instead of making
  // dump throw.
  call.res.set_content(Json{{"httpStatus", StatusName(status)},
                                      {"error_code", status},
                                      {"error_message", message},
                                      {"module_name", "common-services"}}
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       "application/json");
}

void RegisterT(tools::sim::Router& router, std::shared_ptr<TApi> api) {
  // Every authorized route shares this guard. The shared_ptr captured in it keeps the TApi alive
  // for as long as the routes exist.
  const tools::sim::RouteOptions authorized{.guard = [api](Call& call) { return Authorized(*api, call); }};
  const std::string p = PrefixPattern(api->prefix);

  router.Add("POST", p + "/api/session/create", [api](Call& call) {
    // The reply has no body: the session id goes out in Set-Cookie as "JSESSIONID=...; Path=/;
    // Secure; HttpOnly" and the token in its own header.
    auto [cookie, xsrf] = api->sessions.Create(User(*api, call));
    call.res.status = 200;
    call.res.set_header("Set-Cookie", base::Sprintf("%s=%s; Path=/; Secure; HttpOnly", std::string(kCookie), cookie));
    call.res.set_header("X-XSRF-TOKEN", xsrf);
  }, {.guard = [api](Call& call) { return BasicOk(*api, call); }});
  router.Add("POST", p + "/api/session/destroy", [api](Call& call) {
    api->sessions.Destroy(call.Cookie(kCookie));
    call.res.status = 200;
  }, {.guard = [api](Call& call) {
    // Without a cookie, destroy answers 401 instead of falling back to Basic. With a cookie,
    // Authorized applies, and because POST is a write it also demands the XSRF token.
    if (call.Cookie(kCookie).empty()) {
      TError(call, 401, "No session to destroy");
      return false;
    }
    return Authorized(*api, call);
  }});

  router.Add("GET", p + "/api/v1/node", [api](Call& call) {
    // The node is copied so the shared record is not changed. system_time is the current time on
    // every call.
    Json node = api->node;
    node["system_time"] = NowMs();
    Json ordered = Json::object();
    // Only these keys are sent, in this order; any other key in the node record is never shown.
    for (const char* k : {"node_version", "product_version", "kernel_version", "hostname", "fully_qualified_domain_name",
                          "node_uuid", "system_time", "timezone"}) {
      if (node.contains(k)) ordered[k] = node[k];
    }
    call.res.status = 200;
    call.res.set_content(ordered.dump(), "application/json");
  }, authorized);
  router.Add("GET", p + "/api/v1/aaa/user-info", [api](Call& call) {
    call.res.status = 200;
    call.res.set_content(Json{{"user_name", User(*api, call)}, {"roles", Json::array({"enterprise_admin"})}}.dump(),
                         "application/json");
  }, authorized);

  // Kinds() returns a static vector, so the &kind captured by each handler stays valid for the
  // program's life.
  for (const KindSpec& kind : Kinds()) {
    const std::string coll = p + "/api/v1/" + kind.collection;
    // The id segment is captured as match[1]. "[^/]+" means an id containing '/' matches no item
    // route.
    const std::string item = coll + "/([^/]+)";
    router.Add("GET", coll, [api, &kind](Call& call) {
      ListQuery q{.page_size = Param(call, "page_size"), .cursor = Param(call, "cursor")};
      // Index 2 is the logical-router kind, the only one filtered by router_type.
      if (kind.index == 2) q.router_type = Param(call, "router_type");
      Reply(call, api->store.List(kind, q));
    }, authorized);
    router.Add("GET", item, [api, &kind](Call& call) { Reply(call, api->store.Get(kind, call.match[1])); }, authorized);
    // Per Kinds, DHCP profiles and metadata proxies are creatable and deletable, and only metadata
    // proxies are updatable.
    if (kind.creatable) {
      router.Add("POST", coll, [api, &kind](Call& call) {
        if (auto body = Body(*api, call)) Reply(call, api->store.Create(kind, *body, User(*api, call)));
      }, authorized);
      router.Add("DELETE", item, [api, &kind](Call& call) { Reply(call, api->store.Delete(kind, call.match[1])); },
                 authorized);
    }
    if (kind.updatable) {
      router.Add("PUT", item, [api, &kind](Call& call) {
        if (auto body = Body(*api, call)) Reply(call, api->store.Update(kind, call.match[1], *body, User(*api, call)));
      }, authorized);
    }
  }

  // Whatever else: 405 on a known path, 404 on the rest, after the credentials.
  std::string known = R"(/api/v1/(node|aaa/user-info)|/api/session/(create|destroy))";
  // For example this adds "|/api/v1/md-proxies(/[^/]+)?", so a PATCH of /api/v1/md-proxies/x is a
  // known path and gets 405.
  for (const KindSpec& kind : Kinds()) known += base::Sprintf("|/api/v1/%s(/[^/]+)?", std::string(kind.collection));
  known = p + "(" + known + ")";
  const std::regex known_re(known);
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    // These routes match any path, but they are behind the same guard, so a request without valid
    // credentials gets 401 before any 404 or 405.
    router.Add(method, R"([\s\S]*)", [known_re](Call& call) {
      if (std::regex_match(call.req.path, known_re)) {
        return TError(call, 405, base::Sprintf("%s is not served on %s", call.req.method, call.req.path));
      }
      TError(call, 404, base::Sprintf("no such resource: %s", call.req.path));
    }, authorized);
  }
}

}  // namespace plexasim
