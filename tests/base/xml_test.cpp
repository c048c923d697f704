// The record-driven XML codec: a network manager's reply shape (records embedded
// behind pointers, lists of pointers, 32-bit numbers with range checks, declared
// encodings), the strict and lenient value rules, and what the writer puts out.
#include "base/xml.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Reading fills TypeName from a <typeName> child; omitempty matters only when writing.
struct TypeInfo {
  static constexpr std::string_view kTypeName = "xmltest.TypeInfo";
  std::string TypeName;
  static constexpr auto Fields() { return std::tuple{base::Field("TypeName", &TypeInfo::TypeName, {.xml = "typeName,omitempty"})}; }
};

// Every tag names a child element, so objectId, name, revision and type are read as elements. Type
// is allocated when a <type> element arrives. The json tag plays no part in the XML tests below.
struct CommonPart {
  static constexpr std::string_view kTypeName = "xmltest.CommonPart";
  std::string ObjectID;
  std::string Name;
  std::int32_t Revision = 0;
  std::shared_ptr<TypeInfo> Type;
  static constexpr auto Fields() {
    return std::tuple{base::Field("ObjectID", &CommonPart::ObjectID, {.json = "objectID", .xml = "objectId,omitempty"}),
                      base::Field("Name", &CommonPart::Name, {.xml = "name,omitempty"}),
                      base::Field("Revision", &CommonPart::Revision, {.xml = "revision,omitempty"}),
                      base::Field("Type", &CommonPart::Type, {.xml = "type,omitempty"})};
  }
};

// Scope reads from a <scope> element; children such as <id> that match no field are skipped.
struct ScopedObjectBase {
  static constexpr std::string_view kTypeName = "xmltest.ScopedObjectBase";
  std::shared_ptr<CommonPart> Scope;
  static constexpr auto Fields() { return std::tuple{base::Field("Scope", &ScopedObjectBase::Scope, {.xml = "scope,omitempty"})}; }
};

// Both members are embedded records behind pointers. Their fields are matched as if they belonged
// to ScopedObject, and the test below expects Base to be allocated only when one of its elements
// arrives.
struct ScopedObject {
  static constexpr std::string_view kTypeName = "xmltest.ScopedObject";
  std::shared_ptr<CommonPart> Common;
  std::shared_ptr<ScopedObjectBase> Base;
  static constexpr auto Fields() {
    return std::tuple{base::Embed("Common", &ScopedObject::Common), base::Embed("ScopedObjectBase", &ScopedObject::Base)};
  }
};

// Gives the reply's doubled shape: a <cluster> element whose own child is again a <cluster>
// holding the object.
struct ClusterWrapper {
  static constexpr std::string_view kTypeName = "xmltest.ClusterWrapper";
  std::shared_ptr<ScopedObject> Cluster;
  static constexpr auto Fields() { return std::tuple{base::Field("Cluster", &ClusterWrapper::Cluster, {.xml = "cluster,omitempty"})}; }
};

// The vector with an element name collects every repeated <cluster> child, each into a newly
// allocated ClusterWrapper.
struct ClusterWrappers {
  static constexpr std::string_view kTypeName = "xmltest.ClusterWrappers";
  std::vector<std::shared_ptr<ClusterWrapper>> Cluster;
  static constexpr auto Fields() { return std::tuple{base::Field("Cluster", &ClusterWrappers::Cluster, {.xml = "cluster,omitempty"})}; }
};

// Common is embedded, so objectId, name, revision and type sit directly under <vdnScope>. Clusters
// gets one entry per <clusters> element.
struct Scope {
  static constexpr std::string_view kTypeName = "xmltest.Scope";
  std::shared_ptr<CommonPart> Common;
  bool IsUniversal = false;
  std::int32_t UniversalRevision = 0;
  std::vector<std::shared_ptr<ClusterWrappers>> Clusters;
  std::int32_t VirtualWireCount = 0;
  std::string ControlPlaneMode;
  static constexpr auto Fields() {
    return std::tuple{base::Embed("Common", &Scope::Common),
                      base::Field("IsUniversal", &Scope::IsUniversal, {.xml = "isUniversal"}),
                      base::Field("UniversalRevision", &Scope::UniversalRevision, {.xml = "universalRevision"}),
                      base::Field("Clusters", &Scope::Clusters, {.xml = "clusters,omitempty"}),
                      base::Field("VirtualWireCount", &Scope::VirtualWireCount, {.xml = "virtualWireCount"}),
                      base::Field("ControlPlaneMode", &Scope::ControlPlaneMode, {.xml = "controlPlaneMode"})};
  }
};

