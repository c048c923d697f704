// Download sessions and file downloads against the manager simulator.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sim_client.h"

namespace rnbtest {
namespace {

// Tests download sessions against a simulator seeded with one library that holds disk.iso of ten
// bytes. The main test creates a session, reads it back, lists its files, prepares the file,
// fetches it through the prepared endpoint and deletes the session twice. Fixture starts the
// simulator and looks up the item's id; any failure leaves item empty, which each test checks
// before use. ReadAll and Exists inspect what downloads write, including that a failed download
// leaves an existing target unchanged and creates no new file.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A path counts as existing when it opens for reading.
bool Exists(const std::string& path) { return std::ifstream(path).good(); }

struct Fixture {
  SimClient c;
  std::string item;
  // The options are built in a lambda so that the member c can be constructed from them in the
  // initializer list.
  Fixture() : c([] {
    testsupport::ManagerSimOptions opt;
    opt.extra_args = {"--config", WriteFile(TempDir(), "config.json", R"({"libraries":[{"name":"lib","items":[
      {"name":"disk.iso","type":"file","files":[{"name":"disk.iso","content":"0123456789"}]}]}]})")};
    return opt;
  }()) {
    // On failure c.error holds the reason, and the tests report it through c.ok().
    if (!c.ok()) return;
    auto found = c.rc->FindContentLibraryItem(base::Context::Background(), "lib", "disk.iso");
    // item stays empty when the lookup fails or finds no such item.
    if (found.has_value() && *found) item = (*found)->ID;
  }
};

TEST(Download, SessionPrepareAndFetch) {
  Fixture f;
  ASSERT_TRUE(f.c.ok()) << f.c.error;
  ASSERT_FALSE(f.item.empty());
  auto& rc = *f.c.rc;

  auto session = rc.CreateDownloadSession(base::Context::Background(), f.item);
  ASSERT_TRUE(session.has_value()) << session.error().message();
  ASSERT_FALSE(session->empty());

  auto spec = rc.GetDownloadSession(base::Context::Background(), *session);
  ASSERT_TRUE(spec.has_value()) << spec.error().message();
  EXPECT_EQ(spec->LibraryItemID, f.item);
  EXPECT_EQ(spec->ID, *session);

  auto files = rc.ListContentLibraryItemFiles(base::Context::Background(), *session);
  ASSERT_TRUE(files.has_value()) << files.error().message();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].Name, "disk.iso");
  // 10 is the length of "0123456789", the content given in the configuration.
  EXPECT_EQ((*files)[0].Size, 10);
  EXPECT_EQ((*files)[0].Status, "UNPREPARED");

  auto prepared = rc.PrepareContentLibraryItemFile(base::Context::Background(), *session, "disk.iso");
  ASSERT_TRUE(prepared.has_value()) << prepared.error().message();
  auto file = rc.GetContentLibraryItemPreparedFile(base::Context::Background(), *session, "disk.iso");
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->Status, "PREPARED");
  const std::string uri = file->DownloadEndpoint.URI;
  ASSERT_FALSE(uri.empty());

  std::string dir = TempDir();
  // The target already holds a longer text, so reading back exactly ten bytes shows that the
  // download replaces the whole file rather than writing over its start.
  std::string path = WriteFile(dir, "out.iso", "an older and longer file");
  auto derr = rc.Download(base::Context::Background(), uri, path);
  ASSERT_FALSE(derr) << derr.message();
  EXPECT_EQ(ReadAll(path), "0123456789");

  // A refused download leaves the target as it was and creates nothing.
  auto err = rc.Download(base::Context::Background(), uri + "-missing", path);
  ASSERT_TRUE(err);
  // Unlike the session calls, a refused download reports the bare status, with no method or URL.
  EXPECT_EQ(err.message(), "404 Not Found");
  EXPECT_EQ(ReadAll(path), "0123456789");
  err = rc.Download(base::Context::Background(), uri + "-missing", dir + "/new.iso");
  ASSERT_TRUE(err);
  EXPECT_FALSE(Exists(dir + "/new.iso"));

  // A missing parent directory fails at open, with the full path in the message.
  err = rc.Download(base::Context::Background(), uri, dir + "/no-such-dir/x.iso");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "open " + dir + "/no-such-dir/x.iso: no such file or directory");

  // A URI without scheme or host fails to parse before any request is made.
  err = rc.Download(base::Context::Background(), "file.iso", path);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "parse \"file.iso\": invalid URI for request");

  ASSERT_FALSE(rc.DeleteDownloadSession(base::Context::Background(), *session));
  // The session is already deleted, so the second delete gets 404 with the method and full URL.
  err = rc.DeleteDownloadSession(base::Context::Background(), *session);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "DELETE https://" + f.c.sim->host_port() +
                               "/rest/com/korvane/content/library/item/download-session/id:" + *session +
                               ": 404 Not Found");
}

TEST(Download, PostRepliesMustDecode) {
  Fixture f;
  ASSERT_TRUE(f.c.ok()) << f.c.error;
  // A 200 reply with no body is still decoded, so an empty body fails instead of yielding an empty
  // session id.
  ASSERT_TRUE(f.c.Fault({{"method", "POST"}, {"path_regex", "download-session$"}, {"status", 200}, {"times", 1}}));
  auto session = f.c.rc->CreateDownloadSession(base::Context::Background(), f.item);
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().message(), "unexpected end of JSON input");
}

}  // namespace
}  // namespace rnbtest
