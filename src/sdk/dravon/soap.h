// The SOAP wire format of the manager: the request envelope and the reading of a
// reply (result or fault). Shared by the manager client and its tests.
#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "base/error.h"

namespace sdk::dravon {

// Escapes text for an XML element or attribute value (& < > " ').
std::string XmlEscape(std::string_view text);

// The whole request body for one call: the XML declaration, a line feed and the
// envelope around `method_element` (e.g. <Logout xmlns="urn:cirq25">...</Logout>).
std::string SoapEnvelope(std::string_view method_element);

// Reads a reply body. Success: the XML text of the Body's element (the
// METHODResponse element). A fault: an error "ServerFaultCode: TEXT" of kind
// kSoapFault whose cause has the fault's name ("InvalidLogin") as kind. A body
// that is not XML, not an envelope, empty or larger than 64 MiB is an error.
base::Result<std::string> ParseSoapReply(std::string_view body);

// Element name without its namespace prefix ("soapenv:Body" -> "Body").
std::string_view LocalName(const pugi::xml_node& n);
// First child element with that local name, whatever its prefix; empty when none.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local);

}  // namespace sdk::dravon
