/*
 * Tests base::json against Go's encoding/json behavior. Marshal writes records described by
 * Fields() and json tags, as well as scalars and strings. Unmarshal fills records using tag and
 * case-folded key matching, keeps existing map entries, and reports type errors that name the
 * field path and then carry on. Parse and Dump handle base::Dynamic, with syntax errors in Go's
 * wording and a nesting limit. Deep input must not use a stack frame per level. A TextCodec
 * specialization lets a plain enum travel as a JSON string.
 */
#include "base/json.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Color has no Fields(), so it reaches JSON only through the TextCodec specialization below.
enum class Color { kRed, kBlue };

}  // namespace

// Marshal writes this codec's text as a JSON string. Unmarshal returns the codec's error
// unchanged, as the "green" case below expects.
template <>
struct base::TextCodec<Color> {
  static std::string Marshal(const Color& c) { return c == Color::kRed ? "red" : "blue"; }
  static base::Error Unmarshal(std::string_view text, Color& c) {
    // Only the two exact names are accepted; anything else leaves c as it was and fails.
    if (text == "red") c = Color::kRed;
    else if (text == "blue") c = Color::kBlue;
    else return base::Errorf("unknown color %q", std::string(text));
    // An empty base::Error is the success result.
    return base::Error();
  }
};

namespace {

// Embedded in Item below. Its "name" tag collides with Item's own Name, so only "size" comes
// through from it.
struct Meta {
  static constexpr std::string_view kTypeName = "test.Meta";
  std::string Name;
  std::int64_t Size = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &Meta::Name, {.json = "name"}),
                      base::Field("Size", &Meta::Size, {.json = "size"})};
  }
};

// Covers each json tag form: a plain name, omitempty, "-" to skip, and an empty name with options,
// where the key falls back to the field name "Empty". It also covers ",string", which quotes a
// number. The untagged lower-case secret is neither written nor read.
struct Item {
  static constexpr std::string_view kTypeName = "test.Item";
  Meta Base;
  std::string Name;  // hides Base.Name
  bool Cached = false;
  std::int8_t Small = 0;
  std::uint16_t Port = 0;
  double Ratio = 0;
  float Weight = 0;
  std::vector<std::string> Tags;
  std::array<int, 2> Pair{};
  std::map<std::string, int> Counts;
  std::map<int, std::string> ByNumber;
  std::optional<std::int64_t> Limit;
  std::shared_ptr<Meta> Parent;
  base::Dynamic Extra;
  Color Shade = Color::kRed;
  std::string secret;  // non-public: never written
  std::string Skipped;
  std::string Empty;
  std::int64_t Quoted = 0;
  static constexpr auto Fields() {
    return std::tuple{
        base::Embed("Meta", &Item::Base),
        base::Field("Name", &Item::Name, {.json = "name"}),
        base::Field("Cached", &Item::Cached, {.json = "cached"}),
        base::Field("Small", &Item::Small, {.json = "small,omitempty"}),
        base::Field("Port", &Item::Port, {.json = "port,omitempty"}),
        base::Field("Ratio", &Item::Ratio, {.json = "ratio"}),
        base::Field("Weight", &Item::Weight, {.json = "weight,omitempty"}),
        base::Field("Tags", &Item::Tags, {.json = "tags,omitempty"}),
        base::Field("Pair", &Item::Pair, {.json = "pair"}),
        base::Field("Counts", &Item::Counts, {.json = "counts,omitempty"}),
        base::Field("ByNumber", &Item::ByNumber, {.json = "byNumber,omitempty"}),
        base::Field("Limit", &Item::Limit, {.json = "limit"}),
        base::Field("Parent", &Item::Parent, {.json = "parent,omitempty"}),
        base::Field("Extra", &Item::Extra, {.json = "extra,omitempty"}),
        base::Field("Shade", &Item::Shade, {.json = "shade"}),
        base::Field("secret", &Item::secret),
        base::Field("Skipped", &Item::Skipped, {.json = "-"}),
        base::Field("Empty", &Item::Empty, {.json = ",omitempty"}),
        base::Field("Quoted", &Item::Quoted, {.json = "quoted,string"}),
    };
  }
};

