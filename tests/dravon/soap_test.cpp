// Reading SOAP replies: results, faults and replies that are broken in every way a
// peer or the network can break them.
#include <gtest/gtest.h>

#include "sdk/dravon/client.h"
#include "sdk/dravon/soap.h"

namespace sdk::dravon {
namespace {

// kHead is the XML declaration, an Envelope that declares the soapenv and xsi prefixes, and an
// opening Body. kTail closes both, so kHead + x + kTail puts x alone inside the body. The xsi
// prefix is what lets the fault cases below use xsi:type.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>";
const std::string kTail = "</soapenv:Body></soapenv:Envelope>";

// The result is the body's child as raw text, markup included, and entities stay undecoded: &amp;
// comes back as &amp;, so callers parse the returned element themselves.
TEST(SoapReplyTest, ResultIsTheMethodResponse) {
  auto r = ParseSoapReply(kHead + "<LoginResponse xmlns=\"urn:cirq25\"><returnval><key>k&amp;1</key></returnval>"
                                  "</LoginResponse>" + kTail);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "<LoginResponse xmlns=\"urn:cirq25\"><returnval><key>k&amp;1</key></returnval></LoginResponse>");

  // Any prefix, or none, names the envelope.
  auto other = ParseSoapReply(
      "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>\n  <LogoutResponse/>\n</S:Body>"
      "</S:Envelope>");
  ASSERT_TRUE(other) << other.error().message();
  // The newline and indentation around the child in the body are not part of the result.
  EXPECT_EQ(*other, "<LogoutResponse/>");
}

// A Fault in the body makes the parse fail with kind kSoapFault. The message is faultcode, then ":
// ", then faultstring. A prefix on faultcode is dropped, so soapenv:ServerFaultCode reads as
// ServerFaultCode. Entities in faultstring are decoded, so &lt;b&gt; becomes <b>.
TEST(SoapReplyTest, FaultBecomesError) {
  struct Case {
    const char* name;
    std::string fault;
    std::string message, cause_kind;
  };
  // The cause kind comes from the detail's child: its xsi:type, or, as the second case shows, its
  // element name without the Fault ending (NotAuthenticatedFault gives NotAuthenticated). With no
  // detail the kind is "".
  const Case cases[] = {
      {"detail with xsi:type",
       "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>Cannot complete login due to an incorrect "
       "user name or password.</faultstring><detail><InvalidLoginFault xmlns=\"urn:cirq25\" "
       "xsi:type=\"InvalidLogin\"/></detail></soapenv:Fault>",
       "ServerFaultCode: Cannot complete login due to an incorrect user name or password.", "InvalidLogin"},
      {"detail named only by element",
       "<soapenv:Fault><faultcode>soapenv:ServerFaultCode</faultcode><faultstring>The session is not "
       "authenticated.</faultstring><detail><NotAuthenticatedFault/></detail></soapenv:Fault>",
       "ServerFaultCode: The session is not authenticated.", "NotAuthenticated"},
      {"no detail, escaped text",
       "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>a &lt;b&gt;</faultstring></soapenv:Fault>",
       "ServerFaultCode: a <b>", ""},
  };
  for (const Case& c : cases) {
    // All cases run in one loop, so the trace tags each failure with its case name.
    SCOPED_TRACE(c.name);
    auto r = ParseSoapReply(kHead + c.fault + kTail);
    ASSERT_FALSE(r);
    // The fault kind is what tells a peer's fault apart from a broken reply, which the next test
    // requires never to carry kSoapFault.
    EXPECT_TRUE(base::IsKind(r.error(), kSoapFault));
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().cause().kind(), c.cause_kind);
  }
}

// Each malformed input must end in an error that is not kSoapFault and whose message is not empty.
TEST(SoapReplyTest, BrokenRepliesAreErrors) {
  const std::string good = kHead + "<LoginResponse><returnval/></LoginResponse>" + kTail;
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not XML", "<html>502 Bad Gateway"},
      {"JSON", "{\"value\":1}"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"truncated just before the end", good.substr(0, good.size() - 1)},
      {"no envelope", "<Body><LoginResponse/></Body>"},
      {"envelope without body", "<soapenv:Envelope xmlns:soapenv=\"x\"><soapenv:Header/></soapenv:Envelope>"},
      {"empty body", kHead + kTail},
      {"only text in body", kHead + "hello" + kTail},
      {"deep nesting, unclosed", kHead + [] {
         // 200000 nested <a> elements are never closed. The reply must come back as an error
         // rather than bring the process down through its depth.
         std::string s;
         for (int i = 0; i < 200000; ++i) s += "<a>";
         return s;
       }() + kTail},
      {"huge", kHead + std::string(65u << 20, ' ') + "<LoginResponse/>" + kTail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseSoapReply(c.body);
    ASSERT_FALSE(r);
    EXPECT_FALSE(base::IsKind(r.error(), kSoapFault));
    EXPECT_FALSE(r.error().message().empty());
  }
}

// The same 200000 levels, this time closed, parse and come back whole. Depth by itself is
// therefore no reason to refuse a reply.
TEST(SoapReplyTest, DeepButWellFormedReplyIsRead) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  for (int i = 0; i < 200000; ++i) deep += "</a>";
  auto r = ParseSoapReply(kHead + "<X>" + deep + "</X>" + kTail);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->starts_with("<X><a><a>"));
}

TEST(SoapEnvelopeTest, WrapsCallAndEscapes) {
  // All five XML special characters are escaped, quotes included, so the result also fits inside
  // attribute values.
  EXPECT_EQ(XmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  // The envelope declares xsd besides soapenv and xsi, and places the call text unchanged inside
  // the Body.
  EXPECT_EQ(SoapEnvelope("<Logout/>"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
            "<soapenv:Body><Logout/></soapenv:Body></soapenv:Envelope>");
}

}  // namespace
}  // namespace sdk::dravon
