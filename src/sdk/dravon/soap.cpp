#include "sdk/dravon/soap.h"

#include <pugixml.hpp>

#include <cstring>
#include <sstream>

#include "base/format.h"
#include "sdk/dravon/client.h"

namespace sdk::dravon {
namespace {

constexpr std::size_t kMaxReply = 64u << 20;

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
  for (pugi::xml_attribute a = f.first_attribute(); a; a = a.next_attribute()) {
    std::string_view an = a.name();
    if (an == "xsi:type" || an.ends_with(":type")) {
      std::string_view v = a.value();
      auto colon = v.find(':');
      return std::string(colon == std::string_view::npos ? v : v.substr(colon + 1));
    }
  }
  std::string name(LocalName(f));
  if (name.size() > 5 && name.ends_with("Fault")) name.resize(name.size() - 5);
  return name;
}

}  // namespace

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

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

base::Result<std::string> ParseSoapReply(std::string_view body) {
  if (body.size() > kMaxReply) {
    return base::Errorf("soap: reply of %d bytes is larger than %d", static_cast<long long>(body.size()),
                        static_cast<long long>(kMaxReply));
  }
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return base::Errorf("soap: cannot parse reply: %s at offset %d", std::string(parsed.description()),
                        static_cast<long long>(parsed.offset));
  }
  pugi::xml_node env = doc.document_element();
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
  std::ostringstream out;
  result.print(out, "", pugi::format_raw);
  return out.str();
}

std::string_view LocalName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == local) return c;
  }
  return {};
}

}  // namespace sdk::dravon
