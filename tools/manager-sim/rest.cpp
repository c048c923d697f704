/*
 * Serves the REST side of the simulated manager. RegisterRest binds each route to a method of one
 * shared Rest value that holds the Store, and most routes carry a guard that checks the session
 * cookie before the body is read. An upload takes this path: Login with Basic credentials returns
 * a session token, CreateItem, CreateUpdateSession, AddFile announces the file and returns an
 * upload URI, Upload streams the body through UploadSink (block writes plus MD5) into
 * FinishUpload, and the "complete" action finishes. A download takes this path:
 * CreateDownloadSession, the "prepare" action on a file, then GET /cls/download, which streams the
 * file with pread. Every error reply goes through ReplyError with the body shape built by
 * ErrorBody.
 */
#include "manager-sim/rest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/format.h"

namespace managersim {
namespace {

using nlohmann::json;

// The prefix of every route below, including the catch-all routes at the end.
constexpr const char* kBase = "/rest/com/korvane";
// Read as a cookie by the session guard. Uploads read the same name as a request header (see
// UploadAllowed and Upload).
constexpr const char* kCookie = "korvane-api-session-id";
// 4 << 20 is 4194304 bytes.
constexpr std::size_t kWriteBlock = 4 << 20;  // uploads reach the disk in blocks of this size

// main passes ReplyStatus, which uses this, as the server's error callback, so errors raised
// outside the handlers share the REST error shape. Any status not listed, such as 413 or 500, gets
// "error".
std::string KindForStatus(int status) {
  switch (status) {
    case 400: return "invalid_argument";
    case 401: return "unauthenticated";
    case 403: return "unauthorized";
    case 404: return "not_found";
    default: return "error";
  }
}

ApiError Unauthenticated() { return {401, "unauthenticated", "This request needs an authenticated session."}; }

// Unreserved characters pass through; every other byte, '/' included, becomes %XX in uppercase
// hex. "my file.iso" becomes "my%20file.iso". A multi-byte UTF-8 character is encoded one byte at
// a time.
std::string PercentEncode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += base::Sprintf("%%%02X", static_cast<int>(c));
    }
  }
  return out;
}

// "version" and "content_version" both carry the item's content version as text. "cached" and
// "metadata_version" are fixed values.
json ItemJson(const Item& it) {
  return {{"id", it.id},
          {"library_id", it.library_id},
          {"name", it.name},
          {"description", it.description},
          {"type", it.type},
          {"size", it.Size()},
          {"cached", true},
          {"content_version", std::to_string(it.content_version)},
          {"metadata_version", "1"},
          {"version", std::to_string(it.content_version)},
          {"creation_time", it.creation_time},
          {"last_modified_time", it.last_modified_time}};
}

// client_progress is always 0. error_message appears only for a non-empty error, and it reuses the
// first message object of ErrorBody so its shape matches that of error replies.
json SessionSpec(const std::string& id, const std::string& item_id, const std::string& state,
                 const std::string& error, std::int64_t content_version) {
  json spec = {{"id", id},
               {"library_item_id", item_id},
               {"state", state},
               {"client_progress", 0},
               {"library_item_content_version", std::to_string(content_version)}};
  if (!error.empty()) spec["error_message"] = ErrorBody("error", error)["value"]["messages"][0];
  return spec;
}

// Reads the JSON object body; replies 400 itself and returns nothing when it is not one.
std::optional<json> JsonBody(Call& call) {
  // When the client has gone (aborted), no reply is attempted.
  auto body = call.ReadAll();
  if (!body) {
    if (!call.aborted) ReplyError(call, InvalidArgument("the request body could not be read"));
    return std::nullopt;
  }
  // An empty body counts as {}, so actions sent without a body still pass.
  if (body->empty()) return json::object();
  // With exceptions turned off, bad JSON yields a discarded value instead of throwing.
  json j = json::parse(*body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    ReplyError(call, InvalidArgument("the request body is not a JSON object"));
    return std::nullopt;
  }
  return j;
}