// The root's own name is not matched against anything: both <vdnScopes> and <s> decode. Each
// <vdnScope> child becomes one Scope.
struct ScopeList {
  static constexpr std::string_view kTypeName = "xmltest.ScopeList";
  std::vector<std::shared_ptr<Scope>> Scopes;
  static constexpr auto Fields() { return std::tuple{base::Field("Scopes", &ScopeList::Scopes, {.xml = "vdnScope"})}; }
};

// Exercises what the reader tolerates: an unused attribute, a namespace prefix, a character
// reference and an entity, and an unknown element whose child has a known name. It also has spaces
// and a leading + around numbers, the int32 minimum, a self-closed boolean and an empty number
// element.
constexpr std::string_view kScopes = R"(<?xml version="1.0" encoding="UTF-8"?>
<vdnScopes xmlns:x="urn:x">
  <vdnScope extra="ignored">
    <objectId> vdnscope-1 </objectId><name>tz&#45;overlay &amp; more</name><revision>2</revision>
    <type><typeName>VdnScope</typeName></type>
    <unknown><objectId>not mine</objectId></unknown>
    <isUniversal> true </isUniversal><universalRevision>-2147483648</universalRevision>
    <clusters>
      <cluster><cluster><objectId>domain-c7</objectId><name>Cluster1</name>
        <scope><id>datacenter-2</id><name>DC1</name></scope></cluster></cluster>
      <cluster><cluster><objectId>domain-c8</objectId></cluster></cluster>
    </clusters>
    <x:virtualWireCount>+12</x:virtualWireCount><controlPlaneMode>UNICAST_MODE</controlPlaneMode>
  </vdnScope>
  <vdnScope><name>second</name><isUniversal/><virtualWireCount></virtualWireCount></vdnScope>
</vdnScopes>)";

TEST(XmlTest, DecodesARecordTreeBehindPointers) {
  ScopeList list;
  // trim_text strips the spaces around " vdnscope-1 ". Numbers and booleans are trimmed even
  // without it, as ValueRules shows.
  ASSERT_FALSE(base::xml::Unmarshal(kScopes, list, {.trim_text = true}));
  ASSERT_EQ(list.Scopes.size(), 2u);
  const Scope& s = *list.Scopes[0];
  ASSERT_TRUE(s.Common);
  EXPECT_EQ(s.Common->ObjectID, "vdnscope-1");
  // &#45; and &amp; are expanded in the text.
  EXPECT_EQ(s.Common->Name, "tz-overlay & more");
  // The <objectId> inside <unknown> did not overwrite this record's value.
  EXPECT_EQ(s.Common->Revision, 2);
  ASSERT_TRUE(s.Common->Type);
  EXPECT_EQ(s.Common->Type->TypeName, "VdnScope");
  EXPECT_TRUE(s.IsUniversal);
  // The int32 minimum reads without overflow.
  EXPECT_EQ(s.UniversalRevision, INT32_MIN);
  // The x: prefix does not stop the match, and the leading + is accepted.
  EXPECT_EQ(s.VirtualWireCount, 12);
  EXPECT_EQ(s.ControlPlaneMode, "UNICAST_MODE");
  // Two clusters, each reached through clusters, cluster, cluster.
  ASSERT_EQ(s.Clusters.size(), 1u);
  // Both <cluster> children of the single <clusters> element land in the same vector.
  ASSERT_EQ(s.Clusters[0]->Cluster.size(), 2u);
  const ScopedObject& c1 = *s.Clusters[0]->Cluster[0]->Cluster;
  EXPECT_EQ(c1.Common->ObjectID, "domain-c7");
  ASSERT_TRUE(c1.Base && c1.Base->Scope);
  // The <id> inside <scope> matches no field and is skipped, while <name> still reads.
  EXPECT_EQ(c1.Base->Scope->Name, "DC1");
  const ScopedObject& c2 = *s.Clusters[0]->Cluster[1]->Cluster;
  EXPECT_EQ(c2.Common->ObjectID, "domain-c8");
  EXPECT_FALSE(c2.Base) << "an embedded record behind a pointer is made only when one of its elements arrives";

  const Scope& second = *list.Scopes[1];
  EXPECT_EQ(second.Common->Name, "second");
  // Even in strict mode, an empty <isUniversal/> reads false and an empty <virtualWireCount> reads
  // 0, without error.
  EXPECT_FALSE(second.IsUniversal);
  EXPECT_EQ(second.VirtualWireCount, 0);
  // There is no <clusters> element, so the vector stays empty.
  EXPECT_TRUE(second.Clusters.empty());
}

