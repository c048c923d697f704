/*
 * Provides the calls of a content-library download session: create it, read it, list its files,
 * ask for a file to be prepared or fetched, delete it, and Download a file's address to a local
 * path. Download streams the reply into a PartFile, a temporary file in the target's directory.
 * The temporary file is renamed over the target only after a 200 status and a body read without
 * error. On any other outcome, PartFile's destructor removes the temporary file, so the target
 * keeps its old contents.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "rnb/file.h"
#include "rnb/progress.h"
#include "rnb/rnb.h"
#include "utils/path_id.h"

namespace rnb {

namespace {

// The bytes of a download, kept in a temporary file beside the target until the
// manager's answer is known to be the file itself.
class PartFile {
 public:
  explicit PartFile(std::string path) : path_(std::move(path)) {}
  // Closes the descriptor if it is still open and removes the temporary file unless Commit has
  // renamed it, so an abandoned download leaves nothing behind.
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
  }

  // The file is created on the first chunk; the loop repeats short writes and writes interrupted
  // by a signal until the whole chunk is on disk.
  base::Error Write(std::string_view chunk) {
    if (auto err = Create()) return err;
    while (!chunk.empty()) {
      ssize_t n = ::write(fd_, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return PathError("write", path_, errno);
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Moves the bytes into place (replacing an existing file).
  base::Error Commit() {
    // Creating here means a download whose body is empty still produces an empty file at path.
    if (auto err = Create()) return err;
    // fd_ is cleared before close, so the destructor never closes the descriptor a second time,
    // even when close fails.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return PathError("close", path_, errno);
    // The temporary file sits in the same directory as path, so rename replaces the target in one
    // step; if rename fails, tmp_ is kept and the destructor deletes the file.
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) return PathError("rename", path_, errno);
    tmp_.clear();
    return {};
  }

 private:
  base::Error Create() {
    if (fd_ >= 0) return {};
    // A name with a NUL byte is refused with EINVAL, in the same way InputFile::Open refuses it.
    if (path_.find('\0') != std::string::npos) return PathError("open", path_, EINVAL);
    auto slash = path_.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // For path "out/a.iso" the template is "out/.a.iso.part-XXXXXX"; mkostemp replaces the six X's
    // with a unique suffix and creates the file exclusively.
    std::string tmpl = dir + "." + base + ".part-XXXXXX";
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) return PathError("open", path_, errno);
    tmp_ = tmpl;
    // The same permissions a newly created file gets.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return {};
  }

  std::string path_;
  std::string tmp_;
  // fd_ is -1 until Create succeeds and again once Commit has run; tmp_ is non-empty exactly while
  // a temporary file exists that this object must delete.
  int fd_ = -1;
};

}  // namespace

base::Result<std::string> RestClient::CreateDownloadSession(const base::Context& ctx, const std::string& item_id) {
  DownloadSession body;
  // Each creation carries a fresh token from NewClientToken; the reply's Value is returned as the
  // new session's ID.
  body.ClientToken = NewClientToken();
  body.CreateSpec.LibraryItemID = item_id;
  DownloadSessionCreationResp reply;
  if (auto err = PostDecoded(ctx, Address("/content/library/item/download-session"), json::Marshal(body), reply)) {
    return err;
  }
  return std::move(reply.Value);
}

base::Result<CreateSpec> RestClient::GetDownloadSession(const base::Context& ctx, const std::string& session_id) {
  if (auto err = utils::CheckPathID("download session", session_id)) return err;
  DownloadSessionGetResp reply;
  if (auto err = GetObject(ctx, Address("/content/library/item/download-session/id:" + session_id), reply)) {
    return err;
  }
  return std::move(reply.Value);
}

base::Error RestClient::DeleteDownloadSession(const base::Context& ctx, const std::string& session_id) {
  if (auto err = utils::CheckPathID("download session", session_id)) return err;
  return Delete(ctx, Address("/content/library/item/download-session/id:" + session_id));
}

base::Result<std::vector<ContentLibraryFile>> RestClient::ListContentLibraryItemFiles(const base::Context& ctx,
                                                                                     const std::string& session_id) {
  if (auto err = utils::CheckPathID("download session", session_id)) return err;
  ContentLibraryFileListResp reply;
  // The segment here is "downloadsession", with no hyphen, unlike the session calls above; the
  // session ID goes in as a query value after being checked.
  if (auto err = GetObject(ctx, Address("/content/library/item/downloadsession/file?download_session_id=" + session_id),
                           reply)) {
    return err;
  }
  return std::move(reply.Value);
}

// The two file requests of a download session differ only in their action.
base::Result<ContentLibraryFile> RestClient::PostFileAction(const base::Context& ctx, const std::string& action,
                                                            const std::string& session_id,
                                                            const std::string& file_name) {
  // The session ID and file name travel in the JSON body, not in the address, so they are not
  // passed through CheckPathID.
  DownloadFileRequest body{.DownloadSessionID = session_id, .FileName = file_name};
  ContentLibraryFileResp reply;
  if (auto err = PostDecoded(ctx, Address("/content/library/item/downloadsession/file?~action=" + action),
                             json::Marshal(body), reply)) {
    return err;
  }
  return std::move(reply.Value);
}

base::Result<ContentLibraryFile> RestClient::PrepareContentLibraryItemFile(const base::Context& ctx,
                                                                           const std::string& session_id,
                                                                           const std::string& file_name) {
  // The returned record is the file's state as reported by this call.
  return PostFileAction(ctx, "prepare", session_id, file_name);
}

base::Result<ContentLibraryFile> RestClient::GetContentLibraryItemPreparedFile(const base::Context& ctx,
                                                                               const std::string& session_id,
                                                                               const std::string& file_name) {
  return PostFileAction(ctx, "get", session_id, file_name);
}

base::Error RestClient::Download(const base::Context& ctx, const std::string& address, const std::string& path,
                                 std::int64_t size) {
  // The address is parsed only to refuse a malformed one before any local file is touched.
  auto parsed = utils::ParseRequestURI(address);
  if (!parsed) return parsed.error();
  // The status is known only once the transfer ends, so the bytes wait in a
  // temporary file: a refused download leaves `path` as it was.
  PartFile part(path);
  // size is the expected total for the progress display only; the number of bytes received is not
  // compared with it.
  Progress progress("download", size);
  utils::http::Request req;
  req.method = "GET";
  req.url = address;
  // Only a 200 reply's body is marked as wanted; with any other status the check below returns
  // before Commit, and the destructor removes whatever was written.
  req.body_wanted = [](int status) { return status == 200; };
  auto resp = Client->Send(ctx, req, [&](std::string_view chunk) {
    progress.Add(static_cast<std::int64_t>(chunk.size()));
    // Each chunk is counted toward progress before it is written; the write's error is handed back
    // to Send.
    return part.Write(chunk);
  });
  if (!resp) return resp.error();
  // A reply other than 200 becomes an error that carries the status line as its text, along with
  // the status code.
  if (resp->status != 200) return base::Error(resp->status_line, "", resp->status);
  // A body read error returns here, before Commit, so a partial file never replaces path.
  if (resp->body_error) return resp->body_error;
  return part.Commit();
}

}  // namespace rnb
