// Records of the manager's content library REST interface, with their JSON keys
// (snake case, in declaration order) and their Go-style type names for messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rnb/json.h"

namespace rnb {

struct ContentLibrary {
  static constexpr std::string_view kTypeName = "rnb.ContentLibrary";
  std::string ID, Description, Type, Name;
  template <class S, class F>
  static void Members(S& s, F&& f) {
    f("ID", "id", s.ID);
    f("Description", "description", s.Description);
    f("Type", "type", s.Type);
    f("Name", "name", s.Name);
  }
  RNB_VISIT_FIELDS
};

struct ContentLibraryItem {
  static constexpr std::string_view kTypeName = "rnb.ContentLibraryItem";
  std::string LibraryID, Description, MetadataVersion;
  bool Cached = false;
  std::string Type, SourceID, Version, ContentVersion;
  std::int64_t Size = 0;
  std::string ID, Name;
  template <class S, class F>
  static void Members(S& s, F&& f) {
    f("LibraryID", "library_id", s.LibraryID);
    f("Description", "description", s.Description);
    f("MetadataVersion", "metadata_version", s.MetadataVersion);
    f("Cached", "cached", s.Cached);
    f("Type", "type", s.Type);
    f("SourceID", "source_id", s.SourceID);
    f("Version", "version", s.Version);
    f("ContentVersion", "content_version", s.ContentVersion);
    f("Size", "size", s.Size);
    f("ID", "id", s.ID);
    f("Name", "name", s.Name);
  }
  RNB_VISIT_FIELDS
};

// ---- request bodies ---------------------------------------------------------

struct CreateItemSpec {
  static constexpr std::string_view kTypeName = "rnb.CreateItemSpec";
  std::string LibraryID, Name, Type;
  template <class S, class F>
  static void Members(S& s, F&& f) {
    f("LibraryID", "library_id", s.LibraryID);
    f("Name", "name", s.Name);
    f("Type", "type", s.Type);
  }
  RNB_VISIT_FIELDS
};

// Body of the item creation.
struct CreateLibraryItem {
  static constexpr std::string_view kTypeName = "rnb.CreateLibraryItem";
  std::string ClientToken;
  CreateItemSpec CreateSpec;
  template <class S, class F>
  static void Members(S& s, F&& f) {
    f("ClientToken", "client_token", s.ClientToken);
    f("CreateSpec", "create_spec", s.CreateSpec);
  }
  RNB_VISIT_FIELDS
};

struct ErrorMessage {
  static constexpr std::string_view kTypeName = "rnb.ErrorMessage";
  std::string DefaultMessage;
  std::vector<std::string> Args;
  std::string ID;
  template <class S, class F>
  static void Members(S& s, F&& f) {
    f("DefaultMessage", "default_message", s.DefaultMessage);
    f("Args", "args", s.Args);
    f("ID", "id", s.ID);
  }
  RNB_VISIT_FIELDS
};

// An update or download session as created and as read back.
struct CreateSpec {
  static constexpr std::string_view kTypeName = "rnb.CreateSpec";
  rnb::ErrorMessage ErrorMessage;
  std::string LibraryItemID, State, LibraryItemContentVersion, ID;
  std::int64_t ClientProgress = 0;
  template <class S, class F>
  static void Members(S& s, F&& f) {
    f("ErrorMessage", "error_message", s.ErrorMessage);
    f("LibraryItemID", "library_item_id", s.LibraryItemID);
    f("State", "state", s.State);
    f("LibraryItemContentVersion", "library_item_content_version", s.LibraryItemContentVersion);
    f("ID", "id", s.ID);
    f("ClientProgress", "client_progress", s.ClientProgress);
  }
  RNB_VISIT_FIELDS
};

// Body of the update and download session creations.
struct DownloadSession {
  static constexpr std::string_view kTypeName = "rnb.DownloadSession";
  std::string ClientToken;
  rnb::CreateSpec CreateSpec;
  template <class S, class F>
  static void Members(S& s, F&& f) {
    f("ClientToken", "client_token", s.ClientToken);
    f("CreateSpec", "create_spec", s.CreateSpec);
  }
  RNB_VISIT_FIELDS
};

struct CheckSumInfo {
  static constexpr std::string_view kTypeName = "rnb.CheckSumInfo";
  std::string Checksum, Algorithm;
  template <class S, class F>
  static void Members(S& s, F&& f) {
    f("Checksum", "checksum", s.Checksum);
    f("Algorithm", "algorithm", s.Algorithm);
  }
  RNB_VISIT_FIELDS
};

struct FileSpec {
  static constexpr std::string_view kTypeName = "rnb.FileSpec";
  std::string Name;
  rnb::CheckSumInfo CheckSumInfo;
  std::optional<std::int64_t> Size;  // null when absent
  std::string SourceType;
  template <class S, class F>
  static void Members(S& s, F&& f) {
    f("Name", "name", s.Name);
    f("CheckSumInfo", "checksum_info", s.CheckSumInfo);
    f("Size", "size", s.Size);
    f("SourceType", "source_type", s.SourceType);
  }
  RNB_VISIT_FIELDS
};

// Body of the file announcement.
struct UpdateSessionFileAdd {
  static constexpr std::string_view kTypeName = "rnb.UpdateSessionFileAdd";
  rnb::FileSpec FileSpec;
  template <class S, class F>
  static void Members(S& s, F&& f) {
    f("FileSpec", "file_spec", s.FileSpec);
  }
  RNB_VISIT_FIELDS
};

// Body of the download file preparation and state requests.
struct DownloadFileRequest {
  static constexpr std::string_view kTypeName = "rnb.DownloadFileRequest";
  std::string DownloadSessionID, FileName;
  template <class S, class F>
  static void Members(S& s, F&& f) {
    f("DownloadSessionID", "download_session_id", s.DownloadSessionID);
    f("FileName", "file_name", s.FileName);
  }
  RNB_VISIT_FIELDS
};

// ---- reply records ----------------------------------------------------------

struct UploadEndpoint {
  static constexpr std::string_view kTypeName = "rnb.UploadEndpoint";
  std::string URI;
  template <class S, class F>
  static void Members(S& s, F&& f) { f("URI", "uri", s.URI); }
  RNB_VISIT_FIELDS
};

struct UpdateSession {
  static constexpr std::string_view kTypeName = "rnb.UpdateSession";
  std::int64_t BytesTransferred = 0;
  rnb::UploadEndpoint UploadEndpoint;
  std::string Name, SourceType, Status;
  template <class S, class F>
  static void Members(S& s, F&& f) {
    f("BytesTransferred", "bytes_transferred", s.BytesTransferred);
    f("UploadEndpoint", "upload_endpoint", s.UploadEndpoint);
    f("Name", "name", s.Name);
    f("SourceType", "source_type", s.SourceType);
    f("Status", "status", s.Status);
  }
  RNB_VISIT_FIELDS
};

struct DownloadEndpoint {
  static constexpr std::string_view kTypeName = "rnb.DownloadEndpoint";
  std::string URI;
  template <class S, class F>
  static void Members(S& s, F&& f) { f("URI", "uri", s.URI); }
  RNB_VISIT_FIELDS
};

struct ContentLibraryFile {
  static constexpr std::string_view kTypeName = "rnb.ContentLibraryFile";
  std::string Status;
  std::int64_t BytesTransferred = 0;
  rnb::DownloadEndpoint DownloadEndpoint;
  std::int64_t Size = 0;
  std::string Name;
  template <class S, class F>
  static void Members(S& s, F&& f) {
    f("Status", "status", s.Status);
    f("BytesTransferred", "bytes_transferred", s.BytesTransferred);
    f("DownloadEndpoint", "download_endpoint", s.DownloadEndpoint);
    f("Size", "size", s.Size);
    f("Name", "name", s.Name);
  }
  RNB_VISIT_FIELDS
};

// Every reply carries its result in "value".
template <class V, const char* Name>
struct ValueResp {
  static constexpr std::string_view kTypeName = Name;
  V Value{};
  template <class S, class F>
  static void Members(S& s, F&& f) { f("Value", "value", s.Value); }
  RNB_VISIT_FIELDS
};

namespace names {
inline constexpr char kIDList[] = "rnb.ContentLibraryIDListResp";
inline constexpr char kLibrary[] = "rnb.ContentLibraryResp";
inline constexpr char kItemIDList[] = "rnb.ContentLibraryItemIDListResp";
inline constexpr char kItem[] = "rnb.ContentLibraryItemResp";
inline constexpr char kGenericID[] = "rnb.GenericIDResp";
inline constexpr char kUpdateSession[] = "rnb.UpdateSessionResp";
inline constexpr char kDownloadCreate[] = "rnb.DownloadSessionCreationResp";
inline constexpr char kDownloadGet[] = "rnb.DownloadSessionGetResp";
inline constexpr char kFile[] = "rnb.ContentLibraryFileResp";
inline constexpr char kFileList[] = "rnb.ContentLibraryFileListResp";
}  // namespace names

using ContentLibraryIDListResp = ValueResp<std::vector<std::string>, names::kIDList>;
using ContentLibraryResp = ValueResp<ContentLibrary, names::kLibrary>;
using ContentLibraryItemIDListResp = ValueResp<std::vector<std::string>, names::kItemIDList>;
using ContentLibraryItemResp = ValueResp<ContentLibraryItem, names::kItem>;
using GenericIDResp = ValueResp<std::string, names::kGenericID>;
using UpdateSessionResp = ValueResp<UpdateSession, names::kUpdateSession>;
using DownloadSessionCreationResp = ValueResp<std::string, names::kDownloadCreate>;
using DownloadSessionGetResp = ValueResp<CreateSpec, names::kDownloadGet>;
using ContentLibraryFileResp = ValueResp<ContentLibraryFile, names::kFile>;
using ContentLibraryFileListResp = ValueResp<std::vector<ContentLibraryFile>, names::kFileList>;

}  // namespace rnb
