// The content library client: a REST session with the virtualization manager and
// the library, item, update-session and download-session calls.
//
// Every request address is "https://" + Auth->Hostname (as stored) + a path under
// /rest/com/korvane; identifiers go into addresses unescaped, once
// utils::CheckPathID has accepted them: an identifier that is empty, longer than
// 1 KiB or holds a blank, a control byte or "/" fails the call before any request
// is built. Every reply body that GetObject, post and the download-session posts
// read is written to standard output as "body: <body>\n".
//
//   auto auth = std::make_shared<rnb::Authentication>();
//   auth->Hostname = host, auth->Username = user, auth->Password = pass, auth->Insecure = insecure;
//   rnb::RestClient rc(base::Context::Background(), sdk::dravon::rest::Client::NewClient(*connection), auth);
//   if (auto err = rc.Login(rc.Ctx)) ...
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "common/authentication.h"
#include "rnb/types.h"
#include "sdk/dravon/client.h"

namespace rnb {

// The credentials record. This client reads Hostname (request addresses), Username
// and Password (the REST session) and Insecure (certificate checks on the manager
// connection); its other fields and operations are the record's own.
using Authentication = common::Authentication;

// Every operation that talks to the manager takes a context first; a done context
// ends the call with its error (base::IsContextError). Every request goes through
// the SDK REST client: Do for requests with the status rules, Send for the rest.
class RestClient {
 public:
  // A client over an open manager connection: `client` (the SDK REST client of
  // that connection) and `auth` must not be null.
  RestClient(base::Context ctx, std::shared_ptr<sdk::dravon::rest::Client> client,
             std::shared_ptr<Authentication> auth)
      : Ctx(std::move(ctx)), Client(std::move(client)), Auth(std::move(auth)) {}

  // The context the owner hands to the calls (the upload command's has no deadline).
  base::Context Ctx;
  // The SDK REST client.
  std::shared_ptr<sdk::dravon::rest::Client> Client;
  std::shared_ptr<Authentication> Auth;

  // Opens the REST session (POST .../cis/session, Basic authentication with the
  // stored user name and password) through the SDK's Do status rules.
  base::Error Login(const base::Context& ctx);
  // Closes the REST session (DELETE .../cis/session); any status but 200 fails.
  base::Error Logout(const base::Context& ctx);

  // GET and decode. The status is not examined: an error reply decodes like any
  // other. Transport and decoding errors (an empty body included) are returned.
  template <class T>
  base::Error GetObject(const base::Context& ctx, const std::string& url, T& reply) {
    auto body = GetBody(ctx, url);
    if (!body) return body.error();
    return json::Unmarshal(*body, reply);
  }
  // POST the record as JSON and decode a non-empty reply into `reply`; an empty
  // reply is success. The status is not examined.
  template <class Req, class T>
  base::Error post(const base::Context& ctx, const std::string& url, const Req& request, T& reply) {
    auto body = PostBody(ctx, url, json::Marshal(request));
    if (!body) return body.error();
    if (body->empty()) return {};
    return json::Unmarshal(*body, reply);
  }
  // DELETE through the SDK's Do: any status but 200 fails.
  base::Error Delete(const base::Context& ctx, const std::string& url);

  // ---- libraries and items ----
  base::Result<std::vector<std::string>> ListContentLibraryID(const base::Context& ctx);
  base::Result<ContentLibrary> GetContentLibraryByID(const base::Context& ctx, const std::string& id);
  // Every library, in identifier order; the first failing fetch ends it.
  base::Result<std::vector<ContentLibrary>> ListContentLibrary(const base::Context& ctx);
  // The first library (identifier order) whose name equals `name` byte for byte;
  // null when none.
  base::Result<std::shared_ptr<ContentLibrary>> FindContentLibraryByName(const base::Context& ctx,
                                                                        const std::string& name);
  base::Result<std::vector<std::string>> GetContentLibraryItemsByLibraryID(const base::Context& ctx,
                                                                          const std::string& library_id);
  base::Result<ContentLibraryItem> GetContentLibraryItem(const base::Context& ctx, const std::string& item_id);
  // Searches every library named `library_name` (all libraries are fetched first)
  // for an item named `item_name`; null when none. Errors: "failed to retrieve
  // content library: %+v", "... content library item id list: %+v", "... content
  // library item: %+v".
  base::Result<std::shared_ptr<ContentLibraryItem>> FindContentLibraryItem(const base::Context& ctx,
                                                                          const std::string& library_name,
                                                                          const std::string& item_name);
  base::Error RemoveItemFromContentLibrary(const base::Context& ctx, const ContentLibraryItem& item);

