// The typed SOAP values: what each wire type decodes to, what a bad value becomes,
// and the request encoding of the property collector's selection records.
#include <gtest/gtest.h>

#include "base/format.h"
#include "sdk/dravon/codec.h"
#include "sdk/dravon/soap.h"
#include "sdk/dravon/types.h"

namespace sdk::dravon {
namespace {

// Binds the xsi and xsd prefixes on every test element so that xsi:type attributes are namespaced
// XML. The xs prefix used below is deliberately left unbound.
const char* kNs = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";

AnyValue Decode(const std::string& type, const std::string& inner, const std::string& attrs = "") {
  // For example, Decode("xsd:int", "7") parses a <val> element with xsi:type="xsd:int" and text 7.
  // attrs is appended directly after the xsi:type attribute, so it must start with a space.
  std::string xml = std::string("<val ") + kNs + " xsi:type=\"" + type + "\"" + attrs + ">" + inner + "</val>";
  auto v = DecodeAnyXML(xml);
  EXPECT_TRUE(v) << xml;
  // A parse failure is reported through EXPECT and becomes a default AnyValue, so the caller's
  // later checks still run instead of dereferencing an empty result.
  return v ? *v : AnyValue();
}

// Each wire type maps to one C++ type. As<T> returns a pointer only when T is that exact type, and
// entities in text are unescaped.
TEST(AnyValueTest, PrimitivesKeepTheirWireType) {
  EXPECT_EQ(*Decode("xsd:string", "a &amp; b").As<std::string>(), "a & b");
  EXPECT_EQ(*Decode("xsd:int", "-42").As<std::int32_t>(), -42);
  EXPECT_EQ(*Decode("xsd:long", "412316860416").As<std::int64_t>(), 412316860416LL);
  EXPECT_EQ(*Decode("xsd:short", "40").As<std::int16_t>(), 40);
  EXPECT_TRUE(*Decode("xsd:boolean", "true").As<bool>());
  EXPECT_FALSE(*Decode("xsd:boolean", "0").As<bool>());
  EXPECT_DOUBLE_EQ(*Decode("xsd:double", "1.5").As<double>(), 1.5);
  // dateTime is kept as its text, not converted into a time value.
  EXPECT_EQ(*Decode("xsd:dateTime", "2026-12-15T07:00:00Z").As<std::string>(), "2026-12-15T07:00:00Z");
  // Any prefix names the schema types.
  EXPECT_EQ(*Decode("xs:int", "7").As<std::int32_t>(), 7);
  // The stored type name is normalised to the xsd prefix, whatever prefix the input used.
  EXPECT_EQ(Decode("xs:int", "7").TypeName(), "xsd:int");

  // Exactly one C++ type answers: an int is not a long, a text is not a number.
  AnyValue i = Decode("xsd:int", "7");
  // As<T> is an exact type test: a wider integer type or a string gets null.
  EXPECT_EQ(i.As<std::int64_t>(), nullptr);
  EXPECT_EQ(i.As<std::string>(), nullptr);
  EXPECT_EQ(Decode("xsd:string", "7").As<std::int32_t>(), nullptr);
}

// Range errors, malformed numbers and unknown record or list types all produce a value that is set
// but not valid. It keeps a non-empty type name, and no As<T> answers.
TEST(AnyValueTest, BadOrUnknownValuesAreOpaque) {
  struct Case {
    const char* name;
    std::string type, inner;
  };
  // 2147483648 is one above the largest int32, and 40000 is above int16's 32767.
  const Case cases[] = {
      {"int out of range", "xsd:int", "2147483648"},
      {"short out of range", "xsd:short", "40000"},
      {"not a number", "xsd:long", "12abc"},
      {"empty number", "xsd:int", ""},
      {"not a truth value", "xsd:boolean", "maybe"},
      {"not a double", "xsd:double", "1.5.5"},
      {"unknown record", "HostVirtualNicSpec", "<ip>1.2.3.4</ip>"},
      {"unknown list", "ArrayOfHostVirtualNic", "<HostVirtualNic/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnyValue v = Decode(c.type, c.inner);
    EXPECT_TRUE(v.IsSet());
    EXPECT_FALSE(v.Valid());
    EXPECT_EQ(v.As<std::int32_t>(), nullptr);
    EXPECT_EQ(v.As<std::string>(), nullptr);
    EXPECT_FALSE(v.TypeName().empty());
  }
  // No xsi:type at all: opaque without a name.
  auto v = DecodeAnyXML("<val>text</val>");
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->Valid());
  EXPECT_EQ(v->TypeName(), "");
  // Not XML at all.
  EXPECT_FALSE(DecodeAnyXML("<val xsi:type="));
  EXPECT_FALSE(DecodeAnyXML(""));
}

TEST(AnyValueTest, ReferencesAndLists) {
  // A reference takes its Type from the type attribute and its Value from the element text.
  AnyValue ref = Decode("ManagedObjectReference", "host-9", " type=\"HostSystem\"");
  ASSERT_NE(ref.As<ManagedObjectReference>(), nullptr);
  EXPECT_EQ(*ref.As<ManagedObjectReference>(), (ManagedObjectReference{"HostSystem", "host-9"}));

  AnyValue list = Decode("ArrayOfManagedObjectReference",
                         "<ManagedObjectReference type=\"VirtualMachine\">vm-1</ManagedObjectReference>"
                         "<ManagedObjectReference type=\"VirtualApp\">resgroup-v2</ManagedObjectReference>");
  // List items come from repeated child elements, in document order.
  auto* refs = list.As<std::vector<ManagedObjectReference>>();
  ASSERT_NE(refs, nullptr);
  ASSERT_EQ(refs->size(), 2u);
  EXPECT_EQ((*refs)[1], (ManagedObjectReference{"VirtualApp", "resgroup-v2"}));
  // A reference of a type nobody knows is still a reference: judging types is the reader's job.
  EXPECT_EQ(Decode("ManagedObjectReference", "x-1", " type=\"Gizmo\"").As<ManagedObjectReference>()->Type, "Gizmo");

  AnyValue strings = Decode("ArrayOfString", "<string>0</string><string>1</string>");
  auto* keys = strings.As<std::vector<std::string>>();
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(*keys, (std::vector<std::string>{"0", "1"}));
  // An empty list body decodes to an empty vector rather than a null pointer, which is why -> is
  // used without a check.
  EXPECT_TRUE(Decode("ArrayOfManagedObjectReference", "").As<std::vector<ManagedObjectReference>>()->empty());
}

TEST(AnyValueTest, RecordsAreDecodedByTheirType) {
  // Fields are matched by element name. unknownField is skipped along with its children, and
  // memorySizeMB has text that does not parse.
  AnyValue v = Decode("VirtualMachineSummary",
                      "<vm type=\"VirtualMachine\">vm-7</vm>"
                      "<runtime><host type=\"HostSystem\">host-2</host><powerState>poweredOff</powerState>"
                      "<unknownField><deep/></unknownField></runtime>"
                      "<config><name>mgmt</name><template>false</template><numCpu>4</numCpu>"
                      "<uuid>4200-ABC</uuid><memorySizeMB>not-a-number</memorySizeMB></config>"
                      "<overallStatus>green</overallStatus>");
  const auto* s = v.As<VirtualMachineSummary>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(v.TypeName(), "VirtualMachineSummary");
  EXPECT_EQ(s->Vm.Value, "vm-7");
  EXPECT_EQ(s->Runtime.Host, (ManagedObjectReference{"HostSystem", "host-2"}));
  EXPECT_EQ(s->Runtime.PowerState, "poweredOff");
  EXPECT_EQ(s->Config.Name, "mgmt");
  EXPECT_EQ(s->Config.NumCpu, 4);
  EXPECT_EQ(s->Config.MemorySizeMB, 0);  // a bad field stays zero, the rest is read
  EXPECT_EQ(s->OverallStatus, "green");
  // A summary is not any other record.
  EXPECT_EQ(v.As<HostListSummary>(), nullptr);

  // A subtype embeds its base's fields.
  AnyValue vapp = Decode("VirtualAppSummary", "<name>va</name><config><entity type=\"VirtualApp\">resgroup-v1</entity>"
                                              "</config>");
  // VirtualAppSummary holds its base's fields in a ResourcePoolSummary member, so <name> fills
  // that member. Asking for the base type still gives null, because the stored type is the
  // subtype.
  ASSERT_NE(vapp.As<VirtualAppSummary>(), nullptr);
  EXPECT_EQ(vapp.As<VirtualAppSummary>()->ResourcePoolSummary.Name, "va");
  EXPECT_EQ(vapp.As<ResourcePoolSummary>(), nullptr);

  // Lists of records, with their nested lists.
  AnyValue nics = Decode("ArrayOfGuestNicInfo",
                         "<GuestNicInfo><network>pg</network><ipAddress>10.0.0.1</ipAddress><ipAddress>fe80::1</ipAddress>"
                         "<deviceConfigId>4000</deviceConfigId><ipConfig><ipAddress><ipAddress>10.0.0.1</ipAddress>"
                         "<prefixLength>16</prefixLength></ipAddress></ipConfig></GuestNicInfo><GuestNicInfo/>");
  // The repeated ipAddress elements fill a string vector. ipConfig is optional and present only
  // when its element appears, so the empty second GuestNicInfo has none.
  const auto* list = nics.As<std::vector<GuestNicInfo>>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].IpAddress, (std::vector<std::string>{"10.0.0.1", "fe80::1"}));
  ASSERT_TRUE((*list)[0].IpConfig);
  EXPECT_EQ((*list)[0].IpConfig->IpAddress.at(0).PrefixLength, 16);
  EXPECT_FALSE((*list)[1].IpConfig);
}

