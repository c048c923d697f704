// Session, status rules and lookups of the content library client against the
// manager simulator.
#include <gtest/gtest.h>

#include <functional>

#include "sim_client.h"

namespace rnbtest {
namespace {

// Tests of the content library client against a manager simulator: login and logout messages,
// calls with a done context, listing and exact-name lookups, item removal, and refusal of
// malformed identifiers. Each test builds a SimClient, which starts a fresh simulator and by
// default logs in. Some tests shape replies first with Fault rules, which match on method and a
// path regex and, given "times", apply that many times. Catalogue writes a JSON configuration into
// a fresh directory and hands it to the simulator through extra arguments. Request counts from
// Stats, read before and after, show when nothing was sent.
std::string Config(const std::string& text) {
  return WriteFile(TempDir(), "config.json", text);
}

// Two libraries named "lib" and one "Other", with one item each in the first two.
testsupport::ManagerSimOptions Catalogue() {
  testsupport::ManagerSimOptions opt;
  opt.extra_args = {"--config", Config(R"({"libraries":[
    {"name":"lib","id":"a-lib","items":[{"name":"one.iso","type":"file","files":[{"name":"one.iso","content":"abc"}]}]},
    {"name":"lib","id":"b-lib","items":[{"name":"two.iso","type":"file","files":[{"name":"two.iso","content":"defg"}]}]},
    {"name":"Other","id":"c-lib"}]})")};
  return opt;
}

// Counts each "body: " that starts a line, at the very start of the text or right after a newline,
// so the same text inside a printed body is not counted. The search resumes 6 characters on, the
// marker's length. For "body: x\nbody: y" the result is 2.
int CountBodyLines(const std::string& out) {
  int n = 0;
  for (std::size_t p = 0; (p = out.find("body: ", p)) != std::string::npos; p += 6) {
    if (p == 0 || out[p - 1] == '\n') ++n;
  }
  return n;
}

TEST(Session, LoginAndLogoutFollowTheStatusRules) {
  // Login is left to the test so that the first Login call is the one the faults below meet.
  SimClient c({}, /*login=*/false);
  ASSERT_TRUE(c.ok()) << c.error;
  const std::string session = "https://" + c.sim->host_port() + "/rest/com/korvane/cis/session";

  // With times 1 the rule is used up by this Login, so the next call meets the 400 rule instead.
  ASSERT_TRUE(c.Fault({{"method", "POST"}, {"path_regex", "cis/session"}, {"status", 401}, {"times", 1}}));
  auto err = c.rc->Login(base::Context::Background());
  ASSERT_TRUE(err);
  // A 401 message names the method and the full session URL.
  EXPECT_EQ(err.message(), "POST " + session + ": 401 Unauthorized");

  ASSERT_TRUE(c.Fault({{"method", "POST"}, {"path_regex", "cis/session"}, {"status", 400},
                       {"body", "  {\"bad\":1}\n"}, {"times", 1}}));
  err = c.rc->Login(base::Context::Background());
  ASSERT_TRUE(err);
  // A 400 message has no method or URL; it carries the reply body with the surrounding spaces and
  // newline trimmed.
  EXPECT_EQ(err.message(), "400 Bad Request: {\"bad\":1}");

  // Both faults are used up, so this login reaches the simulator's real handler, which counts one
  // REST session until the logout below.
  ASSERT_FALSE(c.rc->Login(base::Context::Background()));
  EXPECT_EQ(c.State()["rest_sessions"], 1);
  ASSERT_FALSE(c.rc->Logout(base::Context::Background()));
  EXPECT_EQ(c.State()["rest_sessions"], 0);
  err = c.rc->Logout(base::Context::Background());  // the session is gone
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "DELETE " + session + ": 401 Unauthorized");
}