  // ---- upload ----
  // Creates an item of type "file"; returns its identifier ("" when the reply had none).
  base::Result<std::string> CreateLibraryItem(const base::Context& ctx, const std::string& library_id,
                                              const std::string& name);
  // Opens an update session on the item; returns its identifier.
  base::Result<std::string> CreateUpdateSession(const base::Context& ctx, const std::string& item_id);
  // Reads dir/filename once for its size and MD5 and announces it to the session
  // under `filename`; returns the session record with the upload endpoint. File
  // errors ("open PATH: no such file or directory", "open PATH: not a regular
  // file (a named pipe)") come back before any request.
  base::Result<UpdateSession> GetUpdateURL(const base::Context& ctx, const std::string& session_id,
                                           const std::string& dir, const std::string& filename);
  // Streams dir/filename, chunked, to the upload endpoint; any status but 200 fails.
  base::Error UploadFile(const base::Context& ctx, const std::string& uri, const std::string& session_id,
                         const std::string& dir, const std::string& filename);
  // POSTs {} to the completion address. Status 200 succeeds (a non-empty reply
  // must be a JSON object); 400 fails with "STATUS: BODY"; others with
  // "POST ADDRESS: STATUS" -- a refused completion is never reported as success.
  base::Error MarkUpdateSessionCompleted(const base::Context& ctx, const std::string& session_id);

  // ---- download ----
  base::Result<std::string> CreateDownloadSession(const base::Context& ctx, const std::string& item_id);
  base::Result<CreateSpec> GetDownloadSession(const base::Context& ctx, const std::string& session_id);
  base::Error DeleteDownloadSession(const base::Context& ctx, const std::string& session_id);
  base::Result<std::vector<ContentLibraryFile>> ListContentLibraryItemFiles(const base::Context& ctx,
                                                                           const std::string& session_id);
  base::Result<ContentLibraryFile> PrepareContentLibraryItemFile(const base::Context& ctx,
                                                                 const std::string& session_id,
                                                                 const std::string& file_name);
  base::Result<ContentLibraryFile> GetContentLibraryItemPreparedFile(const base::Context& ctx,
                                                                     const std::string& session_id,
                                                                     const std::string& file_name);
  // GETs an absolute download address into the file at `path`. A status other than
  // 200 fails with the status line ("404 Not Found") and leaves `path` untouched;
  // the bytes go to a temporary file beside `path` that replaces it on success.
  // `size`, when known, is the total the progress line (on a terminal) counts to.
  base::Error Download(const base::Context& ctx, const std::string& address, const std::string& path,
                       std::int64_t size = 0);

  // "https://" + Hostname + "/rest/com/korvane" + suffix.
  std::string Address(const std::string& suffix) const;

 private:
  // GET: print the body line and hand the body over (decoded straight from the
  // text, with no document tree beside it).
  base::Result<std::string> GetBody(const base::Context& ctx, const std::string& url);
  // POST: print the body line and hand the body over ("" for an empty reply).
  base::Result<std::string> PostBody(const base::Context& ctx, const std::string& url, std::string json_body);
  // PostBody for replies that must decode: an empty one is "unexpected end of JSON input".
  template <class T>
  base::Error PostDecoded(const base::Context& ctx, const std::string& url, std::string json_body, T& reply) {
    auto body = PostBody(ctx, url, std::move(json_body));
    if (!body) return body.error();
    return json::Unmarshal(*body, reply);
  }
  // POST {"download_session_id", "file_name"} to .../downloadsession/file?~action=ACTION.
  base::Result<ContentLibraryFile> PostFileAction(const base::Context& ctx, const std::string& action,
                                                  const std::string& session_id, const std::string& file_name);
};

// A fresh time-based (version 1) UUID in lower-case text form, never equal to the
// one generated just before it in this process. Safe from several threads.
std::string NewClientToken();

// A reply was read: logs a read error ("failed to read response body: %v") and
// writes "body: BODY\n" to standard output.
void ShowBody(const utils::http::Response& resp);
// Where ShowBody writes its lines instead of standard output, for a program whose
// standard output carries its own results (orvikctl); null drops them.
void SetBodyOutput(std::FILE* out);

// Go's filepath.Join of dir and name: empty parts dropped, then cleaned lexically.
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace rnb
