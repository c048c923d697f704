#include "sdk/dravon/soap.h"

#include <pugixml.hpp>

#include <sstream>

#include "base/format.h"

namespace sdk::dravon {
namespace {

constexpr std::string_view kNamespace = "urn:cirq25";

pugi::xml_node FirstElement(const pugi::xml_node& parent) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) return c;
  }
  return {};
}

// "InvalidLoginFault" or xsi:type="InvalidLogin" -> "InvalidLogin".
std::string FaultName(const pugi::xml_node& detail) {
  pugi::xml_node f = FirstElement(detail);
  if (!f) return {};
  if (std::string type = XsiType(f); !type.empty()) return type;
  std::string name(LocalName(f));
  if (name.size() > 5 && name.ends_with("Fault")) name.resize(name.size() - 5);
  return name;
}

}  // namespace

std::string SoapEnvelope(std::string_view method_element) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<soapenv:Body>";
  out += method_element;
  out += "</soapenv:Body></soapenv:Envelope>";
  return out;
}

// ---- Request -------------------------------------------------------------------

Request::Request(std::string_view method, const ManagedObjectReference& this_ref) : method_(method) {
  codec_detail::EncodeValue(body_, "_this", this_ref);
}

Request& Request::Text(std::string_view name, std::string_view value) {
  body_.append("<").append(name).append(">").append(XmlEscape(value)).append("</").append(name).append(">");
  return *this;
}

Request& Request::Bool(std::string_view name, bool value) {
  codec_detail::EncodeValue(body_, name, value);
  return *this;
}

Request& Request::Int(std::string_view name, long long value) {
  codec_detail::EncodeValue(body_, name, value);
  return *this;
}

Request& Request::Ref(std::string_view name, const ManagedObjectReference& ref) {
  codec_detail::EncodeValue(body_, name, ref);
  return *this;
}

std::string Request::Envelope() const {
  std::string element;
  element.reserve(body_.size() + 2 * method_.size() + 32);
  element.append("<").append(method_).append(" xmlns=\"").append(kNamespace).append("\">");
  element += body_;
  element.append("</").append(method_).append(">");
  return SoapEnvelope(element);
}

// ---- Reply ---------------------------------------------------------------------

struct Reply::State {
  std::string body;
  pugi::xml_document doc;
  pugi::xml_node response;
};

base::Result<Reply> Reply::Parse(std::string body) {
  if (body.size() > kMaxReplyBytes) {
    return base::Errorf("soap: reply of %d bytes is larger than %d", static_cast<long long>(body.size()),
                        static_cast<long long>(kMaxReplyBytes));
  }
  auto st = std::make_shared<State>();
  st->body = std::move(body);
  // In place: the document points into `body`, which the state keeps alive.
  pugi::xml_parse_result parsed =
      st->doc.load_buffer_inplace(st->body.data(), st->body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return base::Errorf("soap: cannot parse reply: %s at offset %d", std::string(parsed.description()),
                        static_cast<long long>(parsed.offset));
  }
  pugi::xml_node env = st->doc.document_element();
  pugi::xml_node b = env && LocalName(env) == "Envelope" ? Child(env, "Body") : pugi::xml_node();
  if (!b) return base::Error("soap: reply is not a SOAP envelope");
  pugi::xml_node result = FirstElement(b);
  if (!result) return base::Error("soap: reply body is empty");

  if (LocalName(result) == "Fault") {
    std::string code = Child(result, "faultcode").text().get();
    std::string text = Child(result, "faultstring").text().get();
    if (auto colon = code.find(':'); colon != std::string::npos) code.erase(0, colon + 1);
    if (code.empty()) code = "ServerFaultCode";
    std::string name = FaultName(Child(result, "detail"));
    base::Error err(code + ": " + text, std::string(kSoapFault));
    return err.WithCause(base::Error(text, name));
  }
  st->response = result;
  Reply r;
  r.state_ = std::move(st);
  return r;
}

pugi::xml_node Reply::Response() const { return state_ ? state_->response : pugi::xml_node(); }

std::vector<pugi::xml_node> Reply::ReturnVals() const {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = Response().first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == "returnval") out.push_back(c);
  }
  return out;
}

pugi::xml_node Reply::ReturnVal() const { return Child(Response(), "returnval"); }

base::Result<std::string> ParseSoapReply(std::string_view body) {
  auto reply = Reply::Parse(std::string(body));
  if (!reply) return reply.error();
  std::ostringstream out;
  reply->Response().print(out, "", pugi::format_raw);
  return out.str();
}

std::string_view LocalName(const pugi::xml_node& n) { return codec_detail::LocalElementName(n); }

pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == local) return c;
  }
  return {};
}

}  // namespace sdk::dravon
