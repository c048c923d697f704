// The simulator as a client sees it: started as a process, spoken to over TLS.
#include "support/manager_sim.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/child.h"
#include "support/paths.h"

namespace {

using nlohmann::json;
using testsupport::ManagerSim;

constexpr const char* kBase = "/rest/com/korvane";

std::string Md5Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  static const char* d = "0123456789abcdef";
  std::string hex;
  // Each digest byte becomes two lowercase hex digits, high nibble first: 0xA3 gives "a3". An MD5
  // digest has 16 bytes, so the result is 32 characters.
  for (unsigned i = 0; i < len; ++i) hex += {d[md[i] >> 4], d[md[i] & 15]};
  return hex;
}

// The caller's `n` is cast to int for RAND_bytes, so sizes must fit in an int. The tests ask for
// at most a little over 3 MiB.
std::string RandomBytes(std::size_t n) {
  std::string s(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n));
  return s;
}

// The `args` text is pasted in raw after the `_this` element, so callers pass well-formed,
// already-escaped XML. `this_type` is both the type attribute and the text of `_this`.
std::string SoapCall(const std::string& method, const std::string& this_type, const std::string& args = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
         "<" + method + " xmlns=\"urn:cirq25\"><_this type=\"" + this_type + "\">" + this_type + "</_this>" + args +
         "</" + method + "></soapenv:Body></soapenv:Envelope>";
}

// A keep-alive client of one simulator that carries the REST session cookie.
class Api {
 public:
  // Keep-alive makes every call of one Api share a single TLS connection, which the
  // connection-count test depends on. The 60 second read timeout leaves room for large uploads and
  // their completion.
  explicit Api(const ManagerSim& sim) : cli_(sim.host(), sim.port()) {
    cli_.set_ca_cert_path(sim.ca_file().c_str());
    cli_.enable_server_certificate_verification(true);
    cli_.set_keep_alive(true);
    cli_.set_read_timeout(60);
  }

  // Sends Basic credentials with an empty JSON body. On a 200 it keeps only the name=value part of
  // Set-Cookie, so "c=abc; Path=/rest; Secure" becomes "c=abc". A failed login leaves any earlier
  // cookie in place.
  httplib::Result Login(const std::string& user, const std::string& password) {
    httplib::Headers h = {httplib::make_basic_authentication_header(user, password)};
    auto r = cli_.Post(std::string(kBase) + "/cis/session", h, "", "application/json");
    if (r && r->status == 200) {
      std::string cookie = r->get_header_value("Set-Cookie");
      cookie_ = cookie.substr(0, cookie.find(';'));
    }
    return r;
  }
  // Get, Delete and Post all send the session cookie through Headers(). Before a successful login
  // they go out with no cookie.
  httplib::Result Get(const std::string& path) { return cli_.Get(path.c_str(), Headers()); }
  httplib::Result Delete(const std::string& path) { return cli_.Delete(path.c_str(), Headers()); }
  httplib::Result Post(const std::string& path, const json& body) {
    return cli_.Post(path.c_str(), Headers(), body.dump(), "application/json");
  }
  // The value member of a 200 JSON reply, or null.
  json Value(const httplib::Result& r) {
    // A 200 whose body is not JSON makes json::parse throw. That fails the calling test instead of
    // returning null.
    if (!r || r->status != 200) return nullptr;
    return json::parse(r->body)["value"];
  }
  // Chunked upload of `data` in blocks of 64 KiB.
  httplib::Result Upload(const std::string& path, const std::string& session, const std::string& data) {
    // The session id goes in its own header next to the cookie, so the upload carries both the
    // REST session and the update session.
    httplib::Headers h = Headers();
    h.emplace("korvane-api-session-id", session);
    return cli_.Post(
        path.c_str(), h,
        [&data](size_t offset, httplib::DataSink& sink) {
          // `offset` counts the bytes already sent, and each call writes at most one 64 KiB block
          // from there. For 3 MiB + 17 bytes that is 48 full blocks, then 17 bytes, then done().
          // `data` is captured by reference, which is valid because the Post call returns only
          // after the body is sent.
          if (offset < data.size()) {
            sink.write(data.data() + offset, std::min<size_t>(65536, data.size() - offset));
          } else {
            sink.done();
          }
          return true;
        },
        "application/octet-stream");
  }
  // Exposes the underlying client for settings the wrapper does not cover.
  httplib::SSLClient& client() { return cli_; }