TEST(JSONMarshal, RecordRules) {
  Item item;
  item.Base = {"inner", 7};
  item.Name = "outer";
  item.Ratio = 3;
  item.Pair = {1, 2};
  item.secret = "s";
  item.Skipped = "x";
  item.Quoted = 42;
  // The embedded Meta's fields come first, minus its hidden "name". Zero values are still written
  // unless tagged omitempty, an empty optional is null, and Quoted is written as the string "42".
  EXPECT_EQ(base::json::Marshal(item),
            R"({"size":7,"name":"outer","cached":false,"ratio":3,"pair":[1,2],"limit":null,"shade":"red","quoted":"42"})");

  item.Tags = {"a"};
  item.Counts = {{"b", 2}, {"a", 1}};
  // Integer map keys become strings and are written in string order, so "10" comes before "9".
  item.ByNumber = {{9, "nine"}, {10, "ten"}};
  item.Limit = 5;
  item.Parent = std::make_shared<Meta>(Meta{"p", 0});
  // Dynamic object keys are written sorted, "a" before "z", whatever order they were built in.
  item.Extra = base::Dynamic{{"z", 1}, {"a", {1.5, "x"}}};
  item.Shade = Color::kBlue;
  item.Small = -1;
  item.Port = 8443;
  // A float is written from its own precision, so 0.1f prints 0.1 rather than the longer digits of
  // its double value.
  item.Weight = 0.1f;
  // With no name in its tag, Empty's key is the field name "Empty".
  item.Empty = "e";
  EXPECT_EQ(base::json::Marshal(item),
            R"({"size":7,"name":"outer","cached":false,"small":-1,"port":8443,"ratio":3,"weight":0.1,)"
            R"("tags":["a"],"pair":[1,2],"counts":{"a":1,"b":2},"byNumber":{"10":"ten","9":"nine"},"limit":5,)"
            R"("parent":{"name":"p","size":0},"extra":{"a":[1.5,"x"],"z":1},"shade":"blue","Empty":"e","quoted":"42"})");
}