// A text member of a JSON object; empty when absent or not text.
std::string Text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Returns a reference to a static empty object when the member is absent or not an object. Chained
// lookups such as Text(Member(body, "create_spec"), "name") therefore give "" instead of failing.
const json& Member(const json& j, const char* key) {
  static const json kEmpty = json::object();
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? *it : kEmpty;
}

// Buffers an upload into large writes and digests it as it goes.
class UploadSink {
 public:
  // The file is created with mode 0600 and truncated. When open fails, fd_ is -1 and ok() reports
  // it. The digest is set up either way.
  explicit UploadSink(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)), md_(EVP_MD_CTX_new()) {
    buf_.reserve(kWriteBlock);
    EVP_DigestInit_ex(md_, EVP_md5(), nullptr);
  }
  ~UploadSink() {
    if (fd_ >= 0) ::close(fd_);
    EVP_MD_CTX_free(md_);
  }
  // False once the file could not be opened or any write has failed.
  bool ok() const { return fd_ >= 0 && !failed_; }
  std::int64_t total() const { return total_; }

  // The digest and total_ are updated before any write, so they count every byte received. The
  // buffer is flushed when n would push it past one block. A chunk of a block or more is then
  // written straight through; the flush comes first so bytes stay in order. For example, with 3
  // MiB buffered, a 2 MiB chunk flushes the 3 MiB and buffers the 2 MiB, while a 5 MiB chunk
  // flushes and is then written directly.
  bool Write(const char* data, std::size_t n) {
    EVP_DigestUpdate(md_, data, n);
    total_ += static_cast<std::int64_t>(n);
    if (buf_.size() + n > kWriteBlock && !Flush()) return false;
    if (n >= kWriteBlock) return WriteAll(data, n);
    buf_.insert(buf_.end(), data, data + n);
    return true;
  }
  // The buffer is cleared even when the write fails.
  bool Flush() {
    bool ok = WriteAll(buf_.data(), buf_.size());
    buf_.clear();
    return ok;
  }
  // Gives 32 lowercase hex characters for MD5. It finalises the digest context, so it belongs
  // after the last Write.
  std::string Md5() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md_, md, &len);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) hex += base::Sprintf("%02x", static_cast<int>(md[i]));
    return hex;
  }

 private:
  // Retries after EINTR and keeps writing after short writes. Any other error, or a write of 0
  // bytes, sets failed_, which stays set so every later write returns false at once.
  bool WriteAll(const char* p, std::size_t n) {
    while (n > 0 && !failed_) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failed_ = true;
        break;
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return !failed_;
  }

  int fd_;
  EVP_MD_CTX* md_;
  std::vector<char> buf_;
  std::int64_t total_ = 0;
  bool failed_ = false;
};

// A single instance, owned through a shared_ptr by every route lambda. It holds only a reference,
// so the Store must outlive the router; main keeps it alive for the whole Run.
struct Rest {
  Store& store;

  // The guard of every call that needs a live REST session.
  bool HasSession(Call& call) {
    // An empty or missing cookie is refused without asking the store.
    const std::string token = call.Cookie(kCookie);
    if (!token.empty() && store.RestUser(token)) return true;
    ReplyError(call, Unauthenticated());
    return false;
  }

  // The guard of an upload: the update session exists and the header names it.
  bool UploadAllowed(Call& call) {
    // match[1] is the update session id from the path. The token comes from a header named like
    // the cookie, and the Store decides whether it fits.
    auto allowed = store.CheckUploadSession(call.match[1], call.req.get_header_value(kCookie));
    if (allowed) return true;
    ReplyError(call, allowed.error());
    return false;
  }

  // Replies with the error itself when o fails; callers just return on false.
  template <class T>
  static bool Check(Call& call, const Outcome<T>& o) {
    if (o) return true;
    ReplyError(call, o.error());
    return false;
  }