  // The steps of an upload up to the announcement; returns {item, session, endpoint path}.
  struct Prepared {
    // `item` is the library item id, `session` the update session id, and `endpoint_path` the
    // upload path with scheme and host removed.
    std::string item, session, endpoint_path;
  };
  // Runs the upload steps in order: find the library, create the item, open an update session,
  // announce the file. Each call uses an empty client token. The library lookup fetches every
  // library and does not stop early, so the last library with a matching name wins. If none
  // matches, the item is created with an empty library id.
  Prepared Prepare(const std::string& library_name, const std::string& item_name, const json& file_spec) {
    Prepared p;
    std::string lib;
    for (const auto& id : Value(Get(std::string(kBase) + "/content/library"))) {
      auto l = Value(Get(std::string(kBase) + "/content/library/id:" + id.get<std::string>()));
      if (l["name"] == library_name) lib = id;
    }
    p.item = Value(Post(std::string(kBase) + "/content/library/item",
                        {{"client_token", ""}, {"create_spec", {{"library_id", lib}, {"name", item_name}, {"type", "file"}}}}));
    p.session = Value(Post(std::string(kBase) + "/content/library/item/update-session",
                           {{"client_token", ""}, {"create_spec", {{"library_item_id", p.item}}}}));
    auto added = Value(Post(std::string(kBase) + "/content/library/item/updatesession/file/id:" + p.session +
                                "?~action=add",
                            {{"file_spec", file_spec}}));
    std::string uri = added["upload_endpoint"]["uri"];
    // Keeps everything from "/cls/" on, so the upload goes through this client's own connection. A
    // URI without "/cls/" makes find return npos and substr throw.
    p.endpoint_path = uri.substr(uri.find("/cls/"));
    return p;
  }
  // Asks the simulator to finish the session. The tests show it moves to DONE on success and to
  // ERROR when an announced file does not check out.
  httplib::Result Complete(const std::string& session) {
    return Post(std::string(kBase) + "/content/library/item/update-session/id:" + session + "?~action=complete",
                json::object());
  }

 private:
  // The cookie is added only once Login has stored one.
  httplib::Headers Headers() const {
    httplib::Headers h;
    if (!cookie_.empty()) h.emplace("Cookie", cookie_);
    return h;
  }
  httplib::SSLClient cli_;
  std::string cookie_;
};

class ManagerSimTest : public ::testing::Test {
 protected:
  // The password holds a colon and a space, so a successful login shows the Basic credentials are
  // split only at the first colon.
  ManagerSimTest() : sim_({.users = {{"admin@local", "pw:with colon"}}, .libraries = {"lib"}}) {}
  // Each test starts its own simulator process. If it failed to start, the test stops here and
  // reports the simulator's error.
  void SetUp() override { ASSERT_TRUE(sim_.ok()) << sim_.error(); }

  // Parsing with exceptions off yields a discarded value for a non-JSON body, which is not an
  // object, so the result is "not json". A JSON object with no "type" member gives "".
  std::string ErrorKind(const httplib::Result& r) {
    if (!r) return "no reply";
    auto j = json::parse(r->body, nullptr, false);
    return j.is_object() ? j.value("type", "") : "not json";
  }
  // The update session record of the state hook.
  json SessionState(const std::string& id) {
    // Fetches the whole state through the hook on every call and searches it linearly. An unknown
    // id gives null.
    const json state = sim_.State();
    for (const auto& s : state["update_sessions"]) {
      if (s["id"] == id) return s;
    }
    return nullptr;
  }
  json ItemState(const std::string& id) {
    // Items are nested inside their libraries, so every library is searched.
    const json state = sim_.State();
    for (const auto& l : state["libraries"]) {
      for (const auto& i : l["items"]) {
        if (i["id"] == id) return i;
      }
    }
    return nullptr;
  }

  ManagerSim sim_;
};

TEST_F(ManagerSimTest, SoapLoginLogoutAndFaults) {
  httplib::SSLClient cli(sim_.host(), sim_.port());
  cli.set_ca_cert_path(sim_.ca_file().c_str());
  cli.enable_server_certificate_verification(true);

  // This call goes out with no session cookie and is still answered with 200.
  auto sc = cli.Post("/sdk", SoapCall("RetrieveServiceContent", "ServiceInstance"), "text/xml");
  ASSERT_TRUE(sc);
  EXPECT_EQ(sc->status, 200);
  EXPECT_NE(sc->body.find("<apiType>Dravonhub</apiType>"), std::string::npos);

  // A wrong password must produce a SOAP fault with status 500, the InvalidLogin type and no
  // session cookie.
  auto bad = cli.Post("/sdk", SoapCall("Login", "SessionManager", "<userName>admin@local</userName><password>nope</password>"),
                      "text/xml");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 500);
  EXPECT_NE(bad->body.find("<faultstring>Cannot complete login due to an incorrect user name or password.</faultstring>"),
            std::string::npos);
  EXPECT_NE(bad->body.find("xsi:type=\"InvalidLogin\""), std::string::npos);
  EXPECT_FALSE(bad->has_header("Set-Cookie"));

  auto ok = cli.Post("/sdk",
                     SoapCall("Login", "SessionManager",
                              "<userName>admin@local</userName><password>pw:with colon</password><locale>en_US</locale>"),
                     "text/xml");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200) << ok->body;
  std::string cookie = ok->get_header_value("Set-Cookie");
  // The SOAP cookie value starts with a double quote. Only the name=value part is sent back, as a
  // browser would.
  ASSERT_TRUE(cookie.starts_with("dravon_soap_session=\"")) << cookie;
  httplib::Headers session = {{"Cookie", cookie.substr(0, cookie.find(';'))}};

  // Logout needs the session, and a second one finds none.
  auto anon = cli.Post("/sdk", SoapCall("Logout", "SessionManager"), "text/xml");
  ASSERT_TRUE(anon);
  EXPECT_NE(anon->body.find("The session is not authenticated."), std::string::npos);
  // The first logout with the cookie succeeds. The second finds the session already ended and
  // faults with NotAuthenticated.
  auto out = cli.Post("/sdk", session, SoapCall("Logout", "SessionManager"), "text/xml");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  EXPECT_NE(out->body.find("<LogoutResponse xmlns=\"urn:cirq25\"/>"), std::string::npos);
  auto again = cli.Post("/sdk", session, SoapCall("Logout", "SessionManager"), "text/xml");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 500);
  EXPECT_NE(again->body.find("xsi:type=\"NotAuthenticated\""), std::string::npos);
}