// Every operation takes a context: a done one ends the call before anything is
// sent, and the error says so whatever the operation wraps it in.
TEST(Session, DoneContextSendsNothing) {
  SimClient c({});
  ASSERT_TRUE(c.ok()) << c.error;
  auto ctx = base::Context::WithCancel(base::Context::Background());
  // The context is done before the call, so the failure has to come from the client's own check.
  ctx.Cancel();
  const auto before = c.sim->Stats()["requests"];
  auto item = c.rc->FindContentLibraryItem(ctx, "lib", "x");
  ASSERT_FALSE(item);
  EXPECT_TRUE(base::IsContextError(item.error()));
  // The context error is wrapped twice, in the Get line with the URL and in the operation's
  // prefix, yet IsContextError still recognises it.
  EXPECT_EQ(item.error().message(), "failed to retrieve content library: Get \"https://" + c.sim->host_port() +
                                        "/rest/com/korvane/content/library\": context canceled");
  // A zero timeout is already expired when used, and it is treated like a cancelled context.
  auto expired = base::Context::WithTimeout(base::Context::Background(), std::chrono::milliseconds(0));
  EXPECT_TRUE(base::IsContextError(c.rc->CreateLibraryItem(expired, "l", "n").error()));
  EXPECT_TRUE(base::IsContextError(c.rc->Logout(expired)));
  // None of the three calls reached the simulator.
  EXPECT_EQ(c.sim->Stats()["requests"], before);
}

TEST(Session, WrongPasswordIsRefused) {
  SimClient c({}, false);
  ASSERT_TRUE(c.ok()) << c.error;
  // The test relies on Login reading the password from Auth when it is called.
  c.rc->Auth->Password = "not-it";
  auto err = c.rc->Login(base::Context::Background());
  ASSERT_TRUE(err);
  // Only the suffix is checked, since the start of the message holds the method and URL.
  EXPECT_NE(err.message().find(": 401 Unauthorized"), std::string::npos) << err.message();
}

TEST(Lookups, ListAndFindByExactName) {
  SimClient c(Catalogue());
  ASSERT_TRUE(c.ok()) << c.error;

  auto libs = c.rc->ListContentLibrary(base::Context::Background());
  ASSERT_TRUE(libs.has_value()) << libs.error().message();
  // The order of the configuration is kept: a-lib first and Other last.
  ASSERT_EQ(libs->size(), 3u);
  EXPECT_EQ((*libs)[0].ID, "a-lib");
  EXPECT_EQ((*libs)[2].Name, "Other");

  // Names match exactly and case-sensitively. Of two libraries named "lib", the first is returned.
  // A name that matches nothing gives a null pointer, not an error.
  const std::pair<const char*, const char*> by_name[] = {
      {"lib", "a-lib"}, {"Other", "c-lib"}, {"LIB", nullptr}, {"lib ", nullptr}, {"", nullptr}};
  for (const auto& [name, want] : by_name) {
    auto lib = c.rc->FindContentLibraryByName(base::Context::Background(), name);
    ASSERT_TRUE(lib.has_value()) << lib.error().message();
    // A null want means the lookup succeeded with a null result.
    if (want == nullptr) {
      EXPECT_EQ(*lib, nullptr) << name;
    } else {
      ASSERT_NE(*lib, nullptr) << name;
      EXPECT_EQ((*lib)->ID, want);
    }
  }

  struct ItemCase {
    const char* library;
    const char* item;
    const char* want_library;  // null: not found
  };
  // Item names are also case-sensitive. "Other" has no items, and an empty item name matches
  // nothing.
  const ItemCase items[] = {
      {"lib", "one.iso", "a-lib"}, {"lib", "two.iso", "b-lib"},  // both libraries named lib are searched
      {"lib", "ONE.iso", nullptr}, {"Other", "one.iso", nullptr}, {"missing", "one.iso", nullptr},
      {"lib", "", nullptr},
  };
  for (const auto& ic : items) {
    auto item = c.rc->FindContentLibraryItem(base::Context::Background(), ic.library, ic.item);
    ASSERT_TRUE(item.has_value()) << item.error().message();
    if (ic.want_library == nullptr) {
      EXPECT_EQ(*item, nullptr) << ic.library << "/" << ic.item;
    } else {
      ASSERT_NE(*item, nullptr) << ic.library << "/" << ic.item;
      // LibraryID shows which of the two libraries named "lib" held the item.
      EXPECT_EQ((*item)->LibraryID, ic.want_library);
      EXPECT_EQ((*item)->Name, ic.item);
    }
  }
}

TEST(Lookups, EveryReplyReadIsPrinted) {
  SimClient c(Catalogue());
  ASSERT_TRUE(c.ok()) << c.error;
  testing::internal::CaptureStdout();
  // The search reads the id list, all three libraries, item lists only for the two named "lib",
  // and each of their items to learn its name: 1 + 3 + 2 + 2 = 8 bodies.
  auto item = c.rc->FindContentLibraryItem(base::Context::Background(), "lib", "two.iso");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(item.has_value());
  // id list, three libraries, two item lists, one.iso, two.iso
  EXPECT_EQ(CountBodyLines(out), 8) << out;
  EXPECT_NE(out.find("body: {\"value\":[\"a-lib\",\"b-lib\",\"c-lib\"]}\n"), std::string::npos) << out;
}

