/*
 * Keeps the simulator's state in memory under the single mutex `mu_`, with file contents on disk
 * below data_dir in "items" and "uploads". It holds users, SOAP and REST sessions that expire
 * after an idle period, libraries and their items, update sessions and download sessions. An
 * update runs as CreateUpdateSession, AnnounceFile for each file, BeginUpload and FinishUpload for
 * each transfer, then CompleteUpdateSession, CancelUpdateSession or DeleteUpdateSession. The
 * shared counter names stored files and tags upload generations so that superseded uploads are
 * discarded. Client tokens make the create calls repeatable. Getters return copies, and Snapshot
 * renders all of the state as JSON.
 */
#include "manager-sim/store.h"
#include "simkit/random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/format.h"

namespace managersim {
namespace fs = std::filesystem;

ApiError NotFound(std::string message) { return {404, "not_found", std::move(message)}; }
ApiError InvalidArgument(std::string message) { return {400, "invalid_argument", std::move(message)}; }

namespace {

// Writes two lowercase hex digits per byte, high nibble first. For 0xA7, 0xA7 >> 4 is 10, which
// gives 'a', and 0xA7 & 15 is 7, which gives '7', so the result is "a7".
std::string Hex(const unsigned char* p, std::size_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

// MD5 yields 16 bytes, so the result is 32 hex characters. The same form is compared against
// announced checksums in CompleteUpdateSession.
std::string Md5Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  return Hex(md, len);
}

// Ignores an empty path, which marks an entry with no file on disk, and swallows removal errors,
// so cleanup never fails a request.
void RemoveQuietly(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  fs::remove(path, ec);
}

// The message includes the session's current state, for example DONE, CANCELED or ERROR.
ApiError NotActive(const UpdateSession& s) {
  return InvalidArgument(base::Sprintf("the update session %s is in state %s", s.id, s.state));
}

}  // namespace

std::string RandomUuid() { return tools::RandomUUID(); }

std::string RandomSecret() { return tools::RandomHex(16); }

// Sums the sizes of the stored files; an item without files has size 0.
std::int64_t Item::Size() const {
  std::int64_t total = 0;
  for (const auto& f : files) total += f.size;
  return total;
}

// Directory creation errors are ignored here and surface later, when writing or renaming a file
// fails.
Store::Store(std::string data_dir, std::chrono::seconds session_idle)
    : data_dir_(std::move(data_dir)), session_idle_(session_idle) {
  std::error_code ec;
  fs::create_directories(fs::path(data_dir_) / "items", ec);
  fs::create_directories(fs::path(data_dir_) / "uploads", ec);
}

std::string Store::NewId() { return RandomUuid(); }

// Stored files are named by a counter, never by an identifier or name a client or
// a configuration chose.
std::string Store::ItemFilePath() { return (fs::path(data_dir_) / "items" / std::to_string(++counter_)).string(); }

void Store::AddUser(const std::string& name, const std::string& password) {
  std::lock_guard lock(mu_);
  users_[name] = password;
}

// The length check runs first because CRYPTO_memcmp compares a fixed number of bytes. The byte
// comparison itself then takes the same time wherever the first difference lies.
bool Store::CheckUser(const std::string& name, const std::string& password) const {
  std::lock_guard lock(mu_);
  auto it = users_.find(name);
  if (it == users_.end()) return false;
  return it->second.size() == password.size() &&
         CRYPTO_memcmp(it->second.data(), password.data(), password.size()) == 0;
}

bool Store::HasUsers() const {
  std::lock_guard lock(mu_);
  return !users_.empty();
}

// Callers must already hold `mu_`. Every lookup first erases all sessions idle longer than
// session_idle_ and then refreshes the found one, so an active session stays alive as long as it
// keeps being used.
bool Store::Live(Sessions& sessions, const std::string& key) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(sessions, [&](const auto& entry) { return now - entry.second.last_used > session_idle_; });
  auto it = sessions.find(key);
  if (it == sessions.end()) return false;
  it->second.last_used = now;
  return true;
}