  // The token is given twice: as a cookie limited to /rest, and as the JSON value. Missing or
  // wrong credentials both give the same 401.
  void Login(Call& call) {
    auto creds = tools::sim::BasicCredentials(call.req);
    if (!creds || !store.CheckUser(creds->first, creds->second)) return ReplyError(call, Unauthenticated());
    std::string token = store.OpenRestSession(creds->first);
    call.res.set_header("Set-Cookie", base::Sprintf("%s=%s; Path=/rest; Secure; HttpOnly", kCookie, token));
    ReplyJson(call, 200, {{"value", token}});
  }

  // An absent or unknown token gives 401. Success answers 200 with an empty body.
  void Logout(Call& call) {
    if (!store.CloseRestSession(call.Cookie(kCookie))) return ReplyError(call, Unauthenticated());
    call.res.status = 200;
  }

  // "type" is always LOCAL and "version" always "1".
  void GetLibrary(Call& call) {
    auto lib = store.GetLibrary(call.match[1]);
    if (!Check(call, lib)) return;
    ReplyJson(call, 200, {{"value",
                           {{"id", lib->id},
                            {"name", lib->name},
                            {"description", lib->description},
                            {"type", "LOCAL"},
                            {"creation_time", lib->creation_time},
                            {"version", "1"}}}});
  }

  // The library id comes from the query string. When it is absent, "" goes to the store, which
  // answers with its error.
  void ListItems(Call& call) {
    auto lib = store.GetLibrary(call.req.get_param_value("library_id"));
    if (!Check(call, lib)) return;
    ReplyJson(call, 200, {{"value", lib->item_ids}});
  }

  // The keys must be present, but Text turns any value that is not text into "".
  void CreateItem(Call& call) {
    auto body = JsonBody(call);
    if (!body) return;
    const json& spec = Member(*body, "create_spec");
    if (!spec.contains("library_id") || !spec.contains("name")) {
      return ReplyError(call, InvalidArgument("create_spec needs library_id and name"));
    }
    auto id = store.CreateItem(Text(spec, "library_id"), Text(spec, "name"), Text(spec, "type"),
                               Text(spec, "description"), Text(*body, "client_token"));
    if (Check(call, id)) ReplyJson(call, 200, {{"value", *id}});
  }

  void CreateUpdateSession(Call& call) {
    auto body = JsonBody(call);
    if (!body) return;
    // A missing create_spec passes an empty item id to the store.
    auto id = store.CreateUpdateSession(Text(Member(*body, "create_spec"), "library_item_id"),
                                        Text(*body, "client_token"));
    if (Check(call, id)) ReplyJson(call, 200, {{"value", *id}});
  }

  // When the item is gone, content version 0 is reported instead of an error.
  void GetUpdateSession(Call& call) {
    auto s = store.GetUpdateSession(call.match[1]);
    if (!Check(call, s)) return;
    auto item = store.GetItem(s->item_id);
    ReplyJson(call, 200, {{"value", SessionSpec(s->id, s->item_id, s->state, s->error_message,
                                                item ? item->content_version : 0)}});
  }

  // The action comes from the query. The body is read and must be empty or a JSON object even
  // though it is not used. "fail" does the same as "cancel", and "keep-alive" only checks that the
  // session exists.
  void UpdateSessionAction(Call& call) {
    const std::string action = call.req.get_param_value("~action");
    if (!JsonBody(call)) return;
    // A default Outcome<void> holds success, so keep-alive on an existing session gets 200.
    Outcome<void> done;
    if (action == "complete") {
      done = store.CompleteUpdateSession(call.match[1]);
    } else if (action == "cancel" || action == "fail") {
      done = store.CancelUpdateSession(call.match[1]);
    } else if (action == "keep-alive") {
      auto s = store.GetUpdateSession(call.match[1]);
      if (!s) done = std::unexpected(s.error());
    } else {
      return ReplyError(call, InvalidArgument(base::Sprintf("unknown action %q", action)));
    }
    if (Check(call, done)) call.res.status = 200;
  }