TEST(XmlTest, DeclaredEncodingsAreConverted) {
  // The same reply in ISO-8859-1 (as a manager may send with a charset parameter)
  // and in UTF-16 with a byte order mark.
  std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><s><vdnScope><name>Z\xfcrich</name></vdnScope></s>";
  ScopeList a;
  ASSERT_FALSE(base::xml::Unmarshal(latin1, a));
  // The Latin-1 byte \xfc is converted to its two-byte UTF-8 form.
  EXPECT_EQ(a.Scopes.at(0)->Common->Name, "Z\xc3\xbcrich");

  std::string utf16 = "\xff\xfe";
  // Each ASCII byte followed by a zero byte gives the little-endian UTF-16 that the \xff\xfe mark
  // announces; no XML declaration is needed.
  for (char c : std::string("<s><vdnScope><name>n</name></vdnScope></s>")) utf16 += std::string{c, '\0'};
  ScopeList b;
  ASSERT_FALSE(base::xml::Unmarshal(utf16, b));
  EXPECT_EQ(b.Scopes.at(0)->Common->Name, "n");
}

// One field per value kind. In strict mode a value that does not parse returns an error in
// strconv's wording.
struct Numbers {
  static constexpr std::string_view kTypeName = "xmltest.Numbers";
  std::int32_t I32 = 0;
  std::int8_t I8 = 0;
  std::uint16_t U16 = 0;
  bool B = false;
  double D = 0;
  std::optional<std::int64_t> Opt;
  static constexpr auto Fields() {
    return std::tuple{base::Field("I32", &Numbers::I32, {.xml = "i32"}), base::Field("I8", &Numbers::I8, {.xml = "i8"}),
                      base::Field("U16", &Numbers::U16, {.xml = "u16"}), base::Field("B", &Numbers::B, {.xml = "b"}),
                      base::Field("D", &Numbers::D, {.xml = "d"}), base::Field("Opt", &Numbers::Opt, {.xml = "opt"})};
  }
};