// An existing entry with the same key is overwritten.
std::string Store::Open(Sessions& sessions, const std::string& user, std::string key) {
  std::lock_guard lock(mu_);
  sessions[key] = {user, std::chrono::steady_clock::now()};
  return key;
}

std::optional<std::string> Store::UserOf(Sessions& sessions, const std::string& key) {
  std::lock_guard lock(mu_);
  if (!Live(sessions, key)) return std::nullopt;
  return sessions.at(key).user;
}

// An expired session counts as absent, so closing it returns false just like an unknown key.
bool Store::Close(Sessions& sessions, const std::string& key) {
  std::lock_guard lock(mu_);
  return Live(sessions, key) && sessions.erase(key) > 0;
}

std::string Store::OpenSoapSession(const std::string& user) { return Open(soap_sessions_, user, RandomUuid()); }
std::optional<std::string> Store::SoapUser(const std::string& key) { return UserOf(soap_sessions_, key); }
bool Store::CloseSoapSession(const std::string& key) { return Close(soap_sessions_, key); }

std::string Store::OpenRestSession(const std::string& user) { return Open(rest_sessions_, user, RandomSecret()); }
std::optional<std::string> Store::RestUser(const std::string& token) { return UserOf(rest_sessions_, token); }
bool Store::CloseRestSession(const std::string& token) { return Close(rest_sessions_, token); }

std::string Store::AddLibrary(const std::string& name, const std::string& description, std::string id) {
  std::lock_guard lock(mu_);
  // An empty id means the store generates one. A given id is stored as is, with no check against
  // existing libraries.
  if (id.empty()) id = NewId();
  libraries_.push_back({.id = id, .name = name, .description = description, .creation_time = NowRfc3339()});
  return id;
}

std::vector<std::string> Store::LibraryIds() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  for (const auto& l : libraries_) ids.push_back(l.id);
  return ids;
}

Outcome<Library> Store::GetLibrary(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const auto& l : libraries_) {
    if (l.id == id) return l;
  }
  return std::unexpected(NotFound(base::Sprintf("the library id:%s does not exist", id)));
}

std::optional<std::string> Store::FindLibrary(const std::string& name) const {
  std::lock_guard lock(mu_);
  for (const auto& l : libraries_) {
    if (l.name == name) return l.id;
  }
  return std::nullopt;
}

Outcome<std::string> Store::CreateItem(const std::string& library_id, const std::string& name,
                                       const std::string& type, const std::string& description,
                                       const std::string& client_token, std::string id) {
  std::lock_guard lock(mu_);
  // The "item/" prefix keeps item tokens apart from update and download session tokens in the one
  // client_tokens_ map.
  const std::string token_key = "item/" + client_token;
  if (!client_token.empty()) {
    // A repeated token returns the first call's id before any other check, even when the library,
    // name or other arguments differ.
    if (auto it = client_tokens_.find(token_key); it != client_tokens_.end()) return it->second;
  }
  auto lib = std::find_if(libraries_.begin(), libraries_.end(), [&](const Library& l) { return l.id == library_id; });
  if (lib == libraries_.end()) {
    return std::unexpected(NotFound(base::Sprintf("the library id:%s does not exist", library_id)));
  }
  if (name.empty()) return std::unexpected(InvalidArgument("the item name must not be empty"));
  // Names must be unique within one library only. items_.at relies on every id in item_ids
  // existing in items_, which DeleteItem preserves by removing the id from every library.
  for (const auto& item_id : lib->item_ids) {
    if (items_.at(item_id).name == name) {
      return std::unexpected(ApiError{400, "already_exists",
                                      base::Sprintf("an item named %q already exists in the library id:%s",
                                                    name, library_id)});
    }
  }
  if (id.empty()) id = NewId();
  std::string now = NowRfc3339();
  items_[id] = Item{.id = id, .library_id = library_id, .name = name, .description = description,
                    .type = type, .creation_time = now, .last_modified_time = now};
  lib->item_ids.push_back(id);
  if (!client_token.empty()) client_tokens_[token_key] = id;
  return id;
}