  void AddFile(Call& call) {
    if (call.req.get_param_value("~action") != "add") {
      return ReplyError(call, InvalidArgument("only ~action=add is served here"));
    }
    auto body = JsonBody(call);
    if (!body) return;
    const json& spec = Member(*body, "file_spec");
    PendingFile file{.name = Text(spec, "name")};
    if (file.name.empty()) return ReplyError(call, InvalidArgument("file_spec needs a name"));
    const std::string source = Text(spec, "source_type");
    if (!source.empty() && source != "PUSH") {
      return ReplyError(call, InvalidArgument(base::Sprintf("source_type %q is not served; use PUSH", source)));
    }
    // An absent or null size leaves the default. Fractions, text and negative numbers are refused.
    if (auto it = spec.find("size"); it != spec.end() && !it->is_null()) {
      if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
        return ReplyError(call, InvalidArgument("size must be a whole number of bytes"));
      }
      file.size = it->get<std::int64_t>();
    }
    const json& sum = Member(spec, "checksum_info");
    const std::string algorithm = Text(sum, "algorithm");
    if (!algorithm.empty() && algorithm != "MD5") {
      return ReplyError(call, InvalidArgument(base::Sprintf("checksum algorithm %q is not served", algorithm)));
    }
    // Lowercased so that a checksum given as "ABCD..." compares equal to the lowercase output of
    // UploadSink::Md5.
    for (char c : Text(sum, "checksum")) file.checksum.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Copied because file is moved into the store on the next line.
    const std::string name = file.name;
    auto added = store.AnnounceFile(call.match[1], std::move(file));
    if (!Check(call, added)) return;
    const std::string uri = "https://" + call.Host() + "/cls/data/" + call.match[1] + "/" + PercentEncode(name);
    ReplyJson(call, 200, {{"value",
                           {{"bytes_transferred", 0},
                            {"upload_endpoint", {{"uri", uri}}},
                            {"name", name},
                            {"source_type", "PUSH"},
                            {"status", "WAITING_FOR_TRANSFER"}}}});
  }

  // BeginUpload checks the session and the file and returns where to write. A false return from
  // the sink's callback tells ReadBody to stop reading the body.
  void Upload(Call& call) {
    auto ticket = store.BeginUpload(call.match[1], call.match[2], call.req.get_header_value(kCookie));
    if (!Check(call, ticket)) return;
    UploadSink sink(ticket->path);
    if (!sink.ok()) return ReplyError(call, {500, "error", "the upload cannot be stored"});
    bool read = call.ReadBody([&](const char* data, std::size_t n) { return sink.Write(data, n); });
    bool flushed = sink.Flush();
    if (!sink.ok() || !flushed) {
      store.FinishUpload({ticket->session_id, ticket->name, ticket->path, 0}, 0, "");  // generation 0: dropped
      if (!call.aborted) ReplyError(call, {500, "error", "the upload could not be written"});
      return;
    }
    // A transfer cut short is kept as received: completion then reports the file.
    store.FinishUpload(*ticket, sink.total(), sink.Md5());
    // A body that was cut short stores what arrived but sets no status here.
    if (read) call.res.status = 200;
  }

  // bytes_transferred is always 0. The download URI appears only once the file is prepared.
  json FileJson(Call& call, const std::string& session_id, const StoredFile& f, bool prepared) {
    json j = {{"name", f.name}, {"size", f.size}, {"bytes_transferred", 0},
              {"status", prepared ? "PREPARED" : "UNPREPARED"}};
    if (prepared) {
      j["download_endpoint"] = {
          {"uri", "https://" + call.Host() + "/cls/download/" + session_id + "/" + PercentEncode(f.name)}};
    }
    return j;
  }

  void CreateDownloadSession(Call& call) {
    auto body = JsonBody(call);
    if (!body) return;
    auto id = store.CreateDownloadSession(Text(Member(*body, "create_spec"), "library_item_id"),
                                          Text(*body, "client_token"));
    if (Check(call, id)) ReplyJson(call, 200, {{"value", *id}});
  }

  void GetDownloadSession(Call& call) {
    auto s = store.GetDownloadSession(call.match[1]);
    if (!Check(call, s)) return;
    auto item = store.GetItem(s->item_id);
    ReplyJson(call, 200, {{"value", SessionSpec(s->id, s->item_id, s->state, "", item ? item->content_version : 0)}});
  }

  // Files are listed in the item's order, each marked prepared when its name is in the session's
  // prepared list.
  void ListDownloadFiles(Call& call) {
    const std::string id = call.req.get_param_value("download_session_id");
    auto s = store.GetDownloadSession(id);
    if (!Check(call, s)) return;
    auto item = store.GetItem(s->item_id);
    if (!Check(call, item)) return;
    json files = json::array();
    for (const auto& f : item->files) {
      auto prepared = std::find(s->prepared.begin(), s->prepared.end(), f.name) != s->prepared.end();
      files.push_back(FileJson(call, id, f, prepared));
    }
    ReplyJson(call, 200, {{"value", files}});
  }

  // "prepare" marks the file and then gives the same reply as "get". "get" changes nothing.
  void DownloadFileAction(Call& call) {
    const std::string action = call.req.get_param_value("~action");
    auto body = JsonBody(call);
    if (!body) return;
    const std::string id = Text(*body, "download_session_id"), name = Text(*body, "file_name");
    if (action == "prepare") {
      if (auto done = store.PrepareFile(id, name); !Check(call, done)) return;
    } else if (action != "get") {
      return ReplyError(call, InvalidArgument(base::Sprintf("unknown action %q", action)));
    }
    auto f = store.SessionFile(id, name);
    if (!Check(call, f)) return;
    ReplyJson(call, 200, {{"value", FileJson(call, id, f->first, f->second)}});
  }

  // The file must be prepared. Shared ownership of the descriptor keeps it open for as long as any
  // copy of the content provider lives, and it closes with the last copy.
  void Download(Call& call) {
    auto f = store.SessionFile(call.match[1], call.match[2]);
    if (!Check(call, f)) return;
    if (!f->second) return ReplyError(call, NotFound("the file is not prepared for download"));
    int raw = ::open(f->first.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) return ReplyError(call, NotFound("the file is gone"));
    auto fd = std::shared_ptr<int>(new int(raw), [](int* p) {
      ::close(*p);
      delete p;
    });
    // The size comes from the stored record, not from the file on disk, and is what Content-Length
    // and bytes_out report.
    const auto size = static_cast<std::size_t>(f->first.size);
    call.bytes_out = size;
    call.res.status = 200;
    call.res.set_content_provider(size, "application/octet-stream",
                                  [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    // Each call reads at most 1 MiB at the requested offset. pread
                                    // leaves no shared file position, so the calls do not depend
                                    // on each other.
                                    std::vector<char> buf(std::min<std::size_t>(length, 1 << 20));
                                    ssize_t n = ::pread(*fd, buf.data(), buf.size(), static_cast<off_t>(offset));
                                    // End of file before the recorded size, or a read error, ends
                                    // the transfer.
                                    if (n <= 0) return false;
                                    return sink.write(buf.data(), static_cast<std::size_t>(n));
                                  });
  }
};

}  // namespace

