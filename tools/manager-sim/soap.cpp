#include "manager-sim/soap.h"

#include <pugixml.hpp>

#include <cstring>
#include <memory>

#include "base/format.h"

namespace managersim {
namespace {

using tools::sim::Call;

constexpr const char* kCookie = "dravon_soap_session";

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string LocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

pugi::xml_node Child(pugi::xml_node parent, const std::string& local) {
  for (pugi::xml_node c : parent.children()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
  }
  return {};
}

std::string Envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n<soapenv:Body>\n" +
         body + "\n</soapenv:Body>\n</soapenv:Envelope>\n";
}

void Reply(Call& call, const std::string& method, const std::string& returnval) {
  std::string body = returnval.empty()
                         ? "<" + method + "Response xmlns=\"urn:cirq25\"/>"
                         : "<" + method + "Response xmlns=\"urn:cirq25\"><returnval>" + returnval +
                               "</returnval></" + method + "Response>";
  call.res.status = 200;
  call.res.set_content(Envelope(body), "text/xml; charset=utf-8");
}

void Fault(Call& call, const std::string& name, const std::string& text) {
  std::string body = "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>" + Escape(text) +
                     "</faultstring><detail><" + name + "Fault xmlns=\"urn:cirq25\" xsi:type=\"" + name +
                     "\"/></detail></soapenv:Fault>";
  call.res.status = 500;
  call.res.set_content(Envelope(body), "text/xml; charset=utf-8");
}

std::string Ref(const char* field, const char* type, const char* value) {
  return base::Sprintf("<%s type=\"%s\">%s</%s>", field, type, value, field);
}

std::string Field(const char* field, const std::string& value) {
  return base::Sprintf("<%s>%s</%s>", field, Escape(value), field);
}

std::string ServiceContent(const AboutInfo& a) {
  return Ref("rootFolder", "Folder", "group-d1") + Ref("propertyCollector", "PropertyCollector", "propertyCollector") +
         Ref("viewManager", "ViewManager", "ViewManager") + "<about>" + Field("name", a.name) +
         Field("fullName", a.full_name) + Field("vendor", a.vendor) + Field("version", a.version) +
         Field("build", a.build) + Field("osType", a.os_type) + Field("apiType", a.api_type) +
         Field("apiVersion", a.api_version) + Field("instanceUuid", a.instance_uuid) + "</about>" +
         Ref("sessionManager", "SessionManager", "SessionManager") + Ref("searchIndex", "SearchIndex", "SearchIndex");
}

struct Soap {
  Store& store;
  AboutInfo about;

  void Serve(Call& call) {
    auto text = call.ReadAll();
    if (!text) return Fault(call, "InvalidRequest", "The request body could not be read.");
    pugi::xml_document doc;
    if (!doc.load_buffer(text->data(), text->size())) {
      return Fault(call, "InvalidRequest", "The request is not a well-formed SOAP envelope.");
    }
    pugi::xml_node body = Child(Child(doc, "Envelope"), "Body");
    pugi::xml_node call_node = body.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
    if (!call_node) return Fault(call, "InvalidRequest", "The SOAP body names no method.");
    const std::string method = LocalName(call_node.name());
    const std::string this_type = Child(call_node, "_this").attribute("type").value();
    const std::string this_value = Child(call_node, "_this").child_value();

    auto expect_this = [&](const char* type, const char* value) {
      if (this_type == type && this_value == value) return true;
      Fault(call, "ManagedObjectNotFound",
            base::Sprintf("The object %s:%s does not exist.", this_type, this_value));
      return false;
    };
    const std::string cookie = call.Cookie(kCookie);
    const bool authenticated = !cookie.empty() && store.SoapUser(cookie).has_value();

    if (method == "RetrieveServiceContent") {
      if (!expect_this("ServiceInstance", "ServiceInstance")) return;
      return Reply(call, method, ServiceContent(about));
    }
    if (method == "Login") {
      if (!expect_this("SessionManager", "SessionManager")) return;
      const std::string user = Child(call_node, "userName").child_value();
      const std::string password = Child(call_node, "password").child_value();
      pugi::xml_node locale_node = Child(call_node, "locale");
      const std::string locale = locale_node ? locale_node.child_value() : "en";
      if (!store.CheckUser(user, password)) {
        return Fault(call, "InvalidLogin", "Cannot complete login due to an incorrect user name or password.");
      }
      const std::string key = store.OpenSoapSession(user);
      call.res.set_header("Set-Cookie", base::Sprintf("%s=\"%s\"; Path=/; HttpOnly; Secure", kCookie, key));
      const std::string now = NowRfc3339();
      return Reply(call, method,
                   Field("key", RandomUuid()) + Field("userName", user) + Field("fullName", user) +
                       Field("loginTime", now) + Field("lastActiveTime", now) + Field("locale", locale));
    }
    if (method == "Logout") {
      if (!expect_this("SessionManager", "SessionManager")) return;
      if (!authenticated || !store.CloseSoapSession(cookie)) {
        return Fault(call, "NotAuthenticated", "The session is not authenticated.");
      }
      return Reply(call, method, "");
    }
    if (!authenticated) return Fault(call, "NotAuthenticated", "The session is not authenticated.");
    if (method == "CurrentTime") {
      if (!expect_this("ServiceInstance", "ServiceInstance")) return;
      return Reply(call, method, Escape(NowRfc3339()));
    }
    Fault(call, "MethodNotFound", base::Sprintf("The method %s is not served by this manager.", method));
  }
};

}  // namespace

void RegisterSoap(tools::sim::Router& router, Store& store, AboutInfo about) {
  if (about.instance_uuid.empty()) about.instance_uuid = RandomUuid();
  auto soap = std::make_shared<Soap>(Soap{store, std::move(about)});
  router.Add("POST", "/sdk", [soap](Call& call) { soap->Serve(call); });
  router.Add("GET", "/sdk", [](Call& call) {
    call.res.status = 200;
    call.res.set_content("SOAP service: POST envelopes to this address.\n", "text/plain");
  });
}

}  // namespace managersim