TEST(Lookups, FailingLibraryFetchFailsTheItemSearch) {
  SimClient c(Catalogue());
  ASSERT_TRUE(c.ok()) << c.error;
  // The last library is broken; the wanted one comes first, but every library is
  // fetched before names are compared.
  ASSERT_TRUE(c.Fault({{"method", "GET"}, {"path_regex", "library/id:c-lib$"}, {"status", 200}, {"body", "[]"}}));
  auto item = c.rc->FindContentLibraryItem(base::Context::Background(), "lib", "one.iso");
  ASSERT_FALSE(item.has_value());
  // The whole search fails even though one.iso is in a-lib, ahead of the broken library.
  EXPECT_EQ(item.error().message(),
            "failed to retrieve content library: json: cannot unmarshal array into Go value of type "
            "rnb.ContentLibraryResp");
  // The name lookup stops at the first match and never reaches the broken one.
  auto lib = c.rc->FindContentLibraryByName(base::Context::Background(), "lib");
  ASSERT_TRUE(lib.has_value());
  ASSERT_NE(*lib, nullptr);

  // This clears the c-lib rule so that only the item-list fault below applies.
  ASSERT_TRUE(c.sim->ClearFaults());
  // The 500 status is not checked; the reply body is decoded as an id list, and it fails because
  // it is an object.
  ASSERT_TRUE(c.Fault({{"method", "GET"}, {"path_regex", "item\\?library_id=b-lib"}, {"status", 500}}));
  item = c.rc->FindContentLibraryItem(base::Context::Background(), "lib", "two.iso");
  ASSERT_FALSE(item.has_value());
  // rfind from position 0 returning 0 is a prefix test, because the rest of the message is not
  // fixed here.
  EXPECT_EQ(item.error().message().rfind("failed to retrieve content library item id list: json: cannot unmarshal object", 0), 0u)
      << item.error().message();
}

TEST(Lookups, ManagerErrorRepliesAreDecodedNotChecked) {
  SimClient c(Catalogue());
  ASSERT_TRUE(c.ok()) << c.error;
  // The manager's not-found reply decodes into a record without error, leaving every field empty.
  auto lib = c.rc->GetContentLibraryByID(base::Context::Background(), "no-such-id");
  ASSERT_TRUE(lib.has_value()) << lib.error().message();
  EXPECT_EQ(lib->ID, "");
  EXPECT_EQ(lib->Name, "");

  // Here the same kind of reply fails, because its value member is an object where the list
  // expects an array.
  auto ids = c.rc->GetContentLibraryItemsByLibraryID(base::Context::Background(), "no-such-id");
  ASSERT_FALSE(ids.has_value());
  EXPECT_EQ(ids.error().message(),
            "json: cannot unmarshal object into Go struct field ContentLibraryItemIDListResp.value of type []string");
}

TEST(Lookups, RemoveItem) {
  SimClient c(Catalogue());
  ASSERT_TRUE(c.ok()) << c.error;
  auto item = c.rc->FindContentLibraryItem(base::Context::Background(), "lib", "one.iso");
  ASSERT_TRUE(item.has_value() && *item);
  // An empty Error converts to false, so this asserts that the removal succeeded.
  ASSERT_FALSE(c.rc->RemoveItemFromContentLibrary(base::Context::Background(), **item));
  auto again = c.rc->FindContentLibraryItem(base::Context::Background(), "lib", "one.iso");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, nullptr);

  // The removed item is used again: the second removal gets 404, reported with the method and full
  // URL.
  auto err = c.rc->RemoveItemFromContentLibrary(base::Context::Background(), **item);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "DELETE https://" + c.sim->host_port() + "/rest/com/korvane/content/library/item/id:" +
                               (*item)->ID + ": 404 Not Found");
}

