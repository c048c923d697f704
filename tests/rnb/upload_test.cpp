// Item creation, update sessions, announcement, transfer and completion against
// the manager simulator.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include "rnb/file.h"
#include "sim_client.h"

namespace rnbtest {
namespace {

// Options with exactly one content library, named "lib"; StartUpdate looks that library up by this
// name.
testsupport::ManagerSimOptions OneLibrary() {
  testsupport::ManagerSimOptions opt;
  opt.libraries = {"lib"};
  return opt;
}

// The update session of the simulator's state with this id.
nlohmann::json SessionState(const SimClient& c, const std::string& id) {
  // A fresh snapshot is taken on each call, so a value read before a later request does not show
  // that request's effect; returns a null JSON when no update session has this id.
  const nlohmann::json state = c.State();
  for (const auto& s : state["update_sessions"]) {
    if (s["id"] == id) return s;
  }
  return nullptr;
}

// Searches the items of every library in a new snapshot and returns the first item with this id,
// or a null JSON when none matches.
nlohmann::json ItemState(const SimClient& c, const std::string& id) {
  const nlohmann::json state = c.State();
  for (const auto& l : state["libraries"]) {
    for (const auto& i : l["items"]) {
      if (i["id"] == id) return i;
    }
  }
  return nullptr;
}

// Ids of the library item and of the update session opened on it.
struct Started {
  std::string item, session;
};

// Creates an item in "lib" and opens an update session on it. EXPECT is used instead of ASSERT
// because gtest's ASSERT macros can only be used in functions returning void.
Started StartUpdate(SimClient& c, const std::string& name) {
  auto lib = c.rc->FindContentLibraryByName(base::Context::Background(), "lib");
  EXPECT_TRUE(lib.has_value() && *lib);
  auto item = c.rc->CreateLibraryItem(base::Context::Background(), (*lib)->ID, name);
  EXPECT_TRUE(item.has_value() && !item->empty());
  auto session = c.rc->CreateUpdateSession(base::Context::Background(), *item);
  EXPECT_TRUE(session.has_value() && !session->empty());
  return {*item, *session};
}

TEST(Upload, AnnouncesStreamsAndCompletes) {
  SimClient c(OneLibrary());
  ASSERT_TRUE(c.ok()) << c.error;
  std::string dir = TempDir();
  // 3 << 20 is 3,145,728 bytes, filled from a fixed seed so every run sends the same bytes; with
  // the empty and the short file this covers zero, small and multi-megabyte bodies.
  std::string random(3 << 20, '\0');
  std::mt19937 gen(7);
  for (auto& ch : random) ch = static_cast<char>(gen());
  const std::pair<const char*, std::string> files[] = {
      {"empty.bin", ""}, {"hello.txt", "hello\n"}, {"random.bin", random}};
  // Every file gets its own item and session in the same simulator, and SCOPED_TRACE names the
  // file in any failure message.
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    WriteFile(dir, name, content);
    auto st = StartUpdate(c, name);
    auto upd = c.rc->GetUpdateURL(base::Context::Background(), st.session, dir, name);
    ASSERT_TRUE(upd.has_value()) << upd.error().message();
    EXPECT_EQ(upd->Status, "WAITING_FOR_TRANSFER");
    EXPECT_EQ(upd->SourceType, "PUSH");
    EXPECT_EQ(upd->Name, name);
    // rfind(prefix, 0) == 0 is a starts-with test: the endpoint must lie under the simulator's
    // data path for this session.
    EXPECT_EQ(upd->UploadEndpoint.URI.rfind("https://" + c.sim->host_port() + "/cls/data/" + st.session + "/", 0), 0u);

    // GetUpdateURL itself announces the file, so its size and checksum are in the session before
    // any byte is sent.
    auto announced = SessionState(c, st.session)["files"][0];
    EXPECT_EQ(announced["size"], content.size());
    // The fixed checksum that is expected whenever the content is empty.
    if (content.empty()) EXPECT_EQ(announced["checksum"], "d41d8cd98f00b204e9800998ecf8427e");

    // UploadFile returns an error object that tests false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(c.rc->UploadFile(base::Context::Background(), upd->UploadEndpoint.URI, st.session, dir, name));
    announced = SessionState(c, st.session)["files"][0];
    EXPECT_EQ(announced["bytes_received"], content.size());
    // The simulator's digest of the bytes it received must match the checksum announced before the
    // transfer.
    EXPECT_EQ(announced["md5"], announced["checksum"]);  // lower-case hex both

    // Completion moves the session's file into the item: the item then reports the file's size,
    // the type "file" and the file name.
    ASSERT_FALSE(c.rc->MarkUpdateSessionCompleted(base::Context::Background(), st.session));
    auto item = ItemState(c, st.item);
    EXPECT_EQ(item["size"], content.size());
    EXPECT_EQ(item["type"], "file");
    EXPECT_EQ(item["files"][0]["name"], name);
  }
}

TEST(Upload, FileErrorsComeBeforeTheAnnouncement) {
  SimClient c(OneLibrary());
  ASSERT_TRUE(c.ok()) << c.error;
  std::string dir = TempDir();
  // The session is opened although the file was never written, so only the local file step can
  // fail.
  auto st = StartUpdate(c, "missing.bin");
  auto upd = c.rc->GetUpdateURL(base::Context::Background(), st.session, dir, "missing.bin");
  ASSERT_FALSE(upd.has_value());
  EXPECT_EQ(upd.error().message(), "open " + dir + "/missing.bin: no such file or directory");
  EXPECT_TRUE(rnb::IsPathError(upd.error()));
  // The open error stops GetUpdateURL before anything is announced to the session.
  EXPECT_TRUE(SessionState(c, st.session)["files"].empty());
  base::Error err;

  // Only a regular file is read: a directory is refused, and a named pipe without
  // a writer is refused instead of blocking the open for ever.
  ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
  // An empty name makes JoinPath yield the directory itself; the pipe has no writer, so a blocking
  // open would never return.
  for (auto [name, what] : {std::pair{"", "a directory"}, std::pair{"pipe", "a named pipe"}}) {
    upd = c.rc->GetUpdateURL(base::Context::Background(), st.session, dir, name);
    ASSERT_FALSE(upd.has_value());
    EXPECT_EQ(upd.error().message(), "open " + rnb::JoinPath(dir, name) + ": not a regular file (" + what + ")");
    EXPECT_TRUE(rnb::IsPathError(upd.error()));
    // The endpoint is arbitrary: the local file is refused, so the call fails whatever the URL is.
    err = c.rc->UploadFile(base::Context::Background(), "https://" + c.sim->host_port() + "/cls/data/x/y", st.session, dir, name);
    EXPECT_TRUE(err);
  }
  EXPECT_TRUE(SessionState(c, st.session)["files"].empty());

  // UploadFile reports a missing file with the same message as GetUpdateURL.
  err = c.rc->UploadFile(base::Context::Background(), "https://" + c.sim->host_port() + "/cls/data/x/y", st.session, dir, "missing.bin");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "open " + dir + "/missing.bin: no such file or directory");
}