TEST(XmlTest, ValueRules) {
  struct Case {
    const char* body;
    const char* strict_error;  // "" when the value reads
  };
  // Values are trimmed before parsing. A doubled sign, a hex prefix or trailing letters is invalid
  // syntax, as is "1" for a boolean and "-1" for an unsigned field. Values past the type's range
  // are out of range, and "-INF" is a valid double.
  const Case cases[] = {
      {"<i32>2147483647</i32>", ""},
      {"<i32>\n -7 \t</i32>", ""},
      {"<i32>2147483648</i32>", "strconv.ParseInt: parsing \"2147483648\": value out of range"},
      {"<i32>-2147483649</i32>", "strconv.ParseInt: parsing \"-2147483649\": value out of range"},
      {"<i32>99999999999999999999</i32>", "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      {"<i32>12abc</i32>", "strconv.ParseInt: parsing \"12abc\": invalid syntax"},
      {"<i32>+-1</i32>", "strconv.ParseInt: parsing \"+-1\": invalid syntax"},
      {"<i32>0x10</i32>", "strconv.ParseInt: parsing \"0x10\": invalid syntax"},
      {"<i8>128</i8>", "strconv.ParseInt: parsing \"128\": value out of range"},
      {"<u16>-1</u16>", "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {"<u16>65536</u16>", "strconv.ParseUint: parsing \"65536\": value out of range"},
      {"<b>maybe</b>", "strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {"<b>1</b>", "strconv.ParseBool: parsing \"1\": invalid syntax"},
      {"<d>1.5.5</d>", "strconv.ParseFloat: parsing \"1.5.5\": invalid syntax"},
      {"<d>-INF</d>", ""},
      {"<opt>x</opt>", "strconv.ParseInt: parsing \"x\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string xml = std::string("<n>") + c.body + "</n>";
    Numbers strict;
    base::Error err = base::xml::Unmarshal(xml, strict);
    EXPECT_EQ(err ? err.message() : "", c.strict_error);
    // Lenient: never an error; a value that does not parse leaves the field alone.
    Numbers lenient{.I32 = 5, .I8 = 5, .U16 = 5, .B = false, .D = 5, .Opt = {}};
    EXPECT_FALSE(base::xml::Unmarshal(xml, lenient, {.strict = false}));
    // Only failing cases are checked, and only the four fields that start at 5; B starts false and
    // Opt empty, so a skipped value would not show there.
    if (*c.strict_error) {
      EXPECT_EQ(lenient.I32, 5);
      EXPECT_EQ(lenient.I8, 5);
      EXPECT_EQ(lenient.U16, 5);
      EXPECT_EQ(lenient.D, 5);
    }
  }

  Numbers n{.I32 = 5, .I8 = 0, .U16 = 0, .B = true, .D = 0, .Opt = {}};
  // A self-closed <i32/> overwrites the 5 with 0, a blank <b> sets false, and the optional is
  // engaged from "-9", all without error.
  ASSERT_FALSE(base::xml::Unmarshal("<n><i32/><b> </b><opt>-9</opt></n>", n));
  EXPECT_EQ(n.I32, 0) << "an empty number reads 0";
  EXPECT_FALSE(n.B) << "an empty truth value reads false";
  EXPECT_EQ(n.Opt, -9);

  Numbers lenient_bool;
  ASSERT_FALSE(base::xml::Unmarshal("<n><b>1</b></n>", lenient_bool, {.strict = false}));
  // Lenient mode reads "1" as true, though strict mode rejects it.
  EXPECT_TRUE(lenient_bool.B) << "xsd:boolean's 1 where decoding never fails";
}

TEST(XmlTest, DocumentErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "XML syntax error on line 1: No document element found"},
      {"<a><b></a>", "XML syntax error on line 1: Start-end tags mismatch"},
      {"<a>\n<b>\n</c></a>", "XML syntax error on line 3: Start-end tags mismatch"},
      {"just text", "XML syntax error on line 1: No document element found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Numbers n;
    base::Error err = base::xml::Unmarshal(c.text, n);
    EXPECT_EQ(err.message(), c.error);
    EXPECT_TRUE(base::IsKind(err, base::xml::kSyntaxError));
  }
  base::xml::SyntaxErrorDetail detail;
  EXPECT_FALSE(base::xml::Document::Parse("<a>\n<b x=></b></a>", base::xml::Document::Encoding::kUTF8, &detail));
  EXPECT_EQ(detail.line, 2);
  EXPECT_GE(detail.offset, 4u);
}

// Each nested <next> allocates another Chain through the shared_ptr, so the nesting depth equals
// the chain length.
struct Chain {
  static constexpr std::string_view kTypeName = "xmltest.Chain";
  std::int32_t V = 0;
  std::shared_ptr<Chain> Next;
  static constexpr auto Fields() {
    return std::tuple{base::Field("V", &Chain::V, {.xml = "v"}), base::Field("Next", &Chain::Next, {.xml = "next"})};
  }
};

TEST(XmlTest, DepthIsBounded) {
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "<next><v>1</v>";
  for (int i = 0; i < 100; ++i) deep += "</next>";
  Chain strict;
  // In strict mode, nesting past the default limit fails the whole decode.
  EXPECT_EQ(base::xml::Unmarshal("<c>" + deep + "</c>", strict).message(), "xml: exceeded max depth");
  Chain lenient;
  // In lenient mode, with max_depth 10, the decode succeeds and keeps only the levels within the
  // limit.
  ASSERT_FALSE(base::xml::Unmarshal("<c>" + deep + "</c>", lenient, {.strict = false, .max_depth = 10}));
  int levels = 0;
  // The root has no <v> and keeps 0, while each decoded <next> holds 1, so the sum counts the
  // decoded levels: 10.
  for (const Chain* c = &lenient; c; c = c->Next.get()) levels += c->V;
  EXPECT_EQ(levels, 10) << "the part below the limit is left out";
}

