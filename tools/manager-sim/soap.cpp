/*
 * Serves SOAP calls posted to /sdk. RegisterSoap builds one shared Soap object and routes POST to
 * its Serve, with a short plain-text answer for GET. Serve reads and parses the envelope, takes
 * the first element inside Body as the method and checks the `_this` reference. It answers the
 * session methods itself, passes the rest to ServeInventory when an inventory is present, and
 * otherwise sends a MethodNotFound fault. Every reply is a METHODResponse element in the
 * urn:cirq25 namespace, wrapped by Envelope or by ReplyHead plus FinishReply and handed over by
 * SetXml; faults go out with status 500.
 */
#include "manager-sim/soap.h"

#include <pugixml.hpp>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "base/format.h"
#include "simkit/text.h"

namespace managersim {
namespace {

// Name of the cookie that carries the SOAP session key. Login sets it, and every call reads it to
// decide whether the caller is authenticated.
constexpr const char* kCookie = "dravon_soap_session";

}  // namespace

// Drops any namespace prefix by keeping what follows the last colon, so "soapenv:Body" gives
// "Body". A name without a colon is returned unchanged.
std::string LocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// Finds the first element child by local name whatever prefix the client chose. It returns a null
// node when there is none, and pugixml lets calls on a null node yield null nodes and empty
// strings, so lookups can be chained without checks.
pugi::xml_node Child(pugi::xml_node parent, const std::string& local) {
  for (pugi::xml_node c : parent.children()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
  }
  return {};
}

namespace {

// The head ends just after the opening Body tag and the tail closes Body and Envelope. The xsi
// prefix declared here is the one Fault uses in its xsi:type attribute.
constexpr std::string_view kEnvelopeHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n<soapenv:Body>\n";
constexpr std::string_view kEnvelopeTail = "\n</soapenv:Body>\n</soapenv:Envelope>\n";

// The whole reply: the envelope around the concatenation of `parts`, built in one
// string of the right size (replies of property collections run to megabytes).
std::string Envelope(std::initializer_list<std::string_view> parts) {
  std::size_t size = kEnvelopeHead.size() + kEnvelopeTail.size();
  for (std::string_view p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  out += kEnvelopeHead;
  for (std::string_view p : parts) out += p;
  out += kEnvelopeTail;
  return out;
}

std::string Envelope(const std::string& body) { return Envelope({body}); }

// Hands the reply to the server without another copy of it.
void SetXml(Call& call, int status, std::string envelope) {
  // Moving the envelope into the response avoids a copy of replies that can run to megabytes.
  call.res.status = status;
  call.res.body = std::move(envelope);
  call.res.set_header("Content-Type", "text/xml; charset=utf-8");
}

}  // namespace

// Places `content` directly inside the response element with no returnval wrapper and no escaping,
// so the caller must supply well-formed, escaped XML.
void ReplyContent(Call& call, const std::string& method, const std::string& content) {
  SetXml(call, 200, Envelope({"<", method, "Response xmlns=\"urn:cirq25\">", content, "</", method, "Response>"}));
}

// An empty `returnval` gives a self-closing response element. Otherwise the bytes equal head +
// returnval + tail, and `returnval` is inserted unescaped.
void Reply(Call& call, const std::string& method, const std::string& returnval) {
  if (returnval.empty()) {
    SetXml(call, 200, Envelope({"<", method, "Response xmlns=\"urn:cirq25\"/>"}));
    return;
  }
  std::string reply = ReplyHead(method);
  reply += returnval;
  FinishReply(call, method, std::move(reply));
}

// Starts from the complete envelope head, so the caller only appends the returnval content before
// passing the string to FinishReply with the same method name.
std::string ReplyHead(const std::string& method) {
  std::string out(kEnvelopeHead);
  out.append("<").append(method).append("Response xmlns=\"urn:cirq25\"><returnval>");
  return out;
}

// Closes the returnval, the response element and the envelope, then sends status 200. The method
// given here must match the one given to ReplyHead, or the closing tag will not match the opening
// one.
void FinishReply(Call& call, const std::string& method, std::string reply) {
  reply.append("</returnval></").append(method).append("Response>").append(kEnvelopeTail);
  SetXml(call, 200, std::move(reply));
}

// Only `text` is escaped; `name` goes into the element and the attribute as given. For example,
// the name "InvalidLogin" yields the detail element InvalidLoginFault with xsi:type
// "InvalidLogin".
void Fault(Call& call, const std::string& name, const std::string& text) {
  std::string body = "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>" + tools::XmlEscape(text) +
                     "</faultstring><detail><" + name + "Fault xmlns=\"urn:cirq25\" xsi:type=\"" + name +
                     "\"/></detail></soapenv:Fault>";
  SetXml(call, 500, Envelope(body));
}

namespace {

// Writes a managed object reference. The value is not escaped, and ServiceContent passes only
// fixed strings.
std::string Ref(const char* field, const char* type, const char* value) {
  return base::Sprintf("<%s type=\"%s\">%s</%s>", field, type, value, field);
}

std::string Field(const char* field, const std::string& value) {
  return base::Sprintf("<%s>%s</%s>", field, tools::XmlEscape(value), field);
}

// The root references are fixed names. Only the about block comes from AboutInfo, and each of its
// values is escaped by Field.
std::string ServiceContent(const AboutInfo& a) {
  return Ref("rootFolder", "Folder", "group-d1") + Ref("propertyCollector", "PropertyCollector", "propertyCollector") +
         Ref("viewManager", "ViewManager", "ViewManager") + "<about>" + Field("name", a.name) +
         Field("fullName", a.full_name) + Field("vendor", a.vendor) + Field("version", a.version) +
         Field("build", a.build) + Field("osType", a.os_type) + Field("apiType", a.api_type) +
         Field("apiVersion", a.api_version) + Field("instanceUuid", a.instance_uuid) + "</about>" +
         Ref("sessionManager", "SessionManager", "SessionManager") + Ref("searchIndex", "SearchIndex", "SearchIndex");
}

// Holds a reference to the Store, so the Store must outlive the router that keeps this object. The
// inventory may be null.
struct Soap {
  Store& store;
  AboutInfo about;
  std::shared_ptr<Inventory> inventory;