TEST_F(ManagerSimTest, RestNeedsALiveSession) {
  Api api(sim_);
  const std::string libs = std::string(kBase) + "/content/library";
  auto none = api.Get(libs);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 401);
  // With no cookie at all, the REST side answers 401 and the error type unauthenticated.
  EXPECT_EQ(ErrorKind(none), "com.korvane.std.errors.unauthenticated");

  auto wrong = api.Login("admin@local", "pw");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);

  auto login = api.Login("admin@local", "pw:with colon");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200);
  // The session value in the body is a 32-character string.
  EXPECT_EQ(json::parse(login->body)["value"].get<std::string>().size(), 32u);
  // The cookie is scoped to /rest and marked Secure and HttpOnly.
  EXPECT_NE(login->get_header_value("Set-Cookie").find("; Path=/rest; Secure; HttpOnly"), std::string::npos);
  EXPECT_EQ(api.Value(api.Get(libs)).size(), 1u);

  // Deleting the session ends it on the server. The cookie Api still holds then gets 401.
  auto logout = api.Delete(std::string(kBase) + "/cis/session");
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->status, 200);
  auto after = api.Get(libs);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401);
}

TEST_F(ManagerSimTest, ItemCreationHonoursClientTokensAndNames) {
  Api api(sim_);
  ASSERT_EQ(api.Login("admin@local", "pw:with colon")->status, 200);
  std::string lib = api.Value(api.Get(std::string(kBase) + "/content/library"))[0];
  auto create = [&](const std::string& token, const std::string& library, const std::string& name) {
    return api.Post(std::string(kBase) + "/content/library/item",
                    {{"client_token", token}, {"create_spec", {{"library_id", library}, {"name", name}, {"type", "file"}}}});
  };
  auto first = create("tok-1", lib, "a.iso");
  ASSERT_EQ(first->status, 200);
  // Repeating a client token with the same spec returns the first item's id instead of creating a
  // second item.
  auto repeat = create("tok-1", lib, "a.iso");
  ASSERT_EQ(repeat->status, 200);
  EXPECT_EQ(json::parse(repeat->body)["value"], json::parse(first->body)["value"]);

  // Each case changes one thing from the first call. A new token with a name already in the
  // library gives 400 already_exists. An unknown library id gives 404 not_found.
  struct Case {
    const char* name;
    std::string token, library, item;
    int status;
    const char* kind;
  } cases[] = {
      {"same name, new token", "tok-2", lib, "a.iso", 400, "com.korvane.std.errors.already_exists"},
      {"unknown library", "tok-3", "no-such-lib", "b.iso", 404, "com.korvane.std.errors.not_found"},
  };
  for (const auto& c : cases) {
    auto r = create(c.token, c.library, c.item);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(ErrorKind(r), c.kind) << c.name;
  }
  // A name that differs only in case is another item.
  EXPECT_EQ(create("tok-4", lib, "A.iso")->status, 200);
  // Only a.iso and A.iso exist: the repeated token and the refused cases added nothing.
  EXPECT_EQ(api.Value(api.Get(std::string(kBase) + "/content/library/item?library_id=" + lib)).size(), 2u);
}

TEST_F(ManagerSimTest, ChunkedUploadIsStoredIntactAndCanBeDownloaded) {
  Api api(sim_);
  ASSERT_EQ(api.Login("admin@local", "pw:with colon")->status, 200);
  // 3 MiB + 17 bytes is 3145745 bytes, so the last 64 KiB upload block is a partial one of 17
  // bytes.
  const std::string data = RandomBytes(3 * 1024 * 1024 + 17);
  const std::string name = "disk image #1.bin";
  auto p = api.Prepare("lib", name,
                       {{"name", name}, {"size", data.size()}, {"source_type", "PUSH"},
                        {"checksum_info", {{"checksum", Md5Hex(data)}, {"algorithm", "MD5"}}}});
  // The endpoint names the address the client used, with the file name encoded.
  EXPECT_EQ(p.endpoint_path, "/cls/data/" + p.session + "/disk%20image%20%231.bin");

  auto up = api.Upload(p.endpoint_path, p.session, data);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, 200);
  // A successful completion answers 200 with an empty body, which is why Value() is not used here.
  auto done = api.Complete(p.session);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200) << done->body;
  EXPECT_TRUE(done->body.empty());
  // The stored item's size must equal the number of bytes uploaded.
  EXPECT_EQ(api.Value(api.Get(std::string(kBase) + "/content/library/item/id:" + p.item))["size"], data.size());
  EXPECT_EQ(SessionState(p.session)["state"], "DONE");

  // Read it back through a download session.
  std::string ds = api.Value(api.Post(std::string(kBase) + "/content/library/item/download-session",
                                      {{"client_token", ""}, {"create_spec", {{"library_item_id", p.item}}}}));
  const std::string files = std::string(kBase) + "/content/library/item/downloadsession/file";
  // A freshly opened download session lists its file as UNPREPARED until prepare is called.
  EXPECT_EQ(api.Value(api.Get(files + "?download_session_id=" + ds))[0]["status"], "UNPREPARED");
  auto prepared = api.Value(api.Post(files + "?~action=prepare", {{"download_session_id", ds}, {"file_name", name}}));
  ASSERT_EQ(prepared["status"], "PREPARED");
  std::string uri = prepared["download_endpoint"]["uri"];
  // The download URI names the same host and port the client connected to.
  EXPECT_TRUE(uri.starts_with("https://" + sim_.host_port() + "/cls/download/")) << uri;
  auto got = api.Get(uri.substr(uri.find("/cls/")));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  // The body is compared with == so that a mismatch prints only the size, not megabytes of data.
  EXPECT_TRUE(got->body == data) << "downloaded " << got->body.size() << " bytes";
}

