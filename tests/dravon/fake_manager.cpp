#include "dravon/fake_manager.h"

#include <openssl/evp.h>

#include <pugixml.hpp>

namespace dravontest {
namespace {

// Every SOAP reply is this head, one body element, then the tail, with the soapenv, xsd and xsi
// prefixes declared.
const char* kEnvelopeHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "<soapenv:Body>";
const char* kEnvelopeTail = "</soapenv:Body></soapenv:Envelope>";

std::string Fault(const std::string& name, const std::string& text) {
  // The detail element is name plus "Fault" with xsi:type set to name; the client tests read that
  // type as the error's cause, for example InvalidLogin. text is inserted without escaping.
  return std::string(kEnvelopeHead) + "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>" + text +
         "</faultstring><detail><" + name + "Fault xmlns=\"urn:cirq25\" xsi:type=\"" + name + "\"/></detail>" +
         "</soapenv:Fault>" + kEnvelopeTail;
}

std::string Local(const pugi::xml_node& n) {
  std::string name = n.name();
  auto colon = name.find(':');
  // Drops any prefix, for example "soapenv:Body" gives "Body", so method names match whatever
  // prefix the client used.
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string Base64(const std::string& in) {
  // Four output characters per three input bytes rounded up, plus one for the NUL that
  // EVP_EncodeBlock writes. For example, 5 bytes reserve 4*((5+2)/3)+1 = 9 and encode to 8, and
  // the resize drops the NUL.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Seen Record(const httplib::Request& req) {
  std::string query;
  // Parameters are joined as k=v with "&" in the order of req.params, using the values as httplib
  // decoded them.
  for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
  return {req.method, req.path, query, req.body, req.headers};
}

}  // namespace

std::string Seen::Header(const std::string& name) const {
  auto it = headers.find(name);
  // An absent header gives an empty string, so tests compare with "" to check absence.
  return it == headers.end() ? std::string() : it->second;
}

FakeManager::FakeManager() : pki_(testsupport::MakePki({"127.0.0.1"})) {
  srv_ = testsupport::TLSServer::Create(pki_.leaf);
  srv_->http().Post("/sdk", [this](const httplib::Request& req, httplib::Response& res) { OnSoap(req, res); });
  auto rest = [this](const httplib::Request& req, httplib::Response& res) { OnRest(req, res); };
  srv_->http().Get("/rest/.*", rest).Post("/rest/.*", rest).Delete("/rest/.*", rest).Patch("/rest/.*", rest);
  srv_->Start();
}

utils::URL FakeManager::SoapURL(const std::string& u, const std::string& p) const {
  utils::URL url;
  url.Scheme = "https";
  url.Host = "127.0.0.1:" + std::to_string(srv_->port());
  url.Path = "/sdk";
  // The given user and password go into the URL's user part; tests wanting no login reset User
  // themselves.
  url.User = utils::Userinfo{u, p, true};
  return url;
}

void FakeManager::Reply(const std::string& method, const std::string& path, int status, std::string body) {
  std::lock_guard lock(mu_);
  // A later Reply for the same method and path replaces the earlier one.
  replies_[method + " " + path] = {status, std::move(body)};
}

void FakeManager::SoapOverride(int status, std::string body) {
  std::lock_guard lock(mu_);
  // Stays in force for every later /sdk request until set again.
  soap_override_ = {status, std::move(body)};
}

std::vector<Seen> FakeManager::soap() const {
  std::lock_guard lock(mu_);
  // Returns a copy taken under the lock, so callers can iterate while the server keeps appending.
  return soap_;
}

std::vector<Seen> FakeManager::rest() const {
  std::lock_guard lock(mu_);
  return rest_;
}

void FakeManager::OnSoap(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  // Recorded before any parsing, so overridden or malformed requests also appear in the history.
  soap_.push_back(Record(req));
  if (soap_override_) {
    res.status = soap_override_->first;
    res.set_content(soap_override_->second, "text/xml; charset=utf-8");
    return;
  }
  pugi::xml_document doc;
  doc.load_buffer(req.body.data(), req.body.size());
  // If the body has no Body element under its root, this is an empty node, the method name is
  // empty, and the request gets the unknown-method fault.
  pugi::xml_node call = doc.document_element().first_element_by_path("soapenv:Body").first_child();
  std::string method = Local(call);
  std::string reply;
  if (method == "RetrieveServiceContent") {
    reply = "<RetrieveServiceContentResponse xmlns=\"urn:cirq25\"><returnval>"
            "<rootFolder type=\"Folder\">group-d1</rootFolder>"
            "<propertyCollector type=\"PropertyCollector\">propertyCollector</propertyCollector>"
            "<viewManager type=\"ViewManager\">ViewManager</viewManager>"
            "<about><name>Dravon Server</name><fullName>Dravon Server 6.7</fullName><vendor>Korvane</vendor>"
            "<version>6.7.0</version><build>1234</build><osType>linux-x64</osType><apiType>Dravonhub</apiType>"
            "<apiVersion>6.7</apiVersion><instanceUuid>4a1c2e55-0000-4000-8000-000000000001</instanceUuid></about>"
            "<sessionManager type=\"SessionManager\">SessionManager</sessionManager>"
            "<searchIndex type=\"SearchIndex\">SearchIndex</searchIndex>"
            "</returnval></RetrieveServiceContentResponse>";
  } else if (method == "Login") {
    // pugixml's text() yields the unescaped text, so the client's entity-escaped password compares
    // equal to the raw member.
    if (call.child("userName").text().get() != user || call.child("password").text().get() != password) {
      res.status = 500;
      res.set_content(Fault("InvalidLogin", "Cannot complete login due to an incorrect user name or password."),
                      "text/xml");
      return;
    }
    // Read by Logout; only Login sets it and only a successful Logout clears it.
    soap_session_ = true;
    res.set_header("Set-Cookie", "dravon_soap_session=\"S1\"; Path=/; HttpOnly; Secure");
    reply = "<LoginResponse xmlns=\"urn:cirq25\"><returnval><key>52a1</key><userName>" + user +
            "</userName><fullName>Admin</fullName><loginTime>2026-01-02T03:04:05Z</loginTime>"
            "<lastActiveTime>2026-01-02T03:04:05Z</lastActiveTime><locale>en_US</locale></returnval></LoginResponse>";
  } else if (method == "Logout") {
    // Both the login flag and the cookie set by Login must be present, so a repeated Logout or one
    // without the cookie faults.
    if (!soap_session_ || req.get_header_value("Cookie").find("dravon_soap_session=\"S1\"") == std::string::npos) {
      res.status = 500;
      res.set_content(Fault("NotAuthenticated", "The session is not authenticated."), "text/xml");
      return;
    }
    soap_session_ = false;
    reply = "<LogoutResponse xmlns=\"urn:cirq25\"/>";
  } else {
    // Any other method gets a MethodFault with HTTP 500.
    res.status = 500;
    res.set_content(Fault("MethodFault", "Unknown method."), "text/xml");
    return;
  }
  res.set_content(kEnvelopeHead + reply + kEnvelopeTail, "text/xml; charset=utf-8");
}

void FakeManager::OnRest(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  rest_.push_back(Record(req));
  // Canned replies are checked first, ahead of the session endpoint and the 404 fallback.
  if (auto it = replies_.find(req.method + " " + req.path); it != replies_.end()) {
    res.status = it->second.first;
    res.set_content(it->second.second, "application/json");
    return;
  }
  if (req.path == "/rest/com/korvane/cis/session") {
    if (req.method == "POST") {
      // HTTP Basic credentials, base64 of "user:password".
      std::string want = "Basic " + Base64(user + ":" + password);
      if (req.get_header_value("Authorization") != want) {
        res.status = 401;
        res.set_content("{\"type\":\"com.korvane.std.errors.unauthenticated\"}", "application/json");
        return;
      }
      res.set_header("Set-Cookie", "korvane-api-session-id=tok1; Path=/rest; Secure; HttpOnly");
      res.set_content("{\"value\":\"tok1\"}", "application/json");
      return;
    }
    // DELETE ends with the default status and an empty body; other methods on this path fall
    // through to 404.
    if (req.method == "DELETE") return;
  }
  res.status = 404;
  res.set_content("{\"type\":\"com.korvane.std.errors.not_found\"}", "application/json");
}

}  // namespace dravontest