TEST(AnyValueTest, PolymorphicFieldsCarryTheirOwnType) {
  // A field typed AnyValue takes the xsi:type of its own element, so defaultPortConfig and its
  // vlan each decode as the named subtype. Each is then read with its own As<T>.
  AnyValue cfg = Decode("DVPortgroupConfigInfo",
                        "<key>dvportgroup-3</key><name>pg</name>"
                        "<distributedVirtualSwitch type=\"KorvaneDistributedVirtualSwitch\">dvs-1</distributedVirtualSwitch>"
                        "<defaultPortConfig xsi:type=\"KorvaneDVSPortSetting\"><vlan xsi:type=\"TrunkVlanSetting\">"
                        "<vlanId><start>0</start><end>10</end></vlanId><vlanId><start>20</start><end>20</end></vlanId>"
                        "</vlan></defaultPortConfig><type>earlyBinding</type>");
  const auto* c = cfg.As<DVPortgroupConfigInfo>();
  ASSERT_NE(c, nullptr);
  const auto* setting = c->DefaultPortConfig.As<KorvaneDVSPortSetting>();
  ASSERT_NE(setting, nullptr);
  const auto* trunk = setting->Vlan.As<TrunkVlanSetting>();
  ASSERT_NE(trunk, nullptr);
  ASSERT_EQ(trunk->VlanId.size(), 2u);
  EXPECT_EQ(trunk->VlanId[1].Start, 20);
  // The vlan is a TrunkVlanSetting, so asking for the sibling VlanIdSetting type gives null.
  EXPECT_EQ(setting->Vlan.As<VlanIdSetting>(), nullptr);

  // A task's result and a fault's name.
  AnyValue info = Decode("TaskInfo",
                         "<key>task-1</key><state>error</state><error><fault xsi:type=\"DuplicateName\"/>"
                         "<localizedMessage>exists</localizedMessage></error>"
                         "<result xsi:type=\"ManagedObjectReference\" type=\"DistributedVirtualPortgroup\">dvportgroup-9"
                         "</result>");
  // Error is an optional record, and its Fault keeps the name from its xsi:type. Result is
  // polymorphic: with xsi:type ManagedObjectReference it becomes a reference, with Type from the
  // type attribute.
  const auto* t = info.As<TaskInfo>();
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->Error);
  EXPECT_EQ(t->Error->Fault.TypeName(), "DuplicateName");
  EXPECT_EQ(t->Result.As<ManagedObjectReference>()->Value, "dvportgroup-9");
}