Outcome<void> Store::PutItemFile(const std::string& item_id, const std::string& name, const std::string& content) {
  std::lock_guard lock(mu_);
  auto it = items_.find(item_id);
  if (it == items_.end()) return std::unexpected(NotFound(base::Sprintf("the item id:%s does not exist", item_id)));
  // The file is written while `mu_` is held, so large contents block other store calls for the
  // duration of the write.
  std::string path = ItemFilePath();
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.good()) return std::unexpected(ApiError{500, "error", "cannot write " + path});
  // Appends a new entry; entries already listed for the item are not checked or changed.
  it->second.files.push_back({.name = name, .size = static_cast<std::int64_t>(content.size()),
                              .md5 = Md5Hex(content), .path = path});
  return {};
}

Outcome<Item> Store::GetItem(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(id);
  if (it == items_.end()) return std::unexpected(NotFound(base::Sprintf("the item id:%s does not exist", id)));
  return it->second;
}

Outcome<void> Store::DeleteItem(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = items_.find(id);
  if (it == items_.end()) return std::unexpected(NotFound(base::Sprintf("the item id:%s does not exist", id)));
  // Sessions that refer to the item are left in place; CompleteUpdateSession and SessionFile check
  // whether the item still exists.
  for (const auto& f : it->second.files) RemoveQuietly(f.path);
  for (auto& l : libraries_) std::erase(l.item_ids, id);
  items_.erase(it);
  return {};
}

Outcome<std::string> Store::OpenItemSession(std::string_view kind, const std::string& item_id,
                                            const std::string& client_token,
                                            const std::function<void(const std::string& id)>& make) {
  std::lock_guard lock(mu_);
  // The "update/" or "download/" prefix keeps the two kinds of session apart for the same client
  // token.
  const std::string token_key = std::string(kind) + "/" + client_token;
  if (!client_token.empty()) {
    if (auto it = client_tokens_.find(token_key); it != client_tokens_.end()) return it->second;
  }
  if (!items_.count(item_id)) {
    return std::unexpected(NotFound(base::Sprintf("the item id:%s does not exist", item_id)));
  }
  std::string id = NewId();
  // `make` runs while `mu_` is held, so it must not call any Store method that locks `mu_` again.
  make(id);
  if (!client_token.empty()) client_tokens_[token_key] = id;
  return id;
}

Outcome<std::string> Store::CreateUpdateSession(const std::string& item_id, const std::string& client_token) {
  return OpenItemSession("update", item_id, client_token, [&](const std::string& id) {
    update_sessions_[id] = UpdateSession{.id = id, .item_id = item_id};
    // update_order_ keeps creation order for UpdateSessionIds and Snapshot, since the map iterates
    // by id.
    update_order_.push_back(id);
  });
}

Outcome<UpdateSession> Store::GetUpdateSession(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = update_sessions_.find(id);
  if (it == update_sessions_.end()) {
    return std::unexpected(NotFound(base::Sprintf("the update session %s does not exist", id)));
  }
  return it->second;
}

std::vector<std::string> Store::UpdateSessionIds() const {
  std::lock_guard lock(mu_);
  return update_order_;
}

Outcome<void> Store::AnnounceFile(const std::string& session_id, PendingFile file) {
  std::lock_guard lock(mu_);
  auto it = update_sessions_.find(session_id);
  if (it == update_sessions_.end()) {
    return std::unexpected(NotFound(base::Sprintf("the update session %s does not exist", session_id)));
  }
  UpdateSession& s = it->second;
  if (s.state != "ACTIVE") return std::unexpected(NotActive(s));
  // A fresh generation makes any upload begun before this announcement stale, so its FinishUpload
  // discards its file.
  file.generation = ++counter_;
  for (auto& f : s.files) {
    if (f.name == file.name) {  // announcing again starts that file over
      RemoveQuietly(f.path);
      // The replacement resets every field, including uploaded, received and md5, so the file must
      // be uploaded again.
      f = std::move(file);
      return {};
    }
  }
  s.files.push_back(std::move(file));
  return {};
}

