// Our client of the virtualization manager: the SOAP connection (service content,
// session login and logout) and the REST session client built from it. Both speak
// the wire format of the manager (SOAP at /sdk, REST under /rest/com/korvane).
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "utils/http/client.h"
#include "utils/url.h"

namespace sdk::dravon {

struct ManagedObjectReference {
  std::string Type;
  std::string Value;
};

struct AboutInfo {
  std::string Name, FullName, Vendor, Version, Build, OsType, ApiType, ApiVersion, InstanceUuid;
};

struct ServiceContent {
  ManagedObjectReference RootFolder, PropertyCollector, ViewManager, SessionManager, SearchIndex;
  AboutInfo About;
};

struct UserSession {
  std::string Key, UserName, FullName, LoginTime, LastActiveTime, Locale;
};

// Kind of the error of a SOAP fault; its message is "ServerFaultCode: TEXT" and its
// detail name (such as "InvalidLogin") is carried as the kind of its cause.
inline constexpr std::string_view kSoapFault = "soap.Fault";

// The manager connection: a SOAP client with a logged-in session.
class Client {
 public:
  // Opens the connection: a SOAP client for `url` without its user information,
  // RetrieveServiceContent, then Login with the URL's user name and password when
  // it carries them (locale from ZENDREL_LOCALE: unset/empty -> "en_US", "_" -> none).
  // Transport, TLS and SOAP fault errors are returned as they are.
  static base::Result<std::unique_ptr<Client>> NewClient(const base::Context& ctx, const utils::URL& url,
                                                        bool insecure);

  // Ends the SOAP session.
  base::Error Logout(const base::Context& ctx);

  const sdk::dravon::ServiceContent& ServiceContent() const { return content_; }
  const UserSession& Session() const { return session_; }
  // The SOAP address, without user information.
  const utils::URL& URL() const { return url_; }
  bool Insecure() const { return insecure_; }
  utils::http::Client& HTTPClient() { return *http_; }

  // Sends one SOAP call: `body` is the method element (already namespaced, with
  // its _this and arguments); returns the parsed reply document's text or the fault.
  base::Result<std::string> RoundTrip(const base::Context& ctx, const std::string& body);

 private:
  Client() = default;
  utils::URL url_;
  bool insecure_ = false;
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
  base::Error Do(const base::Context& ctx, utils::http::Request req, nlohmann::json* value = nullptr);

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