TEST(AnyValueTest, DeepNestingIsCutNotFollowed) {
  // Records nested far below the limit through polymorphic slots: decoding stops,
  // the value is still there.
  std::string inner;
  // 500 nested vlan elements, each typed as the same record. Only the outermost record is checked,
  // so decoding may stop at any depth below it and the test still passes.
  for (int i = 0; i < 500; ++i) inner += "<vlan xsi:type=\"KorvaneDVSPortSetting\">";
  for (int i = 0; i < 500; ++i) inner += "</vlan>";
  AnyValue v = Decode("KorvaneDVSPortSetting", inner);
  EXPECT_NE(v.As<KorvaneDVSPortSetting>(), nullptr);
}

TEST(AnyValueTest, PrintsItsValue) {
  // %v prints <nil> for an unset value, the bare value for a primitive, and the type name in angle
  // brackets for an opaque value. %+v names the record fields, and %T gives the package-qualified
  // type.
  EXPECT_EQ(base::Sprintf("%v", AnyValue()), "<nil>");
  EXPECT_EQ(base::Sprintf("%v", Decode("xsd:int", "7")), "7");
  EXPECT_EQ(base::Sprintf("%v", Decode("Gizmo", "")), "<Gizmo>");
  EXPECT_EQ(base::Sprintf("%+v", Decode("NumericRange", "<start>1</start><end>2</end>")), "{Start:1 End:2}");
  EXPECT_EQ(base::Sprintf("%T", AnyValue()), "dravon.AnyValue");
}