  void Serve(Call& call) {
    // ReadAll uses its default size cap, so a body over that cap is answered with the same
    // InvalidRequest fault as a read failure.
    auto text = call.ReadAll();
    if (!text) return Fault(call, "InvalidRequest", "The request body could not be read.");
    pugi::xml_document doc;
    if (!doc.load_buffer(text->data(), text->size())) {
      return Fault(call, "InvalidRequest", "The request is not a well-formed SOAP envelope.");
    }
    // When Envelope or Body is missing, the chained lookups give null nodes and the request falls
    // through to the "names no method" fault below.
    pugi::xml_node body = Child(Child(doc, "Envelope"), "Body");
    pugi::xml_node call_node = body.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
    if (!call_node) return Fault(call, "InvalidRequest", "The SOAP body names no method.");
    const std::string method = LocalName(call_node.name());
    // When `_this` is absent both strings are empty, so any expect_this check fails with
    // ManagedObjectNotFound.
    const std::string this_type = Child(call_node, "_this").attribute("type").value();
    const std::string this_value = Child(call_node, "_this").child_value();
    // The method is counted before the `_this` and session checks, so calls rejected below are
    // counted too.
    if (inventory) inventory->Count(method);

    // Sends the fault itself when the reference does not match; callers only return when it
    // reports false.
    auto expect_this = [&](const char* type, const char* value) {
      if (this_type == type && this_value == value) return true;
      Fault(call, "ManagedObjectNotFound",
            base::Sprintf("The object %s:%s does not exist.", this_type, this_value));
      return false;
    };
    const std::string cookie = call.Cookie(kCookie);
    // SoapUser also drops expired sessions and refreshes the idle time of this one. Every method
    // below the Logout branch requires `authenticated`.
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
      // Defaults to "en" only when the locale element is absent; an empty element gives an empty
      // locale.
      const std::string locale = locale_node ? locale_node.child_value() : "en";
      if (!store.CheckUser(user, password)) {
        return Fault(call, "InvalidLogin", "Cannot complete login due to an incorrect user name or password.");
      }
      const std::string key = store.OpenSoapSession(user);
      // The key is sent quoted; Call::Cookie removes the quotes when it is read back.
      call.res.set_header("Set-Cookie", base::Sprintf("%s=\"%s\"; Path=/; HttpOnly; Secure", kCookie, key));
      const std::string now = NowRfc3339();
      // The reply's key field is a fresh random UUID, separate from the session key set in the
      // cookie.
      return Reply(call, method,
                   Field("key", RandomUuid()) + Field("userName", user) + Field("fullName", user) +
                       Field("loginTime", now) + Field("lastActiveTime", now) + Field("locale", locale));
    }
    if (method == "Logout") {
      if (!expect_this("SessionManager", "SessionManager")) return;
      // Fails when the cookie names no live session or the session expired between the check above
      // and this close.
      if (!authenticated || !store.CloseSoapSession(cookie)) {
        return Fault(call, "NotAuthenticated", "The session is not authenticated.");
      }
      if (inventory) inventory->EndSession(cookie);
      return Reply(call, method, "");
    }
    if (!authenticated) return Fault(call, "NotAuthenticated", "The session is not authenticated.");
    if (method == "CurrentTime") {
      if (!expect_this("ServiceInstance", "ServiceInstance")) return;
      return Reply(call, method, tools::XmlEscape(NowRfc3339()));
    }
    if (inventory && ServeInventory(*inventory, call, method, call_node, cookie)) return;
    Fault(call, "MethodNotFound", base::Sprintf("The method %s is not served by this manager.", method));
  }
};

}  // namespace

void RegisterSoap(Router& router, Store& store, AboutInfo about, std::shared_ptr<Inventory> inventory) {
  // Generated once at registration, so every RetrieveServiceContent during this server's life
  // reports the same instance UUID.
  if (about.instance_uuid.empty() && about.generate_instance_uuid) about.instance_uuid = RandomUuid();
  // Shared ownership lets the copied route lambda keep the one Soap object alive for as long as
  // the router holds it.
  auto soap = std::make_shared<Soap>(Soap{store, std::move(about), std::move(inventory)});
  router.Add("POST", "/sdk", [soap](Call& call) { soap->Serve(call); });
  router.Add("GET", "/sdk", [](Call& call) {
    call.res.status = 200;
    call.res.set_content("SOAP service: POST envelopes to this address.\n", "text/plain");
  });
}

}  // namespace managersim
