/*
 * Builds SOAP request envelopes and reads SOAP replies. A Request collects `_this` and then each
 * argument in body_. Envelope wraps body_ in the method element with kNamespace and then in
 * SoapEnvelope. Reply::Parse checks the size, parses the XML, finds Envelope, Body and its first
 * element, and turns a Fault into an error. On success it keeps the parsed document together with
 * that element, so ReturnVals and ReturnVal walk the same parse.
 */
#include "sdk/dravon/soap.h"

#include "base/format.h"

namespace sdk::dravon {
namespace {

// The default namespace set on every method element that Envelope writes.
constexpr std::string_view kNamespace = "urn:cirq25";

// "InvalidLoginFault" or xsi:type="InvalidLogin" -> "InvalidLogin".
std::string FaultName(base::xml::Node detail) {
  // A missing detail, or a detail with no child element, gives an empty name.
  base::xml::Node f = detail ? detail.FirstElement() : base::xml::Node();
  if (!f) return {};
  // The xsi:type wins over the element name. For example, xsi:type="ns2:InvalidLogin" gives
  // "InvalidLogin" because XsiType drops the prefix.
  if (std::string type = XsiType(f); !type.empty()) return type;
  std::string name(LocalName(f));
  // Only a name longer than five characters loses the suffix. "InvalidLoginFault" (17 characters)
  // becomes "InvalidLogin", while an element named just "Fault" stays "Fault".
  if (name.size() > 5 && name.ends_with("Fault")) name.resize(name.size() - 5);
  return name;
}

// The text of the first child element of that local name; empty when none.
std::string_view ChildText(base::xml::Node parent, std::string_view local) {
  base::xml::Node c = Child(parent, local);
  return c ? c.Text() : std::string_view();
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
  // `_this` is always the first child of the method element, and each builder call appends after
  // it.
  base::xml::AppendValue(body_, "_this", this_ref);
}

Request& Request::Text(std::string_view name, std::string_view value) {
  // Only Text escapes by hand. The other builders go through the codec's AppendValue.
  body_.append("<").append(name).append(">").append(XmlEscape(value)).append("</").append(name).append(">");
  return *this;
}

Request& Request::Bool(std::string_view name, bool value) {
  base::xml::AppendValue(body_, name, value);
  return *this;
}

Request& Request::Int(std::string_view name, long long value) {
  base::xml::AppendValue(body_, name, value);
  return *this;
}

Request& Request::Ref(std::string_view name, const ManagedObjectReference& ref) {
  base::xml::AppendValue(body_, name, ref);
  return *this;
}

std::string Request::Envelope() const {
  std::string element;
  // Reserves room for body_, the open and close tags of the method name, and the fixed markup
  // around them.
  element.reserve(body_.size() + 2 * method_.size() + 32);
  element.append("<").append(method_).append(" xmlns=\"").append(kNamespace).append("\">");
  element += body_;
  element.append("</").append(method_).append(">");
  return SoapEnvelope(element);
}

// ---- Reply ---------------------------------------------------------------------

base::Result<Reply> Reply::Parse(std::string body) {
  // The size is checked before any parsing, so an oversized body is never parsed.
  if (body.size() > kMaxReplyBytes) {
    return base::Errorf("soap: reply of %d bytes is larger than %d", static_cast<long long>(body.size()),
                        static_cast<long long>(kMaxReplyBytes));
  }
  base::xml::SyntaxErrorDetail bad;
  auto doc = base::xml::Document::Parse(std::move(body), base::xml::Document::Encoding::kUTF8, &bad);
  if (!doc) {
    return base::Errorf("soap: cannot parse reply: %s at offset %d", bad.description,
                        static_cast<long long>(bad.offset));
  }
  base::xml::Node env = doc->Root();
  // The root must have the local name Envelope and a Body child, with any prefix on either.
  base::xml::Node b = env && LocalName(env) == "Envelope" ? Child(env, "Body") : base::xml::Node();
  if (!b) return base::Error("soap: reply is not a SOAP envelope");
  base::xml::Node result = b.FirstElement();
  if (!result) return base::Error("soap: reply body is empty");

  if (LocalName(result) == "Fault") {
    std::string code(ChildText(result, "faultcode"));
    std::string text(ChildText(result, "faultstring"));
    // Only the part after the first colon is kept, so "soapenv:Server" gives "Server". An empty
    // code falls back to "ServerFaultCode".
    if (auto colon = code.find(':'); colon != std::string::npos) code.erase(0, colon + 1);
    if (code.empty()) code = "ServerFaultCode";
    std::string name = FaultName(Child(result, "detail"));
    base::Error err(code + ": " + text, std::string(kSoapFault));
    // The cause carries the bare faultstring, and its kind is the detail's fault name, which is
    // empty when there is no detail.
    return err.WithCause(base::Error(text, name));
  }
  Reply r;
  // response_ is a node of this document, so the two are kept together in the Reply.
  r.doc_ = std::move(*doc);
  r.response_ = result;
  return r;
}

// Only direct children named returnval are collected, in document order. Other children are
// skipped.
std::vector<base::xml::Node> Reply::ReturnVals() const {
  std::vector<base::xml::Node> out;
  if (!response_) return out;
  for (base::xml::Node c = response_.FirstElement(); c; c = c.NextElement()) {
    if (LocalName(c) == "returnval") out.push_back(c);
  }
  return out;
}

base::xml::Node Reply::ReturnVal() const { return Child(response_, "returnval"); }

base::Result<std::string> ParseSoapReply(std::string_view body) {
  auto reply = Reply::Parse(std::string(body));
  if (!reply) return reply.error();
  // Faults and parse errors come back as errors. Success gives the XML text of the response
  // element.
  return reply->Response().OuterXML();
}

}  // namespace sdk::dravon