// "attr" maps to an attribute and ",chardata" to the element's text. Weight is dropped when 0
// because of omitempty, but Type is always written.
struct Ref {
  static constexpr std::string_view kTypeName = "xmltest.Ref";
  std::string Type;
  std::string Value;
  std::int32_t Weight = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Type", &Ref::Type, {.xml = "type,attr"}), base::Field("Value", &Ref::Value, {.xml = ",chardata"}),
                      base::Field("Weight", &Ref::Weight, {.xml = "weight,attr,omitempty"})};
  }
};

// Covers a record field and a repeated element list. It also has a "-" field whose default
// "secret" must never appear, omitempty on a string and on an optional record, and an embedded
// CommonPart behind a pointer whose fields are written inline.
struct Doc {
  static constexpr std::string_view kTypeName = "xmltest.Doc";
  Ref Main;
  std::vector<Ref> Others;
  std::string Hidden = "secret";
  std::string Empty;
  std::optional<Numbers> Nums;
  std::shared_ptr<CommonPart> Common;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Main", &Doc::Main, {.xml = "main"}), base::Field("Others", &Doc::Others, {.xml = "other"}),
                      base::Field("Hidden", &Doc::Hidden, {.xml = "-"}), base::Field("Empty", &Doc::Empty, {.xml = "empty,omitempty"}),
                      base::Field("Nums", &Doc::Nums, {.xml = "nums,omitempty"}), base::Embed("Common", &Doc::Common)};
  }
};

TEST(XmlTest, WritesWhatItReads) {
  Doc d;
  d.Main = {.Type = "Host", .Value = "host-1 <a & b>", .Weight = 0};
  d.Others = {{.Type = "Vm", .Value = "vm-\"1\"", .Weight = 3}, {.Type = "", .Value = "", .Weight = 0}};
  d.Nums = Numbers{.I32 = -1, .I8 = 0, .U16 = 7, .B = true, .D = 0.1, .Opt = 4};
  d.Common = std::make_shared<CommonPart>();
  d.Common->Name = "c";
  // The record names no root element, so Marshal takes it as an argument.
  std::string text = base::xml::Marshal("doc", d);
  // Text and attributes escape <, >, & and ". The empty Ref still writes type="" but drops its
  // zero weight. Hidden and Empty are absent, and Common's only set field, name, follows nums
  // inline.
  EXPECT_EQ(text,
            "<doc><main type=\"Host\">host-1 &lt;a &amp; b&gt;</main>"
            "<other type=\"Vm\" weight=\"3\">vm-&quot;1&quot;</other><other type=\"\"></other>"
            "<nums><i32>-1</i32><i8>0</i8><u16>7</u16><b>true</b><d>0.1</d><opt>4</opt></nums>"
            "<name>c</name></doc>");

  Doc back;
  // Cleared so that a reader which leaves Hidden alone gives the "" checked below.
  back.Hidden.clear();
  ASSERT_FALSE(base::xml::Unmarshal(text, back));
  EXPECT_EQ(back.Main.Type, "Host");
  EXPECT_EQ(back.Main.Value, "host-1 <a & b>");
  ASSERT_EQ(back.Others.size(), 2u);
  EXPECT_EQ(back.Others[0].Weight, 3);
  EXPECT_EQ(back.Others[0].Value, "vm-\"1\"");
  EXPECT_EQ(back.Hidden, "") << "a field tagged \"-\" is off the wire";
  ASSERT_TRUE(back.Nums);
  EXPECT_EQ(back.Nums->U16, 7);
  // 0.1 reads back as the same double, so the writer printed enough digits to round-trip.
  EXPECT_EQ(back.Nums->D, 0.1);
  ASSERT_TRUE(back.Common);
  EXPECT_EQ(back.Common->Name, "c");
  // Writing the decoded record gives back exactly the same text.
  EXPECT_EQ(base::xml::Marshal("doc", back), text);

  // Nothing set: nothing but the element and its fields that are not omitted.
  EXPECT_EQ(base::xml::Marshal("doc", Doc{}), "<doc><main type=\"\"></main></doc>");
}

}  // namespace
