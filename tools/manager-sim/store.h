// The simulated manager's state: users, SOAP and REST sessions, content libraries,
// their items and stored files, update and download sessions. Every public member
// is safe to call from several threads (one lock guards it all; file contents are
// streamed outside the lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "simkit/timestamp.h"

namespace managersim {

// A failure as the REST interface reports it: HTTP status, error kind
// ("not_found", "invalid_argument", ...) and the message text.
struct ApiError {
  int status = 500;
  std::string kind = "error";
  std::string message;
};
template <class T>
using Outcome = std::expected<T, ApiError>;

ApiError NotFound(std::string message);
ApiError InvalidArgument(std::string message);

struct StoredFile {
  std::string name;
  std::int64_t size = 0;
  std::string md5;   // lower-case hex
  std::string path;  // where the bytes live under the data directory
};

struct Item {
  std::string id, library_id, name, description, type, creation_time, last_modified_time;
  std::int64_t content_version = 1;
  std::vector<StoredFile> files;
  std::int64_t Size() const;
};

struct Library {
  std::string id, name, description, creation_time;
  std::vector<std::string> item_ids;  // creation order
};

// A file announced to an update session, and what arrived for it.
struct PendingFile {
  std::string name;
  std::optional<std::int64_t> size;  // as announced
  std::string checksum;              // as announced (lower-cased), empty when none
  bool uploaded = false;             // an upload ended (completely or not)
  std::int64_t received = 0;
  std::string md5;                   // of the bytes received
  std::string path;
  std::uint64_t generation = 0;      // guards against a stale upload finishing late
};

struct UpdateSession {
  std::string id, item_id, state = "ACTIVE", error_message;
  std::vector<PendingFile> files;  // announcement order
};

struct DownloadSession {
  std::string id, item_id, state = "ACTIVE";
  std::vector<std::string> prepared;  // file names
};

// Where an upload writes its bytes; handed back to FinishUpload.
struct UploadTicket {
  std::string session_id, name, path;
  std::uint64_t generation = 0;
};

class Store {
 public:
  // `data_dir` must exist; item and upload files are kept below it. A session not
  // used for `session_idle` ends, as a real manager's does.
  explicit Store(std::string data_dir, std::chrono::seconds session_idle = std::chrono::minutes(30));

  void AddUser(const std::string& name, const std::string& password);
  bool CheckUser(const std::string& name, const std::string& password) const;
  bool HasUsers() const;

  // Sessions: Open* returns the new secret key; User* the user of a live key (and
  // counts as a use of the session); Close* is false for a key not live.
  std::string OpenSoapSession(const std::string& user);
  std::optional<std::string> SoapUser(const std::string& key);
  bool CloseSoapSession(const std::string& key);
  std::string OpenRestSession(const std::string& user);
  std::optional<std::string> RestUser(const std::string& token);
  bool CloseRestSession(const std::string& token);

  // Libraries and items. An empty id asks for a generated one.
  std::string AddLibrary(const std::string& name, const std::string& description, std::string id = {});
  std::vector<std::string> LibraryIds() const;
  Outcome<Library> GetLibrary(const std::string& id) const;
  // First library with this exact name.
  std::optional<std::string> FindLibrary(const std::string& name) const;
  Outcome<std::string> CreateItem(const std::string& library_id, const std::string& name,
                                  const std::string& type, const std::string& description,
                                  const std::string& client_token, std::string id = {});
  // Stores `content` as a file of the item (for items preloaded from a configuration).
  Outcome<void> PutItemFile(const std::string& item_id, const std::string& name, const std::string& content);
  Outcome<Item> GetItem(const std::string& id) const;
  Outcome<void> DeleteItem(const std::string& id);

  // Update sessions.
  Outcome<std::string> CreateUpdateSession(const std::string& item_id, const std::string& client_token);
  Outcome<UpdateSession> GetUpdateSession(const std::string& id) const;
  std::vector<std::string> UpdateSessionIds() const;
  Outcome<void> AnnounceFile(const std::string& session_id, PendingFile file);
  // Ends the session without touching the item ("CANCELED"), or deletes it.
  Outcome<void> CancelUpdateSession(const std::string& id);
  Outcome<void> DeleteUpdateSession(const std::string& id);
  // Checks every announced file and moves them into the item, or marks the
  // session "ERROR" and discards what arrived.
  Outcome<void> CompleteUpdateSession(const std::string& id);

  // Uploads: CheckUploadSession checks that the update session exists and that
  // `header_session` (the session header the client sent) names it; BeginUpload
  // checks that and the file name.
  Outcome<void> CheckUploadSession(const std::string& session_id, const std::string& header_session) const;
  Outcome<UploadTicket> BeginUpload(const std::string& session_id, const std::string& name,
                                    const std::string& header_session);
  void FinishUpload(const UploadTicket& ticket, std::int64_t received, const std::string& md5);

  // Download sessions.
  Outcome<std::string> CreateDownloadSession(const std::string& item_id, const std::string& client_token);
  Outcome<DownloadSession> GetDownloadSession(const std::string& id) const;
  Outcome<void> DeleteDownloadSession(const std::string& id);
  Outcome<void> PrepareFile(const std::string& session_id, const std::string& name);
  // The stored file of the session's item, with whether it was prepared.
  Outcome<std::pair<StoredFile, bool>> SessionFile(const std::string& session_id, const std::string& name) const;

  // Everything, for test assertions.
  nlohmann::json Snapshot() const;

 private:
  std::string NewId();
  // A new session of an existing item (make stores it under the new id, with the
  // lock held), or the session that client_token already opened for this kind.
  Outcome<std::string> OpenItemSession(std::string_view kind, const std::string& item_id,
                                       const std::string& client_token,
                                       const std::function<void(const std::string& id)>& make);
  std::string ItemFilePath();
  void RemoveUploads(UpdateSession& s);

  const std::string data_dir_;
  mutable std::mutex mu_;
  std::uint64_t counter_ = 0;
  std::map<std::string, std::string> users_;
  struct Session {
    std::string user;
    std::chrono::steady_clock::time_point last_used;
  };
  using Sessions = std::map<std::string, Session>;  // by key
  // Drops the sessions idle too long; true when `key` names a live one, which it
  // marks as used now. The caller holds mu_.
  bool Live(Sessions& sessions, const std::string& key);
  std::string Open(Sessions& sessions, const std::string& user, std::string key);
  std::optional<std::string> UserOf(Sessions& sessions, const std::string& key);
  bool Close(Sessions& sessions, const std::string& key);

  const std::chrono::seconds session_idle_;
  Sessions soap_sessions_, rest_sessions_;
  std::vector<Library> libraries_;
  std::map<std::string, Item> items_;
  std::map<std::string, UpdateSession> update_sessions_;
  std::vector<std::string> update_order_;
  std::map<std::string, DownloadSession> download_sessions_;
  std::map<std::string, std::string> client_tokens_;  // kind + token -> created id
};

using tools::NowRfc3339;
// 36-character random (version 4) UUID.
std::string RandomUuid();
// A random 32-character hex secret for session keys.
std::string RandomSecret();

}  // namespace managersim
