/*
 * Pushes a local file into a content library item over the manager's REST API. CreateLibraryItem
 * makes the item, and CreateUpdateSession opens a session on it whose id the later calls take.
 * GetUpdateURL registers the file's name, size and MD5 checksum with that session and returns the
 * reply, which UploadFile's target address comes from. UploadFile streams the bytes there, and
 * MarkUpdateSessionCompleted ends the session. The two create calls take a fresh token from
 * NewClientToken, and both file steps build the local path with JoinPath.
 */
#include <uuid/uuid.h>

#include <map>
#include <mutex>

#include "rnb/file.h"
#include "rnb/progress.h"
#include "rnb/rnb.h"
#include "utils/path_id.h"

namespace rnb {

// Returns a time-based UUID in lowercase text (36 characters plus the terminating NUL fill
// `text`). The static `previous` and the mutex make two calls in a row never hand out the same
// token, even from different threads.
std::string NewClientToken() {
  static std::mutex mu;
  static std::string previous;
  std::lock_guard lock(mu);
  char text[37];
  // If the generator repeats the last token, it is asked again until the text differs.
  do {
    uuid_t id;
    uuid_generate_time(id);
    uuid_unparse_lower(id, text);
  } while (previous == text);
  previous = text;
  return previous;
}

// Joins `dir` and `name` with one '/', skipping an empty part, then cleans the result lexically.
// Example: ("a/./b", "../c") joins to "a/./b/../c"; "." is dropped and ".." removes "b", giving
// "a/c". Two empty parts give ""; a relative path that cleans to nothing, such as ("a", ".."),
// gives ".".
std::string JoinPath(const std::string& dir, const std::string& name) {
  std::string joined;
  for (const auto* part : {&dir, &name}) {
    if (part->empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += *part;
  }
  if (joined.empty()) return "";
  // Lexical cleaning: drop empty and "." elements, resolve "..".
  const bool rooted = joined[0] == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  // `<=` lets the element after the last '/' be read; a trailing '/' yields an empty element,
  // which is dropped.
  while (i <= joined.size()) {
    std::size_t j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    std::string elem = joined.substr(i, j - i);
    if (elem.empty() || elem == ".") {
    } else if (elem == "..") {
      // ".." removes only a real element. In a relative path a leading run of ".." is kept ("../x"
      // stays). In a rooted path it is dropped, so "/.." cleans to "/".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back("..");
    } else {
      parts.push_back(elem);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  // Example: rooted parts {"a","b"} give "/" + "a" + "/b" = "/a/b".
  for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
  return out.empty() ? "." : out;
}

// The create spec always has type "file"; the new item's id is the reply's Value. Errors of post
// are returned unchanged.
base::Result<std::string> RestClient::CreateLibraryItem(const base::Context& ctx, const std::string& library_id,
                                                        const std::string& name) {
  rnb::CreateLibraryItem body;
  body.ClientToken = NewClientToken();
  body.CreateSpec = {.LibraryID = library_id, .Name = name, .Type = "file"};
  GenericIDResp reply;
  if (auto err = post(ctx, Address("/content/library/item"), body, reply)) return err;
  return std::move(reply.Value);
}

// The session id returned here is what GetUpdateURL, UploadFile and MarkUpdateSessionCompleted
// take.
base::Result<std::string> RestClient::CreateUpdateSession(const base::Context& ctx, const std::string& item_id) {
  DownloadSession body;
  body.ClientToken = NewClientToken();
  body.CreateSpec.LibraryItemID = item_id;
  GenericIDResp reply;
  if (auto err = post(ctx, Address("/content/library/item/update-session"), body, reply)) return err;
  return std::move(reply.Value);
}

base::Result<UpdateSession> RestClient::GetUpdateURL(const base::Context& ctx, const std::string& session_id,
                                                     const std::string& dir, const std::string& filename) {
  // The session id is spliced into the request path below, so it is checked before any file work
  // is done.
  if (auto err = utils::CheckPathID("update session", session_id)) return err;
  UpdateSessionFileAdd body;
  {
    // The inner braces close the file before the request goes out; the checksum needs one full
    // read of it.
    auto file = InputFile::Open(JoinPath(dir, filename));
    if (!file) return file.error();
    auto size = file->Size();
    if (!size) return size.error();
    Progress progress("checksum", *size);
    // MD5Hex reports each chunk's byte count, which moves the "checksum" progress towards the file
    // size.
    auto md5 = file->MD5Hex([&](std::size_t n) { progress.Add(static_cast<std::int64_t>(n)); });
    if (!md5) return md5.error();
    body.FileSpec.Name = filename;
    body.FileSpec.CheckSumInfo = {.Checksum = *md5, .Algorithm = "MD5"};
    body.FileSpec.Size = *size;
    body.FileSpec.SourceType = "PUSH";
  }
  UpdateSessionResp reply;
  if (auto err = post(ctx, Address("/content/library/item/updatesession/file/id:" + session_id + "?~action=add"), body,
                      reply)) {
    return err;
  }
  return std::move(reply.Value);
}

// The URI is only checked to parse; the request is sent to `uri` as given. The session id is
// checked before any byte is sent.
base::Error RestClient::UploadFile(const base::Context& ctx, const std::string& uri, const std::string& session_id,
                                   const std::string& dir, const std::string& filename) {
  auto file = InputFile::Open(JoinPath(dir, filename));
  if (!file) return file.error();
  if (auto parsed = utils::ParseURI(uri); !parsed) return parsed.error();
  // The session id travels in a header: the same rule keeps it one clean token.
  if (auto err = utils::CheckPathID("update session", session_id)) return err;
  auto size = file->Size();
  // A size that cannot be read does not stop the upload; the progress then runs against a total of
  // 0.
  Progress progress("upload", size ? *size : 0);

  utils::http::Request req;
  req.method = "POST";
  req.url = uri;
  req.headers.Set("korvane-api-session-id", session_id);
  req.headers.Set("Content-Type", "application/octet-stream");
  // Streamed from the start of the file with no declared length: sent chunked.
  req.body_reader = [&](char* buf, std::size_t n) -> base::Result<std::size_t> {
    // The reader captures the local file and progress by reference, so it is only valid during
    // Client->Do below. Read errors are passed back to the HTTP client as they are, and only
    // successful reads count as progress.
    auto got = file->Read(buf, n);
    if (got) progress.Add(static_cast<std::int64_t>(*got));
    return got;
  };
  req.body_length = -1;
  return Client->Do(ctx, std::move(req));
}

base::Error RestClient::MarkUpdateSessionCompleted(const base::Context& ctx, const std::string& session_id) {
  if (auto err = utils::CheckPathID("update session", session_id)) return err;
  std::string url = Address("/content/library/item/update-session/id:" + session_id + "?~action=complete");
  utils::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers.Set("Content-Type", "application/json");
  req.body = "{}";
  // Send returns the reply whatever its status, so the status is judged separately below.
  auto resp = Client->Send(ctx, req);
  if (!resp) return resp.error();
  ShowBody(*resp);
  // A manager that refuses the completion (a file that did not arrive whole, with
  // the wrong checksum, ...) has not stored it: that must not read as success.
  if (auto err = sdk::dravon::rest::Client::StatusError(req.method, url, *resp)) return err;
  // A successful reply with an empty body counts as completion.
  if (resp->body.empty()) return {};
  std::map<std::string, base::Dynamic> reply;
  // A non-empty body must be JSON: a parse error is returned, and the decoded map is not used
  // further.
  return json::Unmarshal(resp->body, reply);
}

}  // namespace rnb