TEST_F(ManagerSimTest, CompletionChecksEveryAnnouncedFile) {
  Api api(sim_);
  ASSERT_EQ(api.Login("admin@local", "pw:with colon")->status, 200);
  const std::string data = RandomBytes(100000);
  // Each case breaks one check that completion must make: the announced size, the announced MD5,
  // or the presence of any upload.
  struct Case {
    const char* name;
    std::int64_t announced_size;
    std::string announced_md5;
    bool upload;
  } cases[] = {
      {"size differs", 99999, Md5Hex(data), true},
      {"checksum differs", 100000, Md5Hex(data + "x"), true},
      {"never uploaded", 100000, Md5Hex(data), false},
  };
  for (const auto& c : cases) {
    // Derives the case index by pointer difference, so the files are named f-0.bin, f-1.bin and
    // f-2.bin. Each case therefore uses a distinct item.
    const std::string file = std::string("f-") + std::to_string(&c - cases) + ".bin";
    auto p = api.Prepare("lib", file,
                         {{"name", file}, {"size", c.announced_size}, {"source_type", "PUSH"},
                          {"checksum_info", {{"checksum", c.announced_md5}, {"algorithm", "MD5"}}}});
    if (c.upload) ASSERT_EQ(api.Upload(p.endpoint_path, p.session, data)->status, 200) << c.name;
    auto done = api.Complete(p.session);
    ASSERT_TRUE(done) << c.name;
    EXPECT_EQ(done->status, 400) << c.name;
    EXPECT_EQ(ErrorKind(done), "com.korvane.std.errors.invalid_argument") << c.name;
    // The error body must name the file that failed.
    EXPECT_NE(done->body.find(file), std::string::npos) << c.name << ": " << done->body;
    EXPECT_EQ(SessionState(p.session)["state"], "ERROR") << c.name;
    json item = ItemState(p.item);
    // A failed completion leaves the item unchanged, with size 0 and no files.
    EXPECT_EQ(item["size"], 0) << c.name;
    EXPECT_TRUE(item["files"].empty()) << c.name;
    // A failed session cannot be completed later.
    EXPECT_EQ(api.Complete(p.session)->status, 400) << c.name;
  }
}

TEST_F(ManagerSimTest, UploadMustNameItsSession) {
  Api api(sim_);
  ASSERT_EQ(api.Login("admin@local", "pw:with colon")->status, 200);
  auto p = api.Prepare("lib", "x.bin", {{"name", "x.bin"}, {"size", 3}, {"source_type", "PUSH"}});
  // The path belongs to a real session, but the header names another one, so the upload is refused
  // with 401.
  auto wrong = api.Upload(p.endpoint_path, "another-session", "abc");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  // A path naming a session that does not exist gives 404.
  auto unknown = api.Upload("/cls/data/no-such-session/x.bin", "no-such-session", "abc");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  // The refused bodies were read, so the same connection still works.
  EXPECT_EQ(api.Upload(p.endpoint_path, p.session, "abc")->status, 200);
  EXPECT_EQ(api.Complete(p.session)->status, 200);
}

TEST_F(ManagerSimTest, KeptAliveConnectionCountsOnce) {
  {
    Api api(sim_);
    ASSERT_EQ(api.Login("admin@local", "pw:with colon")->status, 200);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(api.Get(std::string(kBase) + "/content/library")->status, 200);
    // Before the hook request there is one login plus four GETs on one connection, so 5 requests.
    json stats = sim_.Stats();  // hook requests are not counted
    EXPECT_EQ(stats["tls_connections"], 1);
    EXPECT_EQ(stats["requests"], 5);
  }
  // The first Api's scope has ended and its client is destroyed. A new Api opens a second
  // connection, and tls_connections counts it as 2.
  Api other(sim_);
  ASSERT_EQ(other.Login("admin@local", "pw:with colon")->status, 200);
  EXPECT_EQ(sim_.Stats()["tls_connections"], 2);
}

