/*
 * Unit tests for helpers that read sections of parsed Kubernetes-style objects, hash their specs,
 * edit metadata, collect secret keys from a schema and turn API replies into errors. Each test
 * parses JSON text with Dynamic::parse and wraps it in an Unstructured where the helper wants an
 * object. It checks both the value returned and the exact error text, since callers tell failures
 * apart with IsNotFoundError, IsNotFound and ReasonForError. A missing section gives a not-found
 * error, while a section of the wrong type gives a plain error.
 */
#include "k8sutils/objects.h"

#include <gtest/gtest.h>

#include "k8sutils/crdutils.h"
#include "k8sutils/rest_client.h"

namespace k8sutils {
namespace {

using base::Dynamic;

// Wraps freshly parsed JSON text in an Unstructured, so each object under test is written as a
// single literal.
Unstructured Obj(const char* json) { return Unstructured(Dynamic::parse(json)); }

TEST(Sections, SpecAndStatus) {
  auto spec = GetSpec(Dynamic::parse(R"({"spec":{"a":1}})"));
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ((*spec)["a"], 1);

  // With no "spec" key at all, the result is a not-found error whose message prints the whole
  // object in map[key:value] form, keys in sorted order (kind before metadata).
  auto missing = GetSpec(Dynamic::parse(R"({"kind":"Neutron","metadata":{"name":"main"}})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotFoundError(missing.error()));
  EXPECT_EQ(missing.error().message(), "no spec found: map[kind:Neutron metadata:map[name:main]]");

  // A spec that is present but not a map is a different failure: IsNotFoundError is false, so
  // callers can tell a wrong shape from an absent section.
  auto not_map = GetSpec(Dynamic::parse(R"({"spec":[1,"x"]})"));
  ASSERT_FALSE(not_map.has_value());
  EXPECT_FALSE(IsNotFoundError(not_map.error()));
  EXPECT_EQ(not_map.error().message(), "spec is not map: map[spec:[1 x]]");

  // Every missing status is the one shared error.
  for (const char* content : {"null", "{}", R"({"spec":{}})"}) {
    // null, an empty object and an object with only a spec all lack a status, and each must yield
    // one shared error object, which the address comparison checks rather than only the text.
    auto st = GetStatus(Dynamic::parse(content));
    ASSERT_FALSE(st.has_value()) << content;
    EXPECT_TRUE(IsNotFoundError(st.error()));
    EXPECT_EQ(&st.error().message(), &NoStatusFoundError().message()) << content;
  }
  auto st = GetStatus(Dynamic::parse(R"({"status":"ok"})"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "status is a string not a map[string]interface {}");
}

TEST(Sections, State) {
  struct Case { const char* content; const char* state; const char* err; };
  for (const Case& c : {
           Case{R"({"status":{"state":"READY"}})", "READY", ""},
           Case{R"({"spec":{}})", "UNKNOWN", "no status found"},
           Case{R"({"status":{"state":3}})", "UNKNOWN", "state is not a string: 3"},
           Case{R"({"status":{"state":1.5}})", "UNKNOWN", "state is not a string: 1.5"},
           Case{R"({"status":{"phase":"x"}})", "UNKNOWN", "could not find state in statusMap: map[phase:x]"},
           Case{R"({"status":7})", "UNKNOWN", "status is a int64 not a map[string]interface {}"},
       }) {
    // GetState returns a pair rather than an expected: on every failure the state is "UNKNOWN" and
    // the error says why, so callers always have a state to report.
    auto [state, err] = GetState(Dynamic::parse(c.content));
    EXPECT_EQ(state, c.state) << c.content;
    // An empty error converts to false, so success compares as the empty string.
    EXPECT_EQ(err ? err.message() : "", c.err) << c.content;
  }
}

TEST(Sections, ProcessedSpec) {
  // GetProcessedSpecMap reads status.processedSpec; the metadata name and namespace appear only in
  // its error messages.
  auto ok = GetProcessedSpecMap(Obj(R"({"metadata":{"name":"n","namespace":"ns"},"status":{"processedSpec":{"b":2}}})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)["b"], 2);

  auto missing = GetProcessedSpecMap(Obj(R"({"metadata":{"name":"n","namespace":"ns"},"status":{}})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotFoundError(missing.error()));
  EXPECT_EQ(missing.error().message(), "field ProcessSpec does not exist in n at namespace ns");

  auto bad = GetProcessedSpecMap(Obj(R"({"metadata":{"name":"n","namespace":"ns"},"status":{"processedSpec":"x"}})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(IsNotFoundError(bad.error()));
  EXPECT_EQ(bad.error().message(), "field ProcessSpec in n at namespace ns in not a map");

  // Without any status, the bytes helper passes the status error on unchanged, so its message is
  // just "no status found".
  auto no_status = GetBytesFromProcessedSpec(Obj(R"({"metadata":{"name":"n"}})"));
  ASSERT_FALSE(no_status.has_value());
  EXPECT_EQ(no_status.error().message(), "no status found");
}

TEST(Checksums, KeyOrderDoesNotMatter) {
  // Parsed from texts whose keys come in different orders, at every depth.
  auto a = Obj(R"({"spec":{"b":{"y":1,"x":[{"q":1,"p":2}]},"a":"v"}})");
  auto b = Obj(R"({"spec":{"a":"v","b":{"x":[{"p":2,"q":1}],"y":1}}})");
  auto ca = GenerateCheckSumFromSpec(a), cb = GenerateCheckSumFromSpec(b);
  ASSERT_TRUE(ca.has_value() && cb.has_value());
  EXPECT_EQ(*ca, *cb);
  // The canonical bytes show the rule: keys sorted at every depth (a before b, p before q, x
  // before y), no spaces, and array order kept.
  EXPECT_EQ(GetBytesFromSpec(a).value(), R"({"a":"v","b":{"x":[{"p":2,"q":1}],"y":1}})");
  // MD5 of those bytes, in lower-case hexadecimal.
  EXPECT_EQ(GenerateCheckSumFromSpec(Obj(R"({"spec":{}})")).value(), "99914b932bd37a50b983c5e7c90ae93b");

  auto other = Obj(R"({"spec":{"a":"w","b":{"x":[{"p":2,"q":1}],"y":1}}})");
  EXPECT_NE(GenerateCheckSumFromSpec(other).value(), *ca);

  // processedSpec holds the same content as a's spec in another key order, so its checksum equals
  // the one taken from the spec; both hash the same canonical form.
  auto processed = Obj(R"({"status":{"processedSpec":{"a":"v","b":{"y":1,"x":[{"q":1,"p":2}]}}}})");
  EXPECT_EQ(GenerateCheckSumFromProcessedSpec(processed).value(), *ca);

  // An object with no spec cannot be hashed, and the not-found error from reading the spec comes
  // back as is.
  auto none = GenerateCheckSumFromSpec(Obj("{}"));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(IsNotFoundError(none.error()));
}

TEST(Checksums, CanonicalBytes) {
  struct Case { const char* json; const char* want; };
  for (const Case& c : {
           Case{R"({"b":1,"a":true,"c":null})", R"({"a":true,"b":1,"c":null})"},
           Case{R"({"h":"<a href=\"x\">&</a>"})", R"({"h":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e"})"},
           Case{R"({"s":"tab\tnl\nctl\u0001 é \u2028"})", R"({"s":"tab\tnl\nctl\u0001 é \u2028"})"},
           Case{R"([1.5,1e21,0.0000001,100.0,-0.25,12345678901234])", R"([1.5,1e+21,1e-7,100,-0.25,12345678901234])"},
           Case{R"({"B":1,"a":2,"_":3})", R"({"B":1,"_":3,"a":2})"},
       }) {
    EXPECT_EQ(CanonicalJSON(Dynamic::parse(c.json)), c.want) << c.json;
  }
  // A byte that is not valid UTF-8 (0xFF) is written as U+FFFD instead of failing the whole
  // string.
  EXPECT_EQ(CanonicalJSON(Dynamic(std::string("bad\xff" "byte"))), R"("bad\ufffdbyte")");
}

TEST(Metadata, KindNameAndResourceVersion) {
  // The kind is lower-cased and joined to the name with a hyphen: Neutron and main give
  // neutron-main.
  EXPECT_EQ(GetKindName(Obj(R"({"kind":"Neutron","metadata":{"name":"main"}})")), "neutron-main");

  // 18446744073709551615 is the largest unsigned 64-bit value and one more is out of range, while
  // empty, signed and mixed input are syntax errors that quote the rejected text.
  struct Case { const char* rv; bool ok; std::uint64_t want; const char* err; };
  for (const Case& c : {
           Case{"12345", true, 12345, ""},
           Case{"18446744073709551615", true, 18446744073709551615ull, ""},
           Case{"", false, 0, R"(failure while parsing resource version: strconv.ParseUint: parsing "": invalid syntax)"},
           Case{"-1", false, 0, R"(failure while parsing resource version: strconv.ParseUint: parsing "-1": invalid syntax)"},
           Case{"12a", false, 0, R"(failure while parsing resource version: strconv.ParseUint: parsing "12a": invalid syntax)"},
           Case{"18446744073709551616", false, 0,
                R"(failure while parsing resource version: strconv.ParseUint: parsing "18446744073709551616": value out of range)"},
       }) {
    Unstructured u;
    u.SetResourceVersion(c.rv);
    auto v = GetResourceVersionUint(u);
    ASSERT_EQ(v.has_value(), c.ok) << c.rv;
    if (c.ok) {
      EXPECT_EQ(*v, c.want);
    } else {
      EXPECT_EQ(v.error().message(), c.err);
    }
  }
}

TEST(Metadata, UpdateAnnotationsMergesGivenValuesWin) {
  Unstructured bare;
  UpdateAnnotations(bare, {{"a", "1"}});
  EXPECT_EQ(bare.GetAnnotations(), (std::map<std::string, std::string>{{"a", "1"}}));

  auto u = Obj(R"({"metadata":{"annotations":{"keep":"k","a":"old"}}})");
  // Keys not given are kept ("keep"), given keys overwrite ("a" becomes "new"), and new keys are
  // added ("b").
  UpdateAnnotations(u, {{"a", "new"}, {"b", "2"}});
  EXPECT_EQ(u.GetAnnotations(), (std::map<std::string, std::string>{{"a", "new"}, {"b", "2"}, {"keep", "k"}}));
}

TEST(SecretKeys, PathsFromProperties) {
  auto schema = Dynamic::parse(R"({"type":"object","properties":{
      "password":{"type":"integer"},
      "auth":{"type":"object","properties":{
         "password":{"type":"string","format":"secret"},
         "user":{"type":"string"}}},
      "list":{"type":"array","items":{"properties":{"token":{"format":"secret"}}}},
      "extra":{"additionalProperties":{"format":"secret"}}}})");
  // Keys are property paths joined by '-', one per property at each level of nested "properties",
  // and only format "secret" marks one secret: the integer "password" is not. Array items and
  // additionalProperties are not searched, so "token" is absent.
  auto keys = SecretKeysOfSchema(schema);
  EXPECT_EQ(keys, (SecretKeys{{{"password", false}, {"auth", false}, {"auth-password", true},
                              {"auth-user", false}, {"list", false}, {"extra", false}}}));
  EXPECT_TRUE(keys.IsSecret("auth-password"));
  EXPECT_FALSE(keys.IsSecret("password"));
  EXPECT_FALSE(keys.IsSecret("nothing-here"));
  // A schema that is not an object yields no keys at all.
  EXPECT_TRUE(SecretKeysOfSchema(Dynamic("not a schema")).empty());
}

TEST(SecretKeys, SchemaOfTheDefinition) {
  // The storage version's schema counts; a definition without one has no secrets.
  CRDObj crd(Obj(R"({"spec":{"versions":[
      {"name":"v1alpha1","schema":{"openAPIV3Schema":{"properties":{"old":{"format":"secret"}}}}},
      {"name":"v1","storage":true,"schema":{"openAPIV3Schema":{"properties":{"new":{"format":"secret"}}}}}]}})"));
  // Only the version with storage true is read, so the secret in v1alpha1 is ignored.
  EXPECT_TRUE(crd.IsSecret("new"));
  EXPECT_FALSE(crd.IsSecret("old"));
  CRDObj bare(Obj(R"({"spec":{"versions":[{"name":"v1"}]}})"));
  EXPECT_TRUE(bare.GetSecretKeys().empty());
}

TEST(APIErrors, FromReplies) {
  struct Case { int code; std::string body; const char* reason; const char* msg; };
  for (const Case& c : {
           Case{404, R"({"kind":"Status","status":"Failure","reason":"NotFound","message":"secrets \"x\" not found","code":404})",
                "NotFound", "secrets \"x\" not found"},
           Case{409, R"({"kind":"Status","reason":"Conflict","message":"the object has been modified"})", "Conflict",
                "the object has been modified"},
           Case{404, "<html>gone</html>", "NotFound", "the server could not find the requested resource"},
           Case{500, R"({"kind":"Other","message":"x"})", "InternalError",
                "an error on the server has prevented the request from succeeding"},
           Case{418, "", "Unknown", "the server responded with the status code 418 but did not return more information"},
       }) {
    // A body of kind Status supplies reason and message; anything else falls back to text chosen
    // by the status code alone, e.g. InternalError for 500 and Unknown, with the code in the text,
    // for 418.
    auto err = ErrorFromReply(c.code, c.body);
    EXPECT_EQ(err.kind(), c.reason) << c.body;
    EXPECT_EQ(err.message(), c.msg) << c.body;
    EXPECT_EQ(err.code(), c.code);
    EXPECT_EQ(ReasonForError(err), c.reason);
  }
  EXPECT_TRUE(IsNotFound(ErrorFromReply(404, "")));
  EXPECT_TRUE(IsConflict(ErrorFromReply(409, "")));
  // The local not-found error used for missing sections is not an API NotFound, so the two checks
  // are not interchangeable.
  EXPECT_FALSE(IsNotFound(CreateNotFoundError("no spec found")));
  EXPECT_EQ(ReasonForError(base::Error("plain")), "");
}

}  // namespace
}  // namespace k8sutils