TEST(JSONMarshal, ScalarsAsGoWritesThem) {
  // A number takes the shortest form that reads back. It is written in full below 1e21, so 1e20
  // shows all its digits, and in exponent form from 1e21 up or below 1e-6: 0.000001 stays plain,
  // but 1e-7 does not. NaN is written as null.
  struct Case {
    std::string got, want;
  } cases[] = {
      {base::json::Marshal(3.0), "3"},
      {base::json::Marshal(6.7), "6.7"},
      {base::json::Marshal(-0.5), "-0.5"},
      {base::json::Marshal(1e21), "1e+21"},
      {base::json::Marshal(1e20), "100000000000000000000"},
      {base::json::Marshal(0.000001), "0.000001"},
      {base::json::Marshal(1e-7), "1e-7"},
      {base::json::Marshal(1.5e-10), "1.5e-10"},
      {base::json::Marshal(0.1f), "0.1"},
      {base::json::Marshal(std::numeric_limits<double>::quiet_NaN()), "null"},
      {base::json::Marshal(std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {base::json::Marshal(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {base::json::Marshal(std::string("<a&b>")), R"("\u003ca\u0026b\u003e")"},
      {base::json::Marshal(std::string("\xE2\x80\xA8\xE2\x80\xA9")), R"("\u2028\u2029")"},
      {base::json::Marshal(std::string("q\"\\\n\r\t\b\f\x01\x7f")), "\"q\\\"\\\\\\n\\r\\t\\b\\f\\u0001\x7f\""},
      {base::json::Marshal(std::string("a\xff" "b\xC3")), R"("a\ufffdb\ufffd")"},
      {base::json::Marshal(std::string("h\xC3\xA9")), "\"h\xC3\xA9\""},
      {base::json::Marshal(std::vector<std::uint8_t>{'h', 'i', 0xff}), R"("aGn/")"},
      {base::json::Marshal(std::vector<int>{}), "[]"},
      {base::json::Marshal(std::unique_ptr<int>()), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JSONUnmarshal, FillsRecordsWithGoRules) {
  Item item;
  item.Counts = {{"kept", 1}};
  item.Tags = {"old1", "old2"};
  item.Limit = 9;
  // An exact tag match beats a case-folded one, so "name" takes Name even though "NAME" came
  // first. Unknown keys and their nested values are skipped, and "size" reaches the embedded Meta.
  base::Error err = base::json::Unmarshal(
      R"({"NAME":"folded","name":"exact","size":3,"cached":true,"unknown":{"x":[1,2]},"tags":["n"],)"
      R"("pair":[5,6,7],"counts":{"new":2},"byNumber":{"10":"ten"},"limit":null,"parent":{"Name":"p"},)"
      R"("extra":{"n":1,"f":1.5,"big":1e3},"shade":"blue","quoted":"17","secret":"no","Skipped":"no"})",
      item);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(item.Name, "exact");
  EXPECT_EQ(item.Base.Size, 3);
  EXPECT_TRUE(item.Cached);
  // A vector is replaced by the decoded array, not appended to.
  EXPECT_EQ(item.Tags, std::vector<std::string>{"n"});
  // A fixed array takes as many elements as fit, and the extra 7 is dropped.
  EXPECT_EQ(item.Pair, (std::array<int, 2>{5, 6}));
  // A map keeps its existing entries and adds the decoded ones.
  EXPECT_EQ(item.Counts, (std::map<std::string, int>{{"kept", 1}, {"new", 2}}));
  EXPECT_EQ(item.ByNumber.at(10), "ten");
  // JSON null empties the optional that held 9.
  EXPECT_FALSE(item.Limit);
  ASSERT_TRUE(item.Parent);
  // Parent is allocated for the object, and its "Name" key finds the "name" tag by case folding.
  EXPECT_EQ(item.Parent->Name, "p");
  // A Dynamic keeps "1" as an integer, while any number with a fraction or exponent, such as 1e3,
  // becomes a float.
  EXPECT_TRUE(item.Extra["n"].is_number_integer());
  EXPECT_TRUE(item.Extra["f"].is_number_float());
  EXPECT_TRUE(item.Extra["big"].is_number_float());
  EXPECT_EQ(item.Shade, Color::kBlue);
  // ",string" reads the number from inside the JSON string "17".
  EXPECT_EQ(item.Quoted, 17);
  // Neither the untagged lower-case field nor the one tagged "-" takes a key of its name.
  EXPECT_EQ(item.secret, "");
  EXPECT_EQ(item.Skipped, "");
}

// In type errors the outer record is named by the part of kTypeName after the dot,
// "ContentLibraryItemResp".
struct Wrapper {
  static constexpr std::string_view kTypeName = "rnb.ContentLibraryItemResp";
  Meta Value;
  std::string After;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Value", &Wrapper::Value, {.json = "value"}),
                      base::Field("After", &Wrapper::After, {.json = "after"})};
  }
};

TEST(JSONUnmarshal, TypeErrorsNameTheFieldAndDecodingGoesOn) {
  // Each message names the innermost record by its short type name, then the key path from the
  // top, then the target type. A string, a fraction, an array given for a record, and an integer
  // beyond int64 are each reported this way.
  struct Case {
    std::string text, want;
  } cases[] = {
      {R"({"value":{"size":"12"},"after":"x"})",
       "json: cannot unmarshal string into Go struct field Meta.value.size of type int64"},
      {R"({"value":{"size":1.5},"after":"x"})",
       "json: cannot unmarshal number 1.5 into Go struct field Meta.value.size of type int64"},
      {R"({"value":[],"after":"x"})",
       "json: cannot unmarshal array into Go struct field ContentLibraryItemResp.value of type test.Meta"},
      {R"({"value":{"size":99999999999999999999},"after":"x"})",
       "json: cannot unmarshal number 99999999999999999999 into Go struct field Meta.value.size of type int64"},
  };
  for (const auto& c : cases) {
    Wrapper w;
    base::Error err = base::json::Unmarshal(c.text, w);
    EXPECT_EQ(err.message(), c.want);
    EXPECT_TRUE(base::json::IsUnmarshalTypeError(err));
    // Decoding goes on past the bad value, so "after" is still filled in every case.
    EXPECT_EQ(w.After, "x") << c.text;
  }
  std::int8_t small = 0;
  // Without an enclosing record the message says "Go value". 300 is out of int8's range.
  EXPECT_EQ(base::json::Unmarshal("300", small).message(),
            "json: cannot unmarshal number 300 into Go value of type int8");
  Color shade = Color::kRed;
  // The codec's own error comes back as is, not rewritten into a type error.
  EXPECT_EQ(base::json::Unmarshal(R"("green")", shade).message(), "unknown color \"green\"");
}

TEST(JSONParse, SyntaxErrorsInGoWords) {
  // Each message names the offending character and what the scanner expected. Running out of
  // input, even partway through "tru" or "nul", is "unexpected end of JSON input". A leading 0
  // ends the number, so "01" fails after the top-level value.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"01", "invalid character '1' after top-level value"},
      {"tru", "unexpected end of JSON input"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nul", "unexpected end of JSON input"},
      {"{}}", "invalid character '}' after top-level value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\xff", "invalid character '\xC3\xBF' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto v = base::json::Parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message(), c.want) << c.text;
    EXPECT_TRUE(base::json::IsSyntaxError(v.error()));
  }
  // 10001 opening brackets exceed the nesting limit; 10000 still parses, which the deep input
  // below relies on.
  EXPECT_EQ(base::json::Parse(std::string(10001, '[')).error().message(), "invalid character '[' exceeded max depth");
  // As deep as the syntax check allows, read and written without a stack frame per
  // level: on a thread with a 256 KiB stack.
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  // Starts as an error so that, if the thread never stores a result, the ASSERT below fails.
  base::Result<base::Dynamic> parsed = base::Error("not run");
  std::string written;
  // Carries the input and both result slots to the thread through pthread_create's single void*
  // argument.
  struct Job {
    const std::string* text;
    base::Result<base::Dynamic>* out;
    std::string* written;
  } job{&deep, &parsed, &written};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // The lambda has no captures, so it converts to the plain function pointer that pthread_create
  // takes; results return through the Job.
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* j = static_cast<Job*>(arg);
                  *j->out = base::json::Parse(*j->text);
                  // Dump runs only after a successful Parse; otherwise written stays empty and the
                  // comparison below fails.
                  if (*j->out) *j->written = base::json::Dump(**j->out);
                  return nullptr;
                },
                &job),
            0);
  // The join must come before parsed and written are read, since the thread writes them.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(written, deep);
  std::string members;
  // 9999 objects each hold the next under "k" after an "a" member, and the final [] makes the
  // depth 10000. Dump sorts keys, and "a" sorts before "k", so the output must equal the input.
  for (int i = 0; i < 9999; ++i) members += R"({"a":1,"k":)";
  members += "[]" + std::string(9999, '}');
  auto objects = base::json::Parse(members);
  ASSERT_TRUE(objects) << objects.error().message();
  EXPECT_EQ(base::json::Dump(*objects), members);
}

TEST(JSONParse, ValuesAndRoundTrip) {
  auto v = base::json::Parse(R"( {"b":[1,-2,3.5,1e2,9223372036854775808],"a":"x\u00e9\ud83d\ude00\ud800z","c":null,"d":true} )");
  ASSERT_TRUE(v) << v.error().message();
  // 1e2 reads as a float, and 9223372036854775808, one past the int64 maximum, reads as a float
  // too.
  EXPECT_TRUE((*v)["b"][0].is_number_integer());
  EXPECT_EQ((*v)["b"][1].get<std::int64_t>(), -2);
  EXPECT_TRUE((*v)["b"][3].is_number_float());
  EXPECT_TRUE((*v)["b"][4].is_number_float());
  EXPECT_EQ((*v)["a"].get<std::string>(), "x\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDz");
  // Dump sorts object keys and writes non-ASCII UTF-8 unescaped. The float 1e2 prints as 100, and
  // the too-big integer in its shortest float form.
  EXPECT_EQ(base::json::Dump(*v),
            R"({"a":"xé😀�z","b":[1,-2,3.5,100,9223372036854776000],"c":null,"d":true})");
  // A negative zero keeps its sign, so that what was written reads back the same.
  EXPECT_EQ(base::json::Dump(*base::json::Parse("[-0,-0e-7,0]")), "[-0,-0,0]");
  // Raw invalid UTF-8 inside a string reads as U+FFFD.
  auto bad = base::json::Parse("\"a\xff\"");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->get<std::string>(), "a\xEF\xBF\xBD");
  // A number beyond double range fails with an unmarshal message, not a syntax one.
  EXPECT_EQ(base::json::Parse("1e999").error().message(),
            "json: cannot unmarshal number 1e999 into Go value of type float64");
}

}  // namespace