TEST(Upload, DotDotInTheNameResolvesAgainstTheDirectory) {
  SimClient c(OneLibrary());
  ASSERT_TRUE(c.ok()) << c.error;
  std::string dir = TempDir();
  WriteFile(dir, "real.bin", "12345");
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  auto st = StartUpdate(c, "x");
  // "../real.bin" is joined onto dir/sub and so reaches dir/real.bin, whose 5 bytes are announced;
  // if the simulator rejects such a name the test is skipped, not failed.
  auto upd = c.rc->GetUpdateURL(base::Context::Background(), st.session, dir + "/sub", "../real.bin");
  if (!upd.has_value()) GTEST_SKIP() << "the manager refuses the name: " << upd.error().message();
  auto announced = SessionState(c, st.session)["files"][0];
  EXPECT_EQ(announced["size"], 5);
}

TEST(Upload, TransferStatusRules) {
  SimClient c(OneLibrary());
  ASSERT_TRUE(c.ok()) << c.error;
  std::string dir = TempDir();
  WriteFile(dir, "f.bin", "content");
  auto st = StartUpdate(c, "f.bin");
  auto upd = c.rc->GetUpdateURL(base::Context::Background(), st.session, dir, "f.bin");
  ASSERT_TRUE(upd.has_value()) << upd.error().message();
  // The header names another session: the manager refuses with 401.
  auto err = c.rc->UploadFile(base::Context::Background(), upd->UploadEndpoint.URI, "other-session", dir, "f.bin");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "POST " + upd->UploadEndpoint.URI + ": 401 Unauthorized");

  // A bad percent escape makes URL parsing fail before any request is made; the message quotes the
  // whole URL and the escape.
  err = c.rc->UploadFile(base::Context::Background(), "https://mgr/%zz", st.session, dir, "f.bin");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "parse \"https://mgr/%zz\": invalid URL escape \"%zz\"");
}