// For example, kind "not_found" gives type "com.korvane.std.errors.not_found" and one message with
// that id, an empty args array and the given text.
nlohmann::json ErrorBody(const std::string& kind, const std::string& message) {
  const std::string id = "com.korvane.std.errors." + kind;
  return {{"type", id},
          {"value", {{"messages", nlohmann::json::array({{{"args", nlohmann::json::array()},
                                                          {"default_message", message},
                                                          {"id", id}}})}}}};
}

void ReplyError(Call& call, const ApiError& err) { ReplyJson(call, err.status, ErrorBody(err.kind, err.message)); }

void ReplyStatus(Call& call, int status, const std::string& message) {
  ReplyJson(call, status, ErrorBody(KindForStatus(status), message));
}

// bind turns a Rest member function into a route handler that keeps the shared Rest alive. The
// session guard runs before the handler and before the body is read.
void RegisterRest(tools::sim::Router& router, Store& store) {
  auto rest = std::make_shared<Rest>(Rest{store});
  auto bind = [rest](void (Rest::*fn)(Call&)) { return [rest, fn](Call& c) { (rest.get()->*fn)(c); }; };
  // Credentials are checked before a body is read.
  const tools::sim::RouteOptions session{.guard = [rest](Call& call) { return rest->HasSession(call); }};
  const std::string b = kBase;
  const std::string lib = b + "/content/library";
  const std::string item = lib + "/item";

  // Neither has the session guard: Login checks Basic credentials itself, and Logout answers 401
  // itself.
  router.Add("POST", b + "/cis/session", bind(&Rest::Login));
  router.Add("DELETE", b + "/cis/session", bind(&Rest::Logout));
  // Captures the store by reference, as the library and session list routes below also do.
  router.Add("GET", b + "/cis/session", [&store](Call& call) {
    ReplyJson(call, 200, {{"value", {{"user", store.RestUser(call.Cookie(kCookie)).value_or("")}}}});
  }, session);

  router.Add("GET", lib, [&store](Call& call) { ReplyJson(call, 200, {{"value", store.LibraryIds()}}); }, session);
  // "id:" is literal. For example, .../content/library/id:abc gives match[1] = "abc".
  router.Add("GET", lib + "/id:([^/]+)", bind(&Rest::GetLibrary), session);
  router.Add("GET", item, bind(&Rest::ListItems), session);
  router.Add("POST", item, bind(&Rest::CreateItem), session);
  router.Add("GET", item + "/id:([^/]+)", [rest](Call& call) {
    auto it = rest->store.GetItem(call.match[1]);
    if (Rest::Check(call, it)) ReplyJson(call, 200, {{"value", ItemJson(*it)}});
  }, session);
  router.Add("DELETE", item + "/id:([^/]+)", [rest](Call& call) {
    if (Rest::Check(call, rest->store.DeleteItem(call.match[1]))) call.res.status = 200;
  }, session);

  router.Add("POST", item + "/update-session", bind(&Rest::CreateUpdateSession), session);
  router.Add("GET", item + "/update-session",
             [&store](Call& call) { ReplyJson(call, 200, {{"value", store.UpdateSessionIds()}}); }, session);
  router.Add("GET", item + "/update-session/id:([^/]+)", bind(&Rest::GetUpdateSession), session);
  router.Add("POST", item + "/update-session/id:([^/]+)", bind(&Rest::UpdateSessionAction), session);
  router.Add("DELETE", item + "/update-session/id:([^/]+)", [rest](Call& call) {
    if (Rest::Check(call, rest->store.DeleteUpdateSession(call.match[1]))) call.res.status = 200;
  }, session);
  // The path is "updatesession" without a hyphen, unlike the session routes above.
  router.Add("POST", item + "/updatesession/file/id:([^/]+)", bind(&Rest::AddFile), session);

  router.Add("POST", item + "/download-session", bind(&Rest::CreateDownloadSession), session);
  router.Add("GET", item + "/download-session/id:([^/]+)", bind(&Rest::GetDownloadSession), session);
  router.Add("DELETE", item + "/download-session/id:([^/]+)", [rest](Call& call) {
    if (Rest::Check(call, rest->store.DeleteDownloadSession(call.match[1]))) call.res.status = 200;
  }, session);
  router.Add("GET", item + "/downloadsession/file", bind(&Rest::ListDownloadFiles), session);
  router.Add("POST", item + "/downloadsession/file", bind(&Rest::DownloadFileAction), session);

  // Transfers: the upload is authorised by the session header, the download by the
  // REST session. A file name may hold any character, a line feed included.
  router.Add("POST", R"(/cls/data/([^/]+)/([\s\S]+))", bind(&Rest::Upload),
             {.guard = [rest](Call& call) { return rest->UploadAllowed(call); }, .stream_body = true});
  // Guarded by the REST session cookie. The name part may hold any character.
  router.Add("GET", R"(/cls/download/([^/]+)/([\s\S]+))", bind(&Rest::Download), session);
  // Anything else under the REST base needs a session before it is "not found".
  auto none = [](Call& call) { ReplyError(call, NotFound("no such resource")); };
  // The same catch-all is added for each of the five methods.
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) router.Add(method, b + "/.*", none, session);
}

}  // namespace managersim