TEST_F(ManagerSimTest, FaultRulesApplyAndExpire) {
  Api api(sim_);
  ASSERT_EQ(api.Login("admin@local", "pw:with colon")->status, 200);
  const std::string data = RandomBytes(200000);
  auto p = api.Prepare("lib", "f.bin", {{"name", "f.bin"}, {"size", data.size()}, {"source_type", "PUSH"},
                                        {"checksum_info", {{"checksum", Md5Hex(data)}, {"algorithm", "MD5"}}}});

  // The connection is cut part way through the upload; what arrived is kept.
  ASSERT_TRUE(sim_.SetFault({{"method", "POST"}, {"path_regex", "^/cls/data/"}, {"close_after_bytes", 70000}, {"times", 1}}));
  auto cut = api.Upload(p.endpoint_path, p.session, data);
  // The cut may show up as no reply at all or as a non-200 status, and either is accepted.
  EXPECT_TRUE(!cut || cut->status != 200);
  // The 70000 bytes that arrived before the cut are recorded against the session's file.
  EXPECT_EQ(SessionState(p.session)["files"][0]["bytes_received"], 70000);

  // A status rule answers in place of the manager, once.
  ASSERT_TRUE(sim_.SetFault({{"method", "POST"}, {"path_regex", "~action=complete"}, {"status", 500}, {"times", 1}}));
  // The cut rule was used up, so uploading the full data again succeeds.
  ASSERT_EQ(api.Upload(p.endpoint_path, p.session, data)->status, 200);
  auto injected = api.Complete(p.session);
  ASSERT_TRUE(injected);
  EXPECT_EQ(injected->status, 500);
  EXPECT_EQ(ErrorKind(injected), "com.korvane.std.errors.error");
  // The injected 500 never reached the session logic, so the session is still ACTIVE. The retry
  // that follows completes it.
  EXPECT_EQ(SessionState(p.session)["state"], "ACTIVE");
  EXPECT_EQ(api.Complete(p.session)->status, 200);

  // This rule has no method and no times, so it applies to every method until cleared. Both GETs
  // below hit it. The "$" anchor keeps it off item paths that continue past /content/library.
  ASSERT_TRUE(sim_.SetFault({{"path_regex", "/content/library$"}, {"status", 503}, {"body", "busy"}, {"content_type", "text/plain"}}));
  EXPECT_EQ(api.Get(std::string(kBase) + "/content/library")->body, "busy");
  EXPECT_EQ(api.Get(std::string(kBase) + "/content/library")->status, 503);
  ASSERT_TRUE(sim_.ClearFaults());
  EXPECT_EQ(api.Get(std::string(kBase) + "/content/library")->status, 200);
}

}  // namespace

