// The JSON form of the content library records: decoding rules, request bodies as
// they go on the wire, the "%+v" form used in messages, client tokens.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "base/format.h"
#include "rnb/progress.h"
#include "rnb/rnb.h"

namespace rnb {
namespace {

// Checks the JSON codec and helpers behind the rnb records without a simulator. It covers
// Unmarshal's key matching, error texts, UTF-8 handling and partial decoding, Marshal's key order
// and escaping, the %+v and %T forms from base::Sprintf, NewClientToken, JoinPath and
// Progress::Line. Expected errors are compared as whole strings, so any change to the decoder's
// wording or positions shows up here. Decoding goes on after a type mismatch and reports the first
// one, so a record can be partly filled when Unmarshal fails.
TEST(Decode, FillsByExactOrCaseInsensitiveKey) {
  ContentLibraryItemResp r;
  r.Value.Description = "kept";  // missing members leave fields alone
  // NAME and Size match their fields without regard to case, unknown members are skipped whatever
  // they hold, and null leaves library_id at its empty default.
  ASSERT_FALSE(json::Unmarshal(
      R"({"value":{"NAME":"a.iso","id":"i1","Size":42,"cached":true,"unknown":{"x":[1]},"library_id":null}})", r));
  EXPECT_EQ(r.Value.Name, "a.iso");
  EXPECT_EQ(r.Value.ID, "i1");
  EXPECT_EQ(r.Value.Size, 42);
  EXPECT_TRUE(r.Value.Cached);
  EXPECT_EQ(r.Value.Description, "kept");
  EXPECT_EQ(r.Value.LibraryID, "");

  // Members apply in order, so the later of two spellings wins.
  ContentLibraryResp lib;
  ASSERT_FALSE(json::Unmarshal(R"({"value":{"name":"exact","NAME":"folded"}})", lib));
  EXPECT_EQ(lib.Value.Name, "folded");
}

TEST(Decode, ReportsTheFirstTypeMismatch) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Each case gives a body and the exact message for the first problem found. The out-of-range and
  // exponent numbers are quoted exactly as sent.
  const Case cases[] = {
      {R"({"value":{"size":"12"}})",
       "json: cannot unmarshal string into Go struct field ContentLibraryItem.value.size of type int64"},
      {R"({"value":{"size":1.5}})",
       "json: cannot unmarshal number 1.5 into Go struct field ContentLibraryItem.value.size of type int64"},
      // Numbers out of range are named as they were sent, not as a float prints.
      {R"({"value":{"size":99999999999999999999}})",
       "json: cannot unmarshal number 99999999999999999999 into Go struct field ContentLibraryItem.value.size of type int64"},
      {R"({"value":{"size":9223372036854775808}})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field ContentLibraryItem.value.size of type int64"},
      {R"({"value":{"size":1e400}})",
       "json: cannot unmarshal number 1e400 into Go struct field ContentLibraryItem.value.size of type int64"},
      {R"({"value":{"size":2.0E3}})",
       "json: cannot unmarshal number 2.0E3 into Go struct field ContentLibraryItem.value.size of type int64"},
      {"{\"value\":{\"name\":\"a\"}}\xff", "invalid character '\xC3\xBF' after top-level value"},
      // Syntax errors say where the reader was.
      {R"({"value" 1})", "invalid character '1' after object key"},
      {R"({"value":1 "x":2})", "invalid character '\"' after object key:value pair"},
      {R"({"value":[1 2]})", "invalid character '2' after array element"},
      {R"({value:1})", "invalid character 'v' looking for beginning of object key string"},
      {R"({"value":trUe})", "invalid character 'U' in literal true (expecting 'u')"},
      {R"({"value":"\x"})", "invalid character 'x' in string escape code"},
      {R"({"value":"\u12G4"})", "invalid character 'G' in \\u hexadecimal character escape"},
      {R"({"value":-x})", "invalid character 'x' in numeric literal"},
      {R"({"value":1.e5})", "invalid character 'e' after decimal point in numeric literal"},
      {R"({"value":1e+})", "invalid character '}' in exponent of numeric literal"},
      {R"({"value":01})", "invalid character '1' after object key:value pair"},
      {"{\"value\":\"a\tb\"}", "invalid character '\\t' in string literal"},
      {std::string(10001, '[') + std::string(10001, ']'), "invalid character '[' exceeded max depth"},
      {R"({"value":{"cached":"yes","name":7}})",
       "json: cannot unmarshal string into Go struct field ContentLibraryItem.value.cached of type bool"},
      {R"({"value":[]})", "json: cannot unmarshal array into Go struct field ContentLibraryItemResp.value of type rnb.ContentLibraryItem"},
      {R"([1])", "json: cannot unmarshal array into Go value of type rnb.ContentLibraryItemResp"},
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {R"({"value":{"name":"x")", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
  };
  // Each case decodes into a fresh record so that no earlier case leaves fields behind.
  for (const auto& c : cases) {
    ContentLibraryItemResp r;
    auto err = json::Unmarshal(c.body, r);
    ASSERT_TRUE(err) << c.body;
    EXPECT_EQ(err.message(), c.error);
  }
  // Decoding goes on past a mismatch.
  ContentLibraryItemResp r;
  // The returned error is non-empty, yet name, which comes after the bad size, is still filled.
  EXPECT_TRUE(json::Unmarshal(R"({"value":{"size":"x","name":"still"}})", r));
  EXPECT_EQ(r.Value.Name, "still");
}

// Invalid UTF-8 inside a string is not a syntax error: each bad byte reads as
// U+FFFD. Outside a string it still is one.
TEST(Decode, InvalidUTF8InStringsBecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string json_name;  // the raw bytes of the "name" member's text
    std::string want;
  };
  const std::string fffd = "\xef\xbf\xbd";
  const Case cases[] = {
      {"lone continuation byte", "a\x80" "b", "a" + fffd + "b"},
      {"truncated sequence at the end", "ab\xe2\x82", "ab" + fffd + fffd},
      {"overlong form", "\xc0\xaf", fffd + fffd},
      {"encoded surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"latin-1 text", "caf\xe9", "caf" + fffd},
      {"valid text is kept", "caf\xc3\xa9 \xf0\x9f\x93\x80", "caf\xc3\xa9 \xf0\x9f\x93\x80"},
      {"after an escaped quote", "q\\\"\xff", "q\"" + fffd},
      {"surrogate pair escape", "\\ud83d\\udcc0", "\xf0\x9f\x93\x80"},
      {"lone surrogate escapes", "\\ud800x\\udc00", fffd + "x" + fffd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentLibraryResp lib;
    // The id is always one 0xff byte, so it must come back as a single replacement character in
    // every case.
    ASSERT_FALSE(json::Unmarshal("{\"value\":{\"id\":\"\xff\",\"name\":\"" + c.json_name + "\"}}", lib));
    EXPECT_EQ(lib.Value.Name, c.want);
    EXPECT_EQ(lib.Value.ID, fffd);
  }
  ContentLibraryResp lib;
  // The same byte outside a string is a syntax error.
  auto err = json::Unmarshal("{\"value\":\xff}", lib);
  ASSERT_TRUE(err);
  // The byte is named as the character of that number, as the manager's other
  // clients name it.
  EXPECT_EQ(err.message(), "invalid character '\xC3\xBF' looking for beginning of value");
}

TEST(Decode, ManagerErrorReplyIntoRecordAndList) {
  const char* not_found =
      R"({"type":"com.korvane.std.errors.not_found","value":{"messages":[{"args":[],"default_message":"no","id":"x"}]}})";
  ContentLibraryResp lib;
  // The error reply has no member that fits the record, so decoding succeeds and leaves both
  // fields empty.
  EXPECT_FALSE(json::Unmarshal(not_found, lib));
  EXPECT_EQ(lib.Value.ID, "");
  EXPECT_EQ(lib.Value.Name, "");

  ContentLibraryIDListResp ids;
  // A list response fails on the same reply, because its value member is an object, not an array.
  auto err = json::Unmarshal(not_found, ids);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "json: cannot unmarshal object into Go struct field ContentLibraryIDListResp.value of type []string");

  ContentLibraryFileListResp files;
  // download_endpoint and its URI member fill the nested endpoint record of each file.
  ASSERT_FALSE(json::Unmarshal(R"({"value":[{"name":"a","size":3,"download_endpoint":{"URI":"https://h/x"}}]})", files));
  ASSERT_EQ(files.Value.size(), 1u);
  EXPECT_EQ(files.Value[0].DownloadEndpoint.URI, "https://h/x");
  EXPECT_EQ(files.Value[0].Size, 3);
}

TEST(Marshal, RequestBodiesKeepKeyOrder) {
  rnb::CreateLibraryItem item;
  item.ClientToken = "t";
  item.CreateSpec = {.LibraryID = "lib<1>", .Name = "a&b.iso", .Type = "file"};
  EXPECT_EQ(json::Marshal(item),
            R"({"client_token":"t","create_spec":{"library_id":"lib\u003c1\u003e","name":"a\u0026b.iso","type":"file"}})");

  DownloadSession session;
  session.ClientToken = "t";
  session.CreateSpec.LibraryItemID = "item";
  // Fields left unset are still written with empty values: empty strings, an empty args array and
  // a client_progress of 0.
  EXPECT_EQ(json::Marshal(session),
            R"({"client_token":"t","create_spec":{"error_message":{"default_message":"","args":[],"id":""},)"
            R"("library_item_id":"item","state":"","library_item_content_version":"","id":"","client_progress":0}})");

  UpdateSessionFileAdd add;
  add.FileSpec.Name = "f.bin";
  add.FileSpec.CheckSumInfo = {.Checksum = "d41d8cd98f00b204e9800998ecf8427e", .Algorithm = "MD5"};
  add.FileSpec.SourceType = "PUSH";
  // An unset size is written as null rather than 0.
  EXPECT_EQ(json::Marshal(add),
            R"({"file_spec":{"name":"f.bin","checksum_info":{"checksum":"d41d8cd98f00b204e9800998ecf8427e","algorithm":"MD5"},)"
            R"("size":null,"source_type":"PUSH"}})");
  add.FileSpec.Size = 5368709120;  // beyond 32 bits, written as an integer
  EXPECT_NE(json::Marshal(add).find(R"("size":5368709120,)"), std::string::npos);

  // A designated initializer sets both fields, and they are written in that order with nothing
  // else.
  DownloadFileRequest prep{.DownloadSessionID = "s", .FileName = "n"};
  EXPECT_EQ(json::Marshal(prep), R"({"download_session_id":"s","file_name":"n"})");
  // Invalid UTF-8 in a name is replaced rather than failing the request, written
  // as the escape the manager's other clients write.
  item.CreateSpec.Name = "bad\xff";
  EXPECT_NE(json::Marshal(item).find("bad\\ufffd"), std::string::npos);
}

TEST(Format, ItemPrintsWithFieldNames) {
  // A shared pointer prints with a leading & like a pointer to a struct. Fields come in
  // declaration order, and an empty string prints nothing after its colon.
  auto item = std::make_shared<ContentLibraryItem>();
  item->LibraryID = "L";
  item->Cached = true;
  item->Type = "file";
  item->Size = 12;
  item->ID = "I";
  item->Name = "a b";
  EXPECT_EQ(base::Sprintf("item exists: %+v", item),
            "item exists: &{LibraryID:L Description: MetadataVersion: Cached:true Type:file SourceID: "
            "Version: ContentVersion: Size:12 ID:I Name:a b}");
  EXPECT_EQ(base::Sprintf("%T", item), "*rnb.ContentLibraryItem");
}

TEST(ClientToken, TimeBasedAndNeverRepeated) {
  std::set<std::string> seen;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each make 500 tokens, which gives the 2000 distinct tokens expected below.
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        std::string tok = NewClientToken();
        std::lock_guard lock(mu);
        seen.insert(tok);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(seen.size(), 2000u);
  // The format is checked on the smallest token only: 36 characters of lowercase hex and dashes.
  const std::string tok = *seen.begin();
  ASSERT_EQ(tok.size(), 36u);
  EXPECT_EQ(tok[14], '1');  // version 1
  for (char c : tok) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << tok;
}

TEST(JoinPath, CleansLexically) {
  // Empty parts drop out, ".." cannot climb above "/", and a relative result keeps the ".." that
  // has no directory left to remove.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"", "f.iso", "f.iso"},         {"/data/", "f.iso", "/data/f.iso"}, {"/data", "../x/f.iso", "/x/f.iso"},
      {"d//e/.", "./f", "d/e/f"},     {"", "", ""},                       {"/", "..", "/"},
      {"a", "../../f", "../f"},
  };
  for (const auto& [dir, name, want] : cases) EXPECT_EQ(JoinPath(dir, name), want) << dir << " + " << name;
}

TEST(Progress, LineShowsBytesPercentAndRate) {
  // 512 << 20 bytes of 1 << 30 is 512.0 MiB of 1.0 GiB, which is 50%, and over 2.0 seconds that is
  // 256.0 MiB/s. A zero total shows 100% and a rate of 0 B/s.
  EXPECT_EQ(Progress::Line("upload", 512 << 20, 1 << 30, 2.0), "upload 512.0 MiB / 1.0 GiB 50% 256.0 MiB/s");
  EXPECT_EQ(Progress::Line("checksum", 0, 0, 0), "checksum 0 B / 0 B 100% 0 B/s");
}

}  // namespace
}  // namespace rnb
