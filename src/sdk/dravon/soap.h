// The SOAP wire format of the manager: one builder for request envelopes and one
// reader for replies. A reply body is parsed once, in place; results are decoded
// from that parse into the records of types.h (codec.h) without printing or
// parsing again.
//
//   Request req("WaitForUpdatesEx", collector);
//   req.Text("version", version).Object("options", options);
//   auto reply = client.RoundTrip(ctx, req);          // Result<Reply>
//   for (base::xml::Node rv : reply->ReturnVals()) ...
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/xml.h"
#include "sdk/dravon/codec.h"
#include "sdk/dravon/types.h"

namespace sdk::dravon {

// Escapes text for an XML element or attribute value (& < > " ').
inline std::string XmlEscape(std::string_view text) { return base::xml::Escape(text); }

// The whole request body for one call: the XML declaration, a line feed and the
// envelope around `method_element` (e.g. <Logout xmlns="urn:cirq25">...</Logout>).
std::string SoapEnvelope(std::string_view method_element);

// One call: the method element with `_this` and the arguments in the order they
// are added. Absent optional arguments are simply not added.
class Request {
 public:
  Request(std::string_view method, const ManagedObjectReference& this_ref);

  Request& Text(std::string_view name, std::string_view value);
  Request& Bool(std::string_view name, bool value);
  Request& Int(std::string_view name, long long value);
  Request& Ref(std::string_view name, const ManagedObjectReference& ref);
  // A data object: its fields as child elements (codec.h), with xsi:type when given.
  template <base::Record T>
  Request& Object(std::string_view name, const T& value, std::string_view xsi_type = {}) {
    EncodeElement(body_, name, value, xsi_type);
    return *this;
  }

  const std::string& Method() const { return method_; }
  // The whole envelope, ready to send.
  std::string Envelope() const;

 private:
  std::string method_;
  std::string body_;
};

// A reply read once. Success holds the METHODResponse element; a fault is an error
// "ServerFaultCode: TEXT" of kind kSoapFault whose cause has the fault's name
// ("InvalidLogin") as kind. A body that is not XML, not an envelope, empty or larger
// than kMaxReplyBytes is an error.
class Reply {
 public:
  static constexpr std::size_t kMaxReplyBytes = 64u << 20;

  // Takes the body and parses it in place.
  static base::Result<Reply> Parse(std::string body);

  // The METHODResponse element.
  base::xml::Node Response() const { return response_; }
  // Its returnval elements, in order (none for a method without result).
  std::vector<base::xml::Node> ReturnVals() const;
  // The first returnval, or an empty node.
  base::xml::Node ReturnVal() const;

 private:
  base::xml::Document doc_;
  base::xml::Node response_;
};

// Kind of the error of a SOAP fault; its message is "ServerFaultCode: TEXT" and its
// detail name (such as "InvalidLogin") is carried as the kind of its cause.
inline constexpr std::string_view kSoapFault = "soap.Fault";

// Reads a reply body into the text of its METHODResponse element (for tools and
// tests that want to look at a reply; the client uses Reply).
base::Result<std::string> ParseSoapReply(std::string_view body);

// Element name without its namespace prefix ("soapenv:Body" -> "Body").
inline std::string_view LocalName(base::xml::Node n) { return n.LocalName(); }
// First child element with that local name, whatever its prefix; empty when none.
inline base::xml::Node Child(base::xml::Node parent, std::string_view local) {
  return parent ? parent.Child(local) : base::xml::Node();
}

}  // namespace sdk::dravon