namespace {

// Users, libraries and items preloaded from a configuration file, on a chosen port.
TEST(ManagerSimConfig, PreloadedContentIsServed) {
  const std::string path = ::testing::TempDir() + "manager_sim_config.yaml";
  {
    std::ofstream cfg(path);
    // Two libraries share the name isos. The top-level item b.bin names that library, and the test
    // expects it in lib-1 next to a.txt.
    cfg << "users: [{name: cfg@local, password: 'p w'}]\n"
           "libraries:\n"
           "  - {name: isos, id: lib-1, items: [{name: a.txt, files: [{name: a.txt, content: hello}]}]}\n"
           "  - {name: isos, id: lib-2}\n"
           "items: [{library: isos, name: b.bin, files: [{name: b.bin, size: 10}]}]\n";
  }
  // Port 0 lets the simulator choose a free port instead of the default one.
  ManagerSim sim({.listen = "127.0.0.1:0", .extra_args = {"--config", path}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  EXPECT_NE(sim.port(), 443);
  Api api(sim);
  ASSERT_EQ(api.Login("cfg@local", "p w")->status, 200);
  const std::string base = kBase;
  EXPECT_EQ(api.Value(api.Get(base + "/content/library")), json::array({"lib-1", "lib-2"}));
  json items = api.Value(api.Get(base + "/content/library/item?library_id=lib-1"));
  ASSERT_EQ(items.size(), 2u);  // the top-level item went to the first library of that name
  json a = api.Value(api.Get(base + "/content/library/item/id:" + items[0].get<std::string>()));
  EXPECT_EQ(a["name"], "a.txt");
  // The preloaded content "hello" gives the item a size of 5.
  EXPECT_EQ(a["size"], 5);

  std::string ds = api.Value(api.Post(base + "/content/library/item/download-session",
                                      {{"client_token", ""}, {"create_spec", {{"library_item_id", a["id"]}}}}));
  auto f = api.Value(api.Post(base + "/content/library/item/downloadsession/file?~action=prepare",
                              {{"download_session_id", ds}, {"file_name", "a.txt"}}));
  std::string uri = f["download_endpoint"]["uri"];
  ASSERT_TRUE(uri.starts_with("https://" + sim.host_port() + "/")) << uri;
  EXPECT_EQ(api.Get(uri.substr(uri.find("/cls/")))->body, "hello");
  // A valid download session with an unknown file name gives 404.
  EXPECT_EQ(api.Get("/cls/download/" + ds + "/missing.txt")->status, 404);
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// curl, the outside client, against `sim` only: its CA, no proxies, nothing of the user's.
testsupport::Outcome Curl(const ManagerSim& sim, std::vector<std::string> args) {
  // --noproxy "*" bypasses every proxy, --cacert trusts only the simulator's CA, and --max-time
  // caps each call at 20 seconds. The environment holds only PATH and HOME, with HOME set to the
  // data directory, so no user configuration is read.
  std::vector<std::string> all = {"--silent", "--show-error", "--noproxy", "*", "--cacert", sim.ca_file(),
                                  "--max-time", "20"};
  all.insert(all.end(), args.begin(), args.end());
  return testsupport::Run("/usr/bin/curl", all, {{"PATH", "/usr/bin:/bin"}, {"HOME", sim.data_dir()}});
}

// Waits up to `limit` for the hook statistics to show `want` open connections.
bool OpenConnectionsReach(const ManagerSim& sim, int want, std::chrono::milliseconds limit) {
  // Polls every 20 ms until the deadline and returns false on timeout. Each poll is a hook
  // request, which itself holds a connection that `want` must include.
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (sim.Stats()["connections_open"] == want) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

const char* kUser = "admin@local";
const char* kPassword = "pw:with colon";

// Logs curl in (REST) and returns the cookie jar path.
std::string CurlLogin(const ManagerSim& sim) {
  // The jar sits beside the data directory. curl's -c writes the session cookie there, and -w
  // prints only the status code. An EXPECT is used, so the jar path is returned even when login
  // failed.
  const std::string jar = sim.data_dir() + "/../curl-jar";
  auto r = Curl(sim, {"-o", "/dev/null", "-w", "%{http_code}", "-c", jar, "-u", std::string(kUser) + ":" + kPassword,
                      "-X", "POST", sim.base_url() + kBase + "/cis/session"});
  EXPECT_EQ(r.out, "200") << r.err;
  return jar;
}

// 200 connections left idle (half never finish TLS, half stay kept alive after a
// request) hold no thread a fresh client needs; closing them frees everything at once.
TEST(ManagerSimLimits, IdleConnectionsDoNotStarveNewClients) {
  // A long keep-alive, so only serving each connection on a thread of its own passes.
  ManagerSim sim({.users = {{kUser, kPassword}}, .libraries = {"lib"}, .extra_args = {"--keep-alive", "60"}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  std::vector<int> raw;
  std::vector<std::unique_ptr<httplib::SSLClient>> kept;
  // Each round opens one raw socket that never finishes TLS, plus one keep-alive client that
  // completes a GET /sdk and then stays idle.
  for (int i = 0; i < 100; ++i) {
    raw.push_back(sim.DialRaw());
    ASSERT_GE(raw.back(), 0);
    auto cli = std::make_unique<httplib::SSLClient>(sim.host(), sim.port());
    cli->set_ca_cert_path(sim.ca_file().c_str());
    cli->enable_server_certificate_verification(true);
    cli->set_keep_alive(true);
    auto r = cli->Get("/sdk");
    ASSERT_TRUE(r && r->status == 200) << i;
    kept.push_back(std::move(cli));
  }
  // The hook request itself holds one more.
  ASSERT_TRUE(OpenConnectionsReach(sim, 201, 10s)) << sim.Stats();
  // The fresh curl client has 10 seconds to get a 200 while all 200 idle connections are still
  // open.
  auto fresh = Curl(sim, {"-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", sim.base_url() + "/sdk"});
  EXPECT_EQ(fresh.out, "200") << fresh.err;

  for (int fd : raw) ::close(fd);
  // Destroying the clients closes their connections. After that only the polling hook request
  // stays open, hence 1.
  kept.clear();
  EXPECT_TRUE(OpenConnectionsReach(sim, 1, 5s)) << sim.Stats();
}

TEST(ManagerSimLimits, IdleKeptAliveConnectionsAreClosed) {
  ManagerSim sim({.users = {{kUser, kPassword}}, .extra_args = {"--keep-alive", "1"}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  httplib::SSLClient cli(sim.host(), sim.port());
  cli.set_ca_cert_path(sim.ca_file().c_str());
  cli.enable_server_certificate_verification(true);
  cli.set_keep_alive(true);
  ASSERT_EQ(cli.Get("/sdk")->status, 200);
  // The client object stays alive. Only the 1 second keep-alive limit on the server can bring the
  // count down to the hook's own connection.
  EXPECT_TRUE(OpenConnectionsReach(sim, 1, 5s)) << sim.Stats();
}

// Credentials are checked before a body is read, and bodies of the JSON calls are
// capped, so neither a stranger nor a session holder can make the simulator hold
// a large body.
TEST(ManagerSimLimits, BodiesAreBoundedAndCredentialsComeFirst) {
  ManagerSim sim({.users = {{kUser, kPassword}}, .libraries = {"lib"}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string big = sim.data_dir() + "/../big.bin";
  std::ofstream(big).close();
  // 200u << 20 is 209715200 bytes, a 200 MiB body for every case below.
  std::filesystem::resize_file(big, 200u << 20);  // sparse: costs no disk
  const std::string jar = CurlLogin(sim);
  const std::string items = sim.base_url() + kBase + "/content/library/item";
  // Peak resident memory is read before the cases, so only growth caused by them is measured.
  const long peak_before = sim.PeakRssKiB();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string status;
  } cases[] = {
      {"GET with a body, no credentials", {"-X", "GET", "-T", big, sim.base_url() + kBase + "/content/library"}, "401"},
      {"GET with a body, with a session",
       {"-b", jar, "-X", "GET", "-T", big, sim.base_url() + kBase + "/content/library"}, "413"},
      {"GET with a body, unknown path", {"-X", "GET", "-T", big, sim.base_url() + "/nowhere"}, "404"},
      // curl keeps sending a HEAD's body after the answer: only closing the connection stops it.
      {"HEAD with a body, no credentials", {"-X", "HEAD", "-T", big, sim.base_url() + kBase + "/content/library"}, "401"},
      {"HEAD with a body, unknown path", {"-X", "HEAD", "-T", big, sim.base_url() + "/nowhere"}, "404"},
      {"chunked POST to the login without credentials",
       {"-X", "POST", "-H", "Transfer-Encoding: chunked", "-T", big, sim.base_url() + kBase + "/cis/session"}, "401"},
      {"POST without credentials", {"-X", "POST", "-T", big, items}, "401"},
      {"chunked POST without credentials", {"-X", "POST", "-H", "Transfer-Encoding: chunked", "-T", big, items}, "401"},
      {"upload to an unknown session", {"-X", "POST", "-T", big, sim.base_url() + "/cls/data/nope/f.bin"}, "404"},
      {"POST with a session, over the cap", {"-b", jar, "-X", "POST", "-T", big, items}, "413"},
      {"chunked POST with a session, over the cap",
       {"-b", jar, "-X", "POST", "-H", "Transfer-Encoding: chunked", "-T", big, items}, "413"},
  };
  for (const auto& c : cases) {
    // The status code alone is printed, and the response body is discarded.
    std::vector<std::string> args = {"-o", "/dev/null", "-w", "%{http_code}"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Curl(sim, args);
    EXPECT_EQ(r.out, c.status) << c.name << ": " << r.err;
  }
  // Far less than one such body was ever held (the chunked cases over the cap read
  // up to the 16 MiB cap before they can tell).
  EXPECT_LT(sim.PeakRssKiB() - peak_before, 48 * 1024) << "KiB";
  // A body within the cap is still served.
  auto ok = Curl(sim, {"-b", jar, "-o", "/dev/null", "-w", "%{http_code}", "-H", "Content-Type: application/json",
                       "--data-binary", R"({"create_spec":{"library_id":"none","name":"x"}})", items});
  EXPECT_EQ(ok.out, "404") << ok.err;
}

TEST(ManagerSimLimits, HooksNeedTheToken) {
  ManagerSim sim({.users = {{kUser, kPassword}}, .libraries = {"lib"}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string token_file = sim.data_dir() + "/../sim-token";
  struct stat st {};
  ASSERT_EQ(::stat(token_file.c_str(), &st), 0);
  // The token file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string rule = R"({"path_regex":"/sdk","status":500})";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string status;
  } cases[] = {
      {"state, no token", {sim.base_url() + "/_sim/state"}, "401"},
      {"state, wrong token", {"-H", "Authorization: Bearer " + std::string(sim.hook_token().size(), 'a'),
                              sim.base_url() + "/_sim/state"}, "401"},
      {"fault, no token", {"-X", "POST", "--data-binary", rule, sim.base_url() + "/_sim/faults"}, "401"},
      {"faults cleared, no token", {"-X", "DELETE", sim.base_url() + "/_sim/faults"}, "401"},
      {"stats, basic credentials", {"-u", std::string(kUser) + ":" + kPassword, sim.base_url() + "/_sim/stats"}, "401"},
      {"state, token", {"-H", "Authorization: Bearer " + sim.hook_token(), sim.base_url() + "/_sim/state"}, "200"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-o", "/dev/null", "-w", "%{http_code}"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Curl(sim, args).out, c.status) << c.name;
  }
  // The refused rule was not added.
  auto sdk = Curl(sim, {"-o", "/dev/null", "-w", "%{http_code}", sim.base_url() + "/sdk"});
  EXPECT_EQ(sdk.out, "200");
}

TEST(ManagerSimConfig, FixedIdsMustBePlainNames) {
  struct Case {
    const char* name;
    std::string config;
    bool starts;
  } cases[] = {
      {"item id escaping the data directory",
       "libraries: [{name: l, items: [{name: a, id: ../../escape, files: [{name: a, content: x}]}]}]", false},
      {"library id with a slash", "libraries: [{name: l, id: a/b}]", false},
      {"hidden id", "libraries: [{name: l, id: .x}]", false},
      {"id with a line feed", "libraries: [{name: l, id: \"a\\nb\"}]", false},
      {"plain ids", "libraries: [{name: l, id: lib-1:a_b.c, items: [{name: a, id: item.1, files: [{name: a, content: x}]}]}]",
       true},
  };
  for (const auto& c : cases) {
    // Every case overwrites the same file. The temporary ofstream is flushed and closed at the end
    // of its statement, before the simulator reads the file.
    const std::string path = ::testing::TempDir() + "manager_sim_ids.yaml";
    std::ofstream(path) << c.config << "\n";
    ManagerSim sim({.listen = "127.0.0.1:0", .extra_args = {"--config", path}});
    EXPECT_EQ(sim.ok(), c.starts) << c.name << ": " << sim.error();
    if (sim.ok()) {
      // Stored files are named by the simulator, never by the ids.
      for (const auto& e : std::filesystem::recursive_directory_iterator(sim.data_dir())) {
        // No stored path may contain the configured item id.
        EXPECT_EQ(e.path().string().find("item.1"), std::string::npos) << e.path();
      }
    }
  }
}

// A file name may hold a line feed: it is announced, uploaded and completed.
TEST_F(ManagerSimTest, FileNameWithALineFeedCanBeUploaded) {
  Api api(sim_);
  ASSERT_EQ(api.Login(kUser, kPassword)->status, 200);
  const std::string name = "line\nfeed.txt";
  const std::string data = "some bytes";
  auto p = api.Prepare("lib", "lf", {{"name", name}, {"size", data.size()}, {"source_type", "PUSH"},
                                     {"checksum_info", {{"checksum", Md5Hex(data)}, {"algorithm", "MD5"}}}});
  // The line feed appears in the endpoint as %0A.
  EXPECT_EQ(p.endpoint_path, "/cls/data/" + p.session + "/line%0Afeed.txt");
  // curl sends the body with --data-binary, so this upload has a Content-Length instead of the
  // chunked body Api::Upload sends.
  auto up = Curl(sim_, {"-o", "/dev/null", "-w", "%{http_code}", "-H", "korvane-api-session-id: " + p.session,
                        "-H", "Content-Type: application/octet-stream", "--data-binary", data,
                        sim_.base_url() + p.endpoint_path});
  EXPECT_EQ(up.out, "200") << up.err;
  EXPECT_EQ(api.Complete(p.session)->status, 200);
  // The stored file name keeps the raw line feed.
  EXPECT_EQ(ItemState(p.item)["files"][0]["name"], name);
  // The request log keeps one line per request.
  std::ifstream log(sim_.log_file());
  for (std::string line; std::getline(log, line);) {
    // Every log line must start with "20". A raw line feed copied from the file name would begin a
    // line with "feed.txt" and fail.
    EXPECT_TRUE(line.starts_with("20")) << line;
  }
}

TEST(ManagerSimSessions, EndAfterTheIdleTime) {
  // The idle timeout is set to 1 second for both the REST and SOAP sessions used below.
  ManagerSim sim({.users = {{kUser, kPassword}}, .libraries = {"lib"},
                  .extra_args = {"--session-idle-timeout", "1"}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  Api api(sim);
  ASSERT_EQ(api.Login(kUser, kPassword)->status, 200);
  httplib::SSLClient soap(sim.host(), sim.port());
  soap.set_ca_cert_path(sim.ca_file().c_str());
  soap.enable_server_certificate_verification(true);
  auto login = soap.Post("/sdk", SoapCall("Login", "SessionManager",
                                          std::string("<userName>") + kUser + "</userName><password>" + kPassword +
                                              "</password>"),
                         "text/xml");
  ASSERT_EQ(login->status, 200);
  std::string cookie = login->get_header_value("Set-Cookie");
  httplib::Headers session = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
  const std::string libs = std::string(kBase) + "/content/library";
  // Use keeps a session alive ...
  for (int i = 0; i < 3; ++i) {
    // Each 600 ms gap is under the 1 second timeout, yet the three together run past it. Passing
    // shows that each use restarts the idle clock.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(api.Get(libs)->status, 200) << i;
  }
  // ... and a pause longer than the idle time ends it.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(api.Get(libs)->status, 401);
  // The SOAP session, idle the whole time, has also ended.
  auto time = soap.Post("/sdk", session, SoapCall("CurrentTime", "ServiceInstance"), "text/xml");
  EXPECT_NE(time->body.find("NotAuthenticated"), std::string::npos) << time->body;
  // The state hook shows no REST session left.
  EXPECT_EQ(sim.State()["rest_sessions"], 0);
}

TEST(ManagerSimOptions, PasswordsOnTheCommandLineAreWarnedAbout) {
  // The password is passed with --user on the command line, and the log goes to /dev/null.
  auto child = testsupport::Child::Spawn({.argv = {testsupport::BinDir() + "/manager-sim", "--listen",
                                                   "127.0.0.1:0", "--user", "u:secret", "--log", "/dev/null"}});
  ASSERT_TRUE(child) << child.error().message();
  // Startup is awaited on stdout for up to 30 seconds before the child is stopped and its output
  // collected.
  ASSERT_TRUE((*child)->WaitForLine("manager-sim listening on ", 30s));
  auto out = (*child)->Stop();
  EXPECT_NE(out.err.find("warning: --user puts a password on the command line"), std::string::npos) << out.err;
  // The warning must not repeat the password itself.
  EXPECT_EQ(out.err.find("secret"), std::string::npos);

  auto help = testsupport::Run(testsupport::BinDir() + "/manager-sim", {"--help"}, {});
  EXPECT_EQ(help.status, 0);
  // The help text must mention each of these options and the bearer header the hooks expect.
  for (const char* option : {"--sim-token-out", "--keep-alive", "--session-idle-timeout", "Authorization: Bearer"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // A keep-alive of 0 is rejected, and the process exits with status 2.
  EXPECT_EQ(testsupport::Run(testsupport::BinDir() + "/manager-sim", {"--keep-alive", "0"}, {}).status, 2);
}

}  // namespace