void Store::RemoveUploads(UpdateSession& s) {
  for (auto& f : s.files) {
    RemoveQuietly(f.path);
    // Clearing the path keeps later cleanup from removing the file a second time.
    f.path.clear();
  }
}

Outcome<void> Store::CancelUpdateSession(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = update_sessions_.find(id);
  if (it == update_sessions_.end()) {
    return std::unexpected(NotFound(base::Sprintf("the update session %s does not exist", id)));
  }
  if (it->second.state != "ACTIVE") return std::unexpected(NotActive(it->second));
  RemoveUploads(it->second);
  // Only an ACTIVE session can be canceled. The canceled session stays listed with state CANCELED
  // until it is deleted.
  it->second.state = "CANCELED";
  return {};
}

Outcome<void> Store::DeleteUpdateSession(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = update_sessions_.find(id);
  if (it == update_sessions_.end()) {
    return std::unexpected(NotFound(base::Sprintf("the update session %s does not exist", id)));
  }
  // Deletion works in any state and also drops the id from update_order_.
  RemoveUploads(it->second);
  update_sessions_.erase(it);
  std::erase(update_order_, id);
  return {};
}

Outcome<void> Store::CompleteUpdateSession(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = update_sessions_.find(id);
  if (it == update_sessions_.end()) {
    return std::unexpected(NotFound(base::Sprintf("the update session %s does not exist", id)));
  }
  UpdateSession& s = it->second;
  if (s.state != "ACTIVE") return std::unexpected(NotActive(s));
  auto item = items_.find(s.item_id);
  std::string problem;
  if (item == items_.end()) problem = base::Sprintf("the item id:%s no longer exists", s.item_id);
  // Files are checked in announcement order and the first problem stops the scan. Size and
  // checksum are compared only when they were announced; for example, an announced size of 100
  // with 90 bytes received fails with "has 90 bytes, 100 were announced".
  for (const auto& f : s.files) {
    if (!problem.empty()) break;
    if (!f.uploaded) {
      problem = base::Sprintf("the file %q was announced but not uploaded", f.name);
    } else if (f.size && *f.size != f.received) {
      problem = base::Sprintf("the file %q has %d bytes, %d were announced", f.name, f.received, *f.size);
    } else if (!f.checksum.empty() && f.checksum != f.md5) {
      problem = base::Sprintf("the file %q has the MD5 checksum %s, %s was announced", f.name, f.md5, f.checksum);
    }
  }
  if (!problem.empty()) {
    // Any problem discards every upload of the session and leaves it in state ERROR, answered with
    // status 400.
    RemoveUploads(s);
    s.state = "ERROR";
    s.error_message = problem;
    return std::unexpected(InvalidArgument(problem));
  }
  // The session's files replace the item's files of the same name; others stay.
  for (auto& f : s.files) {
    // Reaching this point means no problem was found, so the item was found above and `item` is
    // valid.
    std::string path = ItemFilePath();
    std::error_code ec;
    // The upload file is moved rather than copied into the items directory under a new counter
    // name.
    fs::rename(f.path, path, ec);
    if (ec) {
      RemoveUploads(s);
      s.state = "ERROR";
      s.error_message = base::Sprintf("the file %q could not be stored: %s", f.name, ec.message());
      return std::unexpected(ApiError{500, "error", s.error_message});
    }
    f.path.clear();
    auto& files = item->second.files;
    auto old = std::find_if(files.begin(), files.end(), [&](const StoredFile& sf) { return sf.name == f.name; });
    StoredFile stored{.name = f.name, .size = f.received, .md5 = f.md5, .path = path};
    if (old != files.end()) {
      // The item's old file of the same name is removed from disk before its entry is overwritten.
      RemoveQuietly(old->path);
      *old = stored;
    } else {
      files.push_back(stored);
    }
  }
  // content_version rises by one per completed session, however many files it replaced.
  item->second.content_version++;
  item->second.last_modified_time = NowRfc3339();
  s.state = "DONE";
  return {};
}