// An identifier from the manager goes into a request path only when it is one
// clean path segment of at most 1 KiB; otherwise every call fails before a request
// is built, and the message quotes at most the start of the id.
TEST(Identifiers, RefusedBeforeAnyRequest) {
  SimClient c(Catalogue());
  ASSERT_TRUE(c.ok()) << c.error;
  const auto ctx = base::Context::Background();
  const std::string dir = TempDir();
  WriteFile(dir, "f.bin", "x");
  // 2u << 20 is 2097152 bytes, above the 1024-byte limit. The message quotes only its first 64
  // characters and adds "...".
  const std::string huge(2u << 20, 'i');
  struct Case {
    std::string id, shown, why;
  } ids[] = {
      {"../../sdk", "\"../../sdk\"", "it may not hold spaces, control characters or \"/\""},
      {"a b", "\"a b\"", "it may not hold spaces, control characters or \"/\""},
      {"a\r\nX-Injected: 1", "\"a\\r\\nX-Injected: 1\"", "it may not hold spaces, control characters or \"/\""},
      {huge, "\"" + huge.substr(0, 64) + "...\"", "2097152 bytes long (at most 1024)"},
  };
  using Call = std::function<base::Error(const std::string&)>;
  // Turns a result into its error, or an empty Error on success, so value-returning and
  // Error-returning calls compare the same way.
  auto err_of = [](const auto& r) { return r.has_value() ? base::Error() : r.error(); };
  // The first member is the word the message uses for the kind of id: library, item, update
  // session or download session.
  const std::pair<const char*, Call> calls[] = {
      {"library", [&](const std::string& id) { return err_of(c.rc->GetContentLibraryByID(ctx, id)); }},
      {"library", [&](const std::string& id) { return err_of(c.rc->GetContentLibraryItemsByLibraryID(ctx, id)); }},
      {"item", [&](const std::string& id) { return err_of(c.rc->GetContentLibraryItem(ctx, id)); }},
      {"item", [&](const std::string& id) { return c.rc->RemoveItemFromContentLibrary(ctx, {.ID = id}); }},
      {"update session", [&](const std::string& id) { return err_of(c.rc->GetUpdateURL(ctx, id, dir, "f.bin")); }},
      {"update session",
       [&](const std::string& id) { return c.rc->UploadFile(ctx, c.sim->base_url() + "/upload", id, dir, "f.bin"); }},
      {"update session", [&](const std::string& id) { return c.rc->MarkUpdateSessionCompleted(ctx, id); }},
      {"download session", [&](const std::string& id) { return err_of(c.rc->GetDownloadSession(ctx, id)); }},
      {"download session", [&](const std::string& id) { return c.rc->DeleteDownloadSession(ctx, id); }},
      {"download session", [&](const std::string& id) { return err_of(c.rc->ListContentLibraryItemFiles(ctx, id)); }},
  };
  const auto before = c.sim->Stats()["requests"];
  for (const auto& [what, call] : calls) {
    for (const auto& id : ids) {
      // The trace is cut to 20 characters so the 2 MiB id does not flood the output.
      SCOPED_TRACE(std::string(what) + " " + id.shown.substr(0, 20));
      EXPECT_EQ(call(id.id).message(), std::string("invalid ") + what + " id " + id.shown + ": " + id.why);
    }
    // An empty id has its own form, with no quoted id and no reason.
    EXPECT_EQ(call("").message(), std::string("invalid ") + what + " id: empty");
  }
  EXPECT_EQ(c.sim->Stats()["requests"], before);  // hook requests are not counted
}

TEST(Lookups, EmptyManagerAndHostWithPort) {
  testsupport::ManagerSimOptions opt;
  // Port 0 lets the system choose a free port. No config is passed, so the simulator starts with
  // no libraries.
  opt.listen = "127.0.0.1:0";
  SimClient c(opt);
  ASSERT_TRUE(c.ok()) << c.error;
  ASSERT_NE(c.rc->Auth->Hostname.find(':'), std::string::npos);  // requests carry the port
  auto libs = c.rc->ListContentLibrary(base::Context::Background());
  ASSERT_TRUE(libs.has_value()) << libs.error().message();
  // On an empty manager the name and item lookups return null rather than an error.
  EXPECT_TRUE(libs->empty());
  auto lib = c.rc->FindContentLibraryByName(base::Context::Background(), "lib");
  ASSERT_TRUE(lib.has_value());
  EXPECT_EQ(*lib, nullptr);
  auto item = c.rc->FindContentLibraryItem(base::Context::Background(), "lib", "x");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(*item, nullptr);
}

}  // namespace
}  // namespace rnbtest
