// The SOAP side of the manager client: one HTTP client with its own cookie jar, the
// service content and the login session.
#include "sdk/dravon/client.h"

#include <pugixml.hpp>

#include <cstdlib>

#include "base/format.h"
#include "sdk/dravon/soap.h"

namespace sdk::dravon {
namespace {

constexpr const char* kNamespace = "urn:cirq25";
constexpr const char* kSoapAction = "urn:cirq25/6.7";

std::string Text(const pugi::xml_node& parent, std::string_view local) { return Child(parent, local).text().get(); }

ManagedObjectReference Ref(const pugi::xml_node& n) { return {n.attribute("type").value(), n.text().get()}; }

std::string RefXML(std::string_view element, const ManagedObjectReference& ref) {
  return base::Sprintf("<%s type=\"%s\">%s</%s>", element, XmlEscape(ref.Type), XmlEscape(ref.Value), element);
}

std::string Field(std::string_view element, std::string_view value) {
  return base::Sprintf("<%s>%s</%s>", element, XmlEscape(value), element);
}

// The returnval element of a method response, or an error naming the method.
base::Result<pugi::xml_node> ReturnVal(pugi::xml_document& doc, const std::string& xml, std::string_view method) {
  if (!doc.load_buffer(xml.data(), xml.size())) return base::Errorf("soap: %s: unreadable reply", method);
  pugi::xml_node rv = Child(doc.document_element(), "returnval");
  if (!rv) return base::Errorf("soap: %s: reply without returnval", method);
  return rv;
}

base::Error Cancelled(const base::Context& ctx) {
  if (!ctx.Cancelled()) return {};
  return ctx.deadline() && std::chrono::steady_clock::now() >= *ctx.deadline()
             ? base::Error("context deadline exceeded", "context.DeadlineExceeded")
             : base::Error("context canceled", "context.Canceled");
}

// The locale of Login: ZENDREL_LOCALE, "en_US" when unset or empty, none for "_".
std::optional<std::string> LoginLocale() {
  const char* v = std::getenv("ZENDREL_LOCALE");
  if (v == nullptr || *v == '\0') return std::string("en_US");
  if (std::string_view(v) == "_") return std::nullopt;
  return std::string(v);
}

}  // namespace

base::Result<std::string> Client::RoundTrip(const base::Context& ctx, const std::string& body) {
  if (auto err = Cancelled(ctx)) return err;
  utils::http::Request req;
  req.method = "POST";
  req.url = url_.String();
  req.body = SoapEnvelope(body);
  req.headers.Set("Content-Type", "text/xml; charset=\"utf-8\"");
  req.headers.Set("SOAPAction", kSoapAction);
  auto resp = http_->Do(req);
  if (!resp) return resp.error();
  if (resp->body_error) return resp->body_error;
  auto reply = ParseSoapReply(resp->body);
  if (!reply && base::IsKind(reply.error(), kSoapFault)) return reply.error();
  if (resp->status != 200) return base::Error(base::Sprintf("%s %s: %s", req.method, req.url, resp->status_line), "", resp->status);
  return reply;
}

base::Result<std::unique_ptr<Client>> Client::NewClient(const base::Context& ctx, const utils::URL& url, bool insecure) {
  std::unique_ptr<Client> c(new Client());
  c->url_ = url;
  c->url_.User.reset();
  c->insecure_ = insecure;
  utils::http::ClientOptions opt;
  opt.tls.insecure_skip_verify = insecure;
  c->http_ = std::make_unique<utils::http::Client>(opt);

  auto sc = c->RoundTrip(ctx, base::Sprintf("<RetrieveServiceContent xmlns=\"%s\">%s</RetrieveServiceContent>", kNamespace,
                                            RefXML("_this", {"ServiceInstance", "ServiceInstance"})));
  if (!sc) return sc.error();
  pugi::xml_document doc;
  auto rv = ReturnVal(doc, *sc, "RetrieveServiceContent");
  if (!rv) return rv.error();
  auto& content = c->content_;
  content.RootFolder = Ref(Child(*rv, "rootFolder"));
  content.PropertyCollector = Ref(Child(*rv, "propertyCollector"));
  content.ViewManager = Ref(Child(*rv, "viewManager"));
  content.SessionManager = Ref(Child(*rv, "sessionManager"));
  content.SearchIndex = Ref(Child(*rv, "searchIndex"));
  pugi::xml_node about = Child(*rv, "about");
  content.About = {Text(about, "name"),       Text(about, "fullName"), Text(about, "vendor"),
                   Text(about, "version"),    Text(about, "build"),    Text(about, "osType"),
                   Text(about, "apiType"),    Text(about, "apiVersion"), Text(about, "instanceUuid")};

  if (url.User) {
    if (content.SessionManager.Value.empty()) return base::Error("soap: service content names no session manager");
    std::string login = base::Sprintf("<Login xmlns=\"%s\">", kNamespace) + RefXML("_this", content.SessionManager) +
                        Field("userName", url.User->Username) + Field("password", url.User->Password);
    if (auto locale = LoginLocale()) login += Field("locale", *locale);
    login += "</Login>";
    auto reply = c->RoundTrip(ctx, login);
    if (!reply) return reply.error();
    pugi::xml_document ldoc;
    auto us = ReturnVal(ldoc, *reply, "Login");
    if (!us) return us.error();
    c->session_ = {Text(*us, "key"),       Text(*us, "userName"),       Text(*us, "fullName"),
                   Text(*us, "loginTime"), Text(*us, "lastActiveTime"), Text(*us, "locale")};
  }
  return c;
}

base::Error Client::Logout(const base::Context& ctx) {
  auto reply = RoundTrip(ctx, base::Sprintf("<Logout xmlns=\"%s\">%s</Logout>", kNamespace,
                                            RefXML("_this", content_.SessionManager)));
  return reply ? base::Error() : reply.error();
}

}  // namespace sdk::dravon