Outcome<void> Store::CheckUploadSession(const std::string& session_id, const std::string& header_session) const {
  std::lock_guard lock(mu_);
  if (!update_sessions_.count(session_id)) {
    return std::unexpected(NotFound(base::Sprintf("the update session %s does not exist", session_id)));
  }
  // The existence check comes first, so an unknown session gives 404 even when the header is
  // wrong. Otherwise the header must name exactly this session, or the result is 401.
  if (header_session != session_id) {
    return std::unexpected(ApiError{401, "unauthenticated", "the upload does not name its update session"});
  }
  return {};
}

Outcome<UploadTicket> Store::BeginUpload(const std::string& session_id, const std::string& name,
                                         const std::string& header_session) {
  if (auto allowed = CheckUploadSession(session_id, header_session); !allowed) {
    return std::unexpected(allowed.error());
  }
  // The lock is taken again after CheckUploadSession released it, so the session may have been
  // deleted in between; it is looked up once more.
  std::lock_guard lock(mu_);
  auto it = update_sessions_.find(session_id);
  if (it == update_sessions_.end()) {
    return std::unexpected(NotFound(base::Sprintf("the update session %s does not exist", session_id)));
  }
  UpdateSession& s = it->second;
  if (s.state != "ACTIVE") return std::unexpected(NotActive(s));
  for (auto& f : s.files) {
    if (f.name != name) continue;
    fs::path dir = fs::path(data_dir_) / "uploads" / session_id;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // A new upload of the same file supersedes the previous one.
    f.generation = ++counter_;
    return UploadTicket{.session_id = session_id, .name = name,
                        .path = (dir / (std::to_string(f.generation) + ".part")).string(),
                        .generation = f.generation};
  }
  return std::unexpected(NotFound(base::Sprintf("no file %q was announced to the update session %s", name, session_id)));
}

void Store::FinishUpload(const UploadTicket& ticket, std::int64_t received, const std::string& md5) {
  std::lock_guard lock(mu_);
  auto it = update_sessions_.find(ticket.session_id);
  bool current = false;
  // A ticket counts only when the session is still ACTIVE and the file still carries the ticket's
  // generation. An announcement or a newer BeginUpload since this ticket was issued makes it
  // stale.
  if (it != update_sessions_.end() && it->second.state == "ACTIVE") {
    for (auto& f : it->second.files) {
      if (f.name != ticket.name || f.generation != ticket.generation) continue;
      // Replaces the file's previous upload, removing that upload's file from disk.
      RemoveQuietly(f.path);
      f.uploaded = true;
      f.received = received;
      f.md5 = md5;
      f.path = ticket.path;
      current = true;
    }
  }
  // A stale ticket's data is deleted, so only the newest upload of each file is kept.
  if (!current) RemoveQuietly(ticket.path);
}

Outcome<std::string> Store::CreateDownloadSession(const std::string& item_id, const std::string& client_token) {
  return OpenItemSession("download", item_id, client_token, [&](const std::string& id) {
    download_sessions_[id] = DownloadSession{.id = id, .item_id = item_id};
  });
}

Outcome<DownloadSession> Store::GetDownloadSession(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = download_sessions_.find(id);
  if (it == download_sessions_.end()) {
    return std::unexpected(NotFound(base::Sprintf("the download session %s does not exist", id)));
  }
  return it->second;
}