TEST(Upload, RefusedCompletionIsAnError) {
  SimClient c(OneLibrary());
  ASSERT_TRUE(c.ok()) << c.error;
  std::string dir = TempDir();
  // "original" and "changed!" are both 8 bytes long, so the announced size still matches while the
  // received bytes differ from the announced checksum.
  WriteFile(dir, "f.bin", "original");
  auto st = StartUpdate(c, "f.bin");
  auto upd = c.rc->GetUpdateURL(base::Context::Background(), st.session, dir, "f.bin");
  ASSERT_TRUE(upd.has_value()) << upd.error().message();
  WriteFile(dir, "f.bin", "changed!");  // same size, other bytes
  ASSERT_FALSE(c.rc->UploadFile(base::Context::Background(), upd->UploadEndpoint.URI, st.session, dir, "f.bin"));

  // Stdout is captured around completion because the refused reply's body is printed there,
  // beginning "body: {".
  testing::internal::CaptureStdout();
  auto err = c.rc->MarkUpdateSessionCompleted(base::Context::Background(), st.session);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("400 Bad Request: {", 0), 0u) << err.message();
  EXPECT_EQ(out.rfind("body: {", 0), 0u) << out;
  // A refused completion puts the session in ERROR and leaves the item with size 0, as no file was
  // moved into it.
  EXPECT_EQ(SessionState(c, st.session)["state"], "ERROR");
  EXPECT_EQ(ItemState(c, st.item)["size"], 0);
}

TEST(Upload, CompletionReplies) {
  SimClient c(OneLibrary());
  ASSERT_TRUE(c.ok()) << c.error;
  // Full URL of the complete action for session "S"; the status-derived error messages quote it.
  const std::string complete = "https://" + c.sim->host_port() +
                               "/rest/com/korvane/content/library/item/update-session/id:S?~action=complete";
  struct Case {
    int status;
    const char* body;
    const char* error;  // empty: success
  };
  // Each case installs a one-shot fault (times 1) on the complete action; a null error means the
  // expected message is built from the status below.
  const Case cases[] = {
      {200, "{\"value\":\"ignored\"}", ""},
      {200, "[1]", "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {500, "", nullptr},  // filled below
      {404, "", nullptr},
  };
  for (const auto& cs : cases) {
    nlohmann::json rule = {{"path_regex", "action=complete"}, {"status", cs.status}, {"times", 1}};
    // The body is set only when non-empty, so the 500 and 404 cases answer without a body.
    if (*cs.body) rule["body"] = cs.body;
    ASSERT_TRUE(c.Fault(rule));
    auto err = c.rc->MarkUpdateSessionCompleted(base::Context::Background(), "S");
    // For example, status 404 gives "POST <complete>: 404 Not Found", using StatusText for the
    // reason phrase.
    std::string want = cs.error != nullptr
                           ? cs.error
                           : "POST " + complete + ": " + std::to_string(cs.status) + " " +
                                 std::string(utils::http::StatusText(cs.status));
    // An empty expected message means the call must succeed.
    if (want.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      ASSERT_TRUE(err) << cs.status;
      EXPECT_EQ(err.message(), want);
    }
  }
}

TEST(Upload, EmptyReplyToPostIsNotAnError) {
  SimClient c(OneLibrary());
  ASSERT_TRUE(c.ok()) << c.error;
  // One-shot fault on the item-creation POST: status 200 with no body.
  ASSERT_TRUE(c.Fault({{"method", "POST"}, {"path_regex", "library/item$"}, {"status", 200}, {"times", 1}}));
  auto item = c.rc->CreateLibraryItem(base::Context::Background(), "any", "x");
  ASSERT_TRUE(item.has_value()) << item.error().message();
  // A 200 reply without a body is taken as success with an empty item id.
  EXPECT_EQ(*item, "");
  // A manager error reply does not fit a text "value": the decoder's error.
  auto session = c.rc->CreateUpdateSession(base::Context::Background(), "no-such-item");
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().message(),
            "json: cannot unmarshal object into Go struct field GenericIDResp.value of type string");
}

}  // namespace
}  // namespace rnbtest