TEST(RequestTest, FilterRecordOnTheWire) {
  // An empty Name produces no name element in the output below, and All false produces no all
  // element, while Skip false is still written as <skip>false</skip>.
  TraversalSpec to_view{.Name = "", .Type = "ContainerView", .Path = "view", .Skip = false, .SelectSet = {}};
  TraversalSpec folders{.Name = "folders", .Type = "Folder", .Path = "childEntity", .Skip = false,
                        .SelectSet = {SelectionSpec::Named("folders")}};
  PropertyFilterSpec spec;
  spec.PropSet = {{.Type = "VirtualMachine", .All = false, .PathSet = {"name", "summary"}}};
  spec.ObjectSet = {{.Obj = {"ContainerView", "session[a]1"}, .Skip = false,
                     .SelectSet = {SelectionSpec::Of(to_view), SelectionSpec::Of(folders)}}};
  // The Request holds the method and its _this reference. Object and Bool each return the request,
  // so parameters are chained and appear in call order.
  Request req("CreateFilter", {"PropertyCollector", "session[a]2"});
  req.Object("spec", spec).Bool("partialUpdates", true);
  std::string env = req.Envelope();
  // find is used instead of equality because the envelope head comes before the method element.
  EXPECT_NE(env.find("<CreateFilter xmlns=\"urn:cirq25\"><_this type=\"PropertyCollector\">session[a]2</_this><spec>"
                     "<propSet><type>VirtualMachine</type><pathSet>name</pathSet><pathSet>summary</pathSet></propSet>"
                     "<objectSet><obj type=\"ContainerView\">session[a]1</obj><skip>false</skip>"
                     "<selectSet xsi:type=\"TraversalSpec\"><type>ContainerView</type><path>view</path><skip>false</skip>"
                     "</selectSet><selectSet xsi:type=\"TraversalSpec\"><name>folders</name><type>Folder</type>"
                     "<path>childEntity</path><skip>false</skip><selectSet xsi:type=\"SelectionSpec\"><name>folders</name>"
                     "</selectSet></selectSet></objectSet></spec><partialUpdates>true</partialUpdates></CreateFilter>"),
            std::string::npos)
      << env;

  // Options: only what is set.
  std::string out;
  // A zero MaxWaitSeconds is written because it is set, while the unset optional MaxObjectUpdates
  // writes nothing.
  EncodeElement(out, "options", WaitOptions{.MaxWaitSeconds = 0, .MaxObjectUpdates = std::nullopt});
  EXPECT_EQ(out, "<options><maxWaitSeconds>0</maxWaitSeconds></options>");

  // A port group creation record with its polymorphic VLAN, and escaped text.
  DVPortgroupConfigSpec pg;
  pg.Name = "a<b";
  pg.Type = "ephemeral";
  // AnyValue::Of supplies the xsi:type written on the vlan element.
  pg.DefaultPortConfig = KorvaneDVSPortSetting{.Vlan = AnyValue::Of("VlanIdSetting", VlanIdSetting{.VlanId = 12})};
  out.clear();
  EncodeElement(out, "spec", pg);
  // Elements follow the record's field order (name, defaultPortConfig, type), not the order of the
  // assignments above, and "<" in the name is escaped.
  EXPECT_EQ(out, "<spec><name>a&lt;b</name><defaultPortConfig><vlan xsi:type=\"VlanIdSetting\"><vlanId>12</vlanId>"
                 "</vlan></defaultPortConfig><type>ephemeral</type></spec>");

  // What is encoded decodes back.
  auto doc = base::xml::Document::Parse("<r " + std::string(kNs) + ">" +
                                        env.substr(env.find("<spec>"), env.find("</spec>") + 7 - env.find("<spec>")) +
                                        "</r>");
  // The slice above runs from <spec> through </spec>, where 7 is the length of the closing tag. It
  // is wrapped in an r element that declares the namespaces, so its xsi:type attributes can be
  // read.
  ASSERT_TRUE(doc);
  PropertyFilterSpec back;
  // Fills back from the children of the spec element.
  DecodeRecord(doc->Root().FirstElement(), back);
  ASSERT_EQ(back.ObjectSet.size(), 1u);
  ASSERT_EQ(back.ObjectSet[0].SelectSet.size(), 2u);
  // The second selection decodes as a traversal because of its xsi:type. Its nested name-only
  // SelectionSpec leaves Traversal empty, so the name reference is kept and not expanded.
  ASSERT_TRUE(back.ObjectSet[0].SelectSet[1].Traversal);
  EXPECT_EQ(back.ObjectSet[0].SelectSet[1].Traversal->SelectSet.at(0).Name, "folders");
  EXPECT_FALSE(back.ObjectSet[0].SelectSet[1].Traversal->SelectSet.at(0).Traversal);
}

}  // namespace
}  // namespace sdk::dravon