Outcome<void> Store::DeleteDownloadSession(const std::string& id) {
  std::lock_guard lock(mu_);
  if (download_sessions_.erase(id) == 0) {
    return std::unexpected(NotFound(base::Sprintf("the download session %s does not exist", id)));
  }
  return {};
}

Outcome<void> Store::PrepareFile(const std::string& session_id, const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = download_sessions_.find(session_id);
  if (it == download_sessions_.end()) {
    return std::unexpected(NotFound(base::Sprintf("the download session %s does not exist", session_id)));
  }
  // The file must exist on the item now; a missing item gives the same not-found error as a
  // missing file.
  auto item = items_.find(it->second.item_id);
  if (item == items_.end() ||
      std::none_of(item->second.files.begin(), item->second.files.end(),
                   [&](const StoredFile& f) { return f.name == name; })) {
    return std::unexpected(NotFound(base::Sprintf("the item has no file %q", name)));
  }
  auto& prepared = it->second.prepared;
  // Preparing the same file again is ignored.
  if (std::find(prepared.begin(), prepared.end(), name) == prepared.end()) prepared.push_back(name);
  return {};
}

Outcome<std::pair<StoredFile, bool>> Store::SessionFile(const std::string& session_id,
                                                       const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = download_sessions_.find(session_id);
  if (it == download_sessions_.end()) {
    return std::unexpected(NotFound(base::Sprintf("the download session %s does not exist", session_id)));
  }
  auto item = items_.find(it->second.item_id);
  if (item != items_.end()) {
    for (const auto& f : item->second.files) {
      if (f.name != name) continue;
      const auto& p = it->second.prepared;
      // Returns a copy of the stored file together with whether it was prepared in this session.
      return std::make_pair(f, std::find(p.begin(), p.end(), name) != p.end());
    }
  }
  return std::unexpected(NotFound(base::Sprintf("the item has no file %q", name)));
}

nlohmann::json Store::Snapshot() const {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  // Counts sessions that have not expired without erasing any, because Snapshot is const.
  auto live = [&](const std::map<std::string, Session>& sessions) {
    return std::count_if(sessions.begin(), sessions.end(),
                         [&](const auto& e) { return now - e.second.last_used <= session_idle_; });
  };
  using nlohmann::json;
  json libs = json::array();
  for (const auto& l : libraries_) {
    json items = json::array();
    for (const auto& id : l.item_ids) {
      const Item& it = items_.at(id);
      json files = json::array();
      for (const auto& f : it.files) files.push_back({{"name", f.name}, {"size", f.size}, {"md5", f.md5}});
      items.push_back({{"id", it.id}, {"name", it.name}, {"type", it.type}, {"size", it.Size()},
                       {"content_version", it.content_version}, {"files", files}});
    }
    libs.push_back({{"id", l.id}, {"name", l.name}, {"description", l.description}, {"items", items}});
  }
  json updates = json::array();
  for (const auto& id : update_order_) {
    const UpdateSession& s = update_sessions_.at(id);
    json files = json::array();
    for (const auto& f : s.files) {
      // The size is null when none was announced, which tells an unknown size apart from 0.
      files.push_back({{"name", f.name}, {"size", f.size ? json(*f.size) : json(nullptr)},
                       {"checksum", f.checksum}, {"uploaded", f.uploaded},
                       {"bytes_received", f.received}, {"md5", f.md5}});
    }
    updates.push_back({{"id", s.id}, {"item_id", s.item_id}, {"state", s.state},
                       {"error_message", s.error_message}, {"files", files}});
  }
  json downloads = json::array();
  // Download sessions are listed in id order, while update sessions follow creation order.
  for (const auto& [id, d] : download_sessions_) {
    downloads.push_back({{"id", id}, {"item_id", d.item_id}, {"prepared", d.prepared}});
  }
  return {{"libraries", libs}, {"update_sessions", updates}, {"download_sessions", downloads},
          {"rest_sessions", live(rest_sessions_)}, {"soap_sessions", live(soap_sessions_)}};
}

}  // namespace managersim
