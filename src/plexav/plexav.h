// The client of a Plexa-V network manager: XML over HTTPS under "/api/2.0", HTTP
// Basic on every request, no session. It checks the credentials, reads the
// transport zones (VDN scopes), the distributed switches and the registration with
// the Dravon manager, fetches the manager's certificate, and gathers them into one
// Discovery record.
//
//   auto client = plexav::NewClientFromAuth(&auth);   // checks the credentials
//   if (!client) return client.error();
//   auto d = (*client)->Discover();                    // plexav::Discovery
//
// Every call is described by a request record (method, endpoint, expected reply);
// Do sends it and fills in the status code and the reply. A reply other than a 200
// with an XML content type is no error inside Do: the record then holds the body
// as text and the list and read calls fail on it.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "common/authentication.h"
#include "pki/discovery.h"
#include "plexav/types.h"
#include "utils/http/client.h"
#include "utils/tls.h"
#include "utils/url.h"

namespace plexav {

// The directory-wide log entry: the base logger with apiType=Plexa-V.
base::log::Entry PackageLog();

// What a client is built from. No text form: it holds the password.
struct ClientConfiguration {
  std::string Hostname;  // the host text as given, trimmed
  std::string Username;
  std::string Password;
  bool Insecure = false;
  std::shared_ptr<utils::http::Client> HTTPClient;
  // PackageLog() with "hostname" (user information redacted), "username", "insecure".
  base::log::Entry Logger;
  utils::URL BaseURL;  // https://HOST[:PORT][/PATH]: endpoints are appended as they are
};

// The last of the values, false when none.
bool optionalBool(std::initializer_list<bool> values);

// Checks the arguments, builds the HTTP client and the base address, and tries to
// reach the manager. Errors: "cannot initialize Plexa-V API client: error while
// parsing hostname '%s': %s", "cannot create new Plexa-V client: %s" (the argument
// problems joined with "; "), and the reachability probe's error.
base::Result<std::shared_ptr<ClientConfiguration>> NewConfigurationForClient(
    std::string_view hostname, std::string_view username, std::string_view password,
    const utils::Certificate& trusted, std::initializer_list<bool> insecure = {});

// The common part of every request record: method, endpoint, status code and the
// reply, which is either the decoded record or the body as text.
class APIRequest {
 public:
  APIRequest(std::string method, std::string endpoint) : method_(std::move(method)), endpoint_(std::move(endpoint)) {}
  virtual ~APIRequest() = default;

  const std::string& Method() const { return method_; }
  const std::string& Endpoint() const { return endpoint_; }
  // The manager's read calls send no payload.
  virtual bool HasRequestObject() const { return false; }
  virtual base::Result<std::string> MarshalRequestObject() const { return std::string(); }
  int StatusCode() const { return status_; }
  void SetStatusCode(int code) { status_ = code; }
  const std::string& RawResponse() const { return raw_; }
  void SetRawResponse(std::string raw) { raw_ = std::move(raw); }
  const base::Error& Error() const { return error_; }
  void SetError(base::Error err) { error_ = std::move(err); }

  // Decodes an XML body into the reply record; the record counts as the reply only
  // when this succeeded.
  virtual base::Error SetResponseXML(std::string_view body) = 0;
  // Replaces the reply by the body as text.
  void SetResponseObject(std::string text) {
    text_ = std::move(text);
    decoded_ = false;
  }
  // The body text when the reply did not yield the record, else null.
  const std::string* ResponseText() const { return decoded_ ? nullptr : &text_; }

 protected:
  bool decoded_ = false;

 private:
  std::string method_, endpoint_;
  int status_ = 0;
  std::string raw_;
  std::string text_;
  base::Error error_;
};

// A request record whose expected reply is Reply.
template <class Reply>
class TypedRequest : public APIRequest {
 public:
  using APIRequest::APIRequest;
  // The decoded reply, or null when the reply did not yield one.
  const Reply* GetResponse() const { return decoded_ ? &reply_ : nullptr; }
  Reply* GetResponse() { return decoded_ ? &reply_ : nullptr; }
  base::Error SetResponseXML(std::string_view body) override {
    reply_ = Reply();
    decoded_ = false;
    if (auto err = DecodeXML(body, reply_)) {
      reply_ = Reply();
      return err;
    }
    decoded_ = true;
    return {};
  }

 private:
  Reply reply_;
};

struct GetAllVDNScopesAPI : TypedRequest<VDNScopeList> {
  static constexpr std::string_view kTypeName = "*plexav.GetAllVDNScopesAPI";
  GetAllVDNScopesAPI() : TypedRequest("GET", "/api/2.0/vdn/scopes") {}
};
struct GetAllVDNSwitchesAPI : TypedRequest<VDNSwitchList> {
  static constexpr std::string_view kTypeName = "*plexav.GetAllVDNSwitchesAPI";
  GetAllVDNSwitchesAPI() : TypedRequest("GET", "/api/2.0/vdn/switches") {}
};
struct GetDravonConfigAPI : TypedRequest<plexav::DravonConfig> {
  static constexpr std::string_view kTypeName = "*plexav.GetDravonConfigAPI";
  GetDravonConfigAPI() : TypedRequest("GET", "/api/2.0/services/dravonconfig") {}
};

class Client {
 public:
  static constexpr std::string_view kTypeName = "*plexav.Client";
  explicit Client(std::shared_ptr<ClientConfiguration> config) : config(std::move(config)) {}

  // A copy of the configured base address.
  utils::URL BaseURL() const;

  // Sends the request and fills in its status code and reply (see the top). Errors
  // (logged): the request could not be built, the transport failed, the body could
  // not be read, or a 200 XML reply did not decode.
  base::Error Do(APIRequest& r);

  // Reads the registration: no reply "no response from server while checking auth",
  // 401/403 "invalid username or password", other statuses from 400 "server returned
  // bad response code: %d". A registration that decoded is kept for GetDravonConfig.
  base::Error CheckAuthentication();

  base::Result<std::vector<VDNScope>> ListTransportZones();
  base::Result<std::vector<VDNSwitch>> ListSwitches();
  // The registration CheckAuthentication kept, else read now (and not kept).
  base::Result<plexav::DravonConfig> GetDravonConfig();
  // The manager's certificate chain (errors of pki::NewDiscoveryFromURL unchanged).
  base::Result<pki::Discovery> GetPlexaCertificate();
  // Zones, switches, registration and certificate, in this order; the first error
  // ends it.
  base::Result<Discovery> Discover();

  // The configuration's entry, or PackageLog() without one.
  base::log::Entry Log() const;
  // Logs err at error level and returns it unchanged.
  base::Error Error(const base::Error& err) const;
  template <class... A>
  base::Error Errorf(std::string_view format, const A&... args) const {
    return Error(base::Errorf(format, args...));
  }

  std::shared_ptr<ClientConfiguration> config;
  std::optional<plexav::DravonConfig> dravonInfo;

 private:
  base::Result<utils::http::Request> newRequest(const APIRequest& r) const;
  base::Error handleResponse(APIRequest& r, utils::http::Response& resp) const;
};

// Builds the configuration from the record and checks the credentials. Errors:
// "cannot create new Plexa-V client: object %T is nil", the configuration's, and
// "failed to authenticate to Plexa-V instance: %s".
base::Result<std::unique_ptr<Client>> NewClientFromAuth(const common::Authentication* auth);

}  // namespace plexav
