// Records of the manager's content library REST interface, described once
// (base/record.h): their JSON keys (snake case, in declaration order) and their
// Go-style type names for messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "rnb/json.h"

namespace rnb {

// Filled from the "value" of a library reply. FindContentLibraryByName compares Name byte for
// byte, while the decoder's case-insensitive fallback applies only to keys: a member "NAME" still
// fills Name when no exact "name" member exists.
struct ContentLibrary {
  static constexpr std::string_view kTypeName = "rnb.ContentLibrary";
  std::string ID, Description, Type, Name;
  // Each entry pairs the Go-style field name used in messages with its JSON key. When this record
  // is marshalled, the keys are written in this order, so reordering the entries changes the
  // emitted text.
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("ID", &ContentLibrary::ID, {.json = "id"}),
        base::Field("Description", &ContentLibrary::Description, {.json = "description"}),
        base::Field("Type", &ContentLibrary::Type, {.json = "type"}),
        base::Field("Name", &ContentLibrary::Name, {.json = "name"})};
  }
};

// Size is an int64, so a reply whose "size" is a string fails with a message naming
// ContentLibraryItem.value.size, while the other members are still filled. Cached and Size stay
// false and 0 when their members are absent.
struct ContentLibraryItem {
  static constexpr std::string_view kTypeName = "rnb.ContentLibraryItem";
  std::string LibraryID, Description, MetadataVersion;
  bool Cached = false;
  std::string Type, SourceID, Version, ContentVersion;
  std::int64_t Size = 0;
  std::string ID, Name;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("LibraryID", &ContentLibraryItem::LibraryID, {.json = "library_id"}),
        base::Field("Description", &ContentLibraryItem::Description, {.json = "description"}),
        base::Field("MetadataVersion", &ContentLibraryItem::MetadataVersion, {.json = "metadata_version"}),
        base::Field("Cached", &ContentLibraryItem::Cached, {.json = "cached"}),
        base::Field("Type", &ContentLibraryItem::Type, {.json = "type"}),
        base::Field("SourceID", &ContentLibraryItem::SourceID, {.json = "source_id"}),
        base::Field("Version", &ContentLibraryItem::Version, {.json = "version"}),
        base::Field("ContentVersion", &ContentLibraryItem::ContentVersion, {.json = "content_version"}),
        base::Field("Size", &ContentLibraryItem::Size, {.json = "size"}),
        base::Field("ID", &ContentLibraryItem::ID, {.json = "id"}),
        base::Field("Name", &ContentLibraryItem::Name, {.json = "name"})};
  }
};

// ---- request bodies ---------------------------------------------------------

struct CreateItemSpec {
  // CreateLibraryItem sends Type "file" here; the keys go out as library_id, name, type.
  static constexpr std::string_view kTypeName = "rnb.CreateItemSpec";
  std::string LibraryID, Name, Type;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("LibraryID", &CreateItemSpec::LibraryID, {.json = "library_id"}),
        base::Field("Name", &CreateItemSpec::Name, {.json = "name"}),
        base::Field("Type", &CreateItemSpec::Type, {.json = "type"})};
  }
};

// Body of the item creation.
struct CreateLibraryItem {
  // Marshals as {"client_token": ..., "create_spec": {...}}, with the nested spec written under
  // its own keys.
  static constexpr std::string_view kTypeName = "rnb.CreateLibraryItem";
  std::string ClientToken;
  CreateItemSpec CreateSpec;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("ClientToken", &CreateLibraryItem::ClientToken, {.json = "client_token"}),
        base::Field("CreateSpec", &CreateLibraryItem::CreateSpec, {.json = "create_spec"})};
  }
};

// Nested in CreateSpec. When a session reply has no "error_message" member, DefaultMessage and ID
// stay empty and Args has no entries.
struct ErrorMessage {
  static constexpr std::string_view kTypeName = "rnb.ErrorMessage";
  std::string DefaultMessage;
  std::vector<std::string> Args;
  std::string ID;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("DefaultMessage", &ErrorMessage::DefaultMessage, {.json = "default_message"}),
        base::Field("Args", &ErrorMessage::Args, {.json = "args"}),
        base::Field("ID", &ErrorMessage::ID, {.json = "id"})};
  }
};

// An update or download session as created and as read back.
struct CreateSpec {
  // Serves both as the spec sent inside a session creation body and as the value read back by
  // GetDownloadSession. ClientProgress stays 0 when the member is absent.
  static constexpr std::string_view kTypeName = "rnb.CreateSpec";
  // The type is qualified because the member reuses its name: an unqualified use followed by a
  // member of the same name would change that name's meaning inside the class, which the language
  // forbids. The same holds for the qualified members below.
  rnb::ErrorMessage ErrorMessage;
  std::string LibraryItemID, State, LibraryItemContentVersion, ID;
  std::int64_t ClientProgress = 0;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("ErrorMessage", &CreateSpec::ErrorMessage, {.json = "error_message"}),
        base::Field("LibraryItemID", &CreateSpec::LibraryItemID, {.json = "library_item_id"}),
        base::Field("State", &CreateSpec::State, {.json = "state"}),
        base::Field("LibraryItemContentVersion", &CreateSpec::LibraryItemContentVersion, {.json = "library_item_content_version"}),
        base::Field("ID", &CreateSpec::ID, {.json = "id"}),
        base::Field("ClientProgress", &CreateSpec::ClientProgress, {.json = "client_progress"})};
  }
};

// Body of the update and download session creations.
struct DownloadSession {
  // Marshals as {"client_token": ..., "create_spec": {...}}, with the CreateSpec keys nested under
  // "create_spec".
  static constexpr std::string_view kTypeName = "rnb.DownloadSession";
  std::string ClientToken;
  rnb::CreateSpec CreateSpec;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("ClientToken", &DownloadSession::ClientToken, {.json = "client_token"}),
        base::Field("CreateSpec", &DownloadSession::CreateSpec, {.json = "create_spec"})};
  }
};

// Nested in FileSpec under "checksum_info".
struct CheckSumInfo {
  static constexpr std::string_view kTypeName = "rnb.CheckSumInfo";
  std::string Checksum, Algorithm;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("Checksum", &CheckSumInfo::Checksum, {.json = "checksum"}),
        base::Field("Algorithm", &CheckSumInfo::Algorithm, {.json = "algorithm"})};
  }
};

// The file description GetUpdateURL announces, after reading dir/filename once for its size and
// MD5.
struct FileSpec {
  static constexpr std::string_view kTypeName = "rnb.FileSpec";
  std::string Name;
  rnb::CheckSumInfo CheckSumInfo;
  // The optional keeps a missing size apart from a zero-byte file; a plain int64 defaulting to 0
  // could not.
  std::optional<std::int64_t> Size;  // null when absent
  std::string SourceType;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("Name", &FileSpec::Name, {.json = "name"}),
        base::Field("CheckSumInfo", &FileSpec::CheckSumInfo, {.json = "checksum_info"}),
        base::Field("Size", &FileSpec::Size, {.json = "size"}),
        base::Field("SourceType", &FileSpec::SourceType, {.json = "source_type"})};
  }
};

// Body of the file announcement.
struct UpdateSessionFileAdd {
  // Wraps the FileSpec under "file_spec", so the announcement body is {"file_spec": {...}}.
  static constexpr std::string_view kTypeName = "rnb.UpdateSessionFileAdd";
  rnb::FileSpec FileSpec;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("FileSpec", &UpdateSessionFileAdd::FileSpec, {.json = "file_spec"})};
  }
};

// Body of the download file preparation and state requests.
struct DownloadFileRequest {
  // PostFileAction sends this body to .../downloadsession/file?~action=ACTION, so one body shape
  // serves both the preparation and the state request.
  static constexpr std::string_view kTypeName = "rnb.DownloadFileRequest";
  std::string DownloadSessionID, FileName;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("DownloadSessionID", &DownloadFileRequest::DownloadSessionID, {.json = "download_session_id"}),
        base::Field("FileName", &DownloadFileRequest::FileName, {.json = "file_name"})};
  }
};

// ---- reply records ----------------------------------------------------------

struct UploadEndpoint {
  // The URI is the upload address, reached as UploadEndpoint.URI in the UpdateSession that
  // GetUpdateURL returns; UploadFile streams the file there.
  static constexpr std::string_view kTypeName = "rnb.UploadEndpoint";
  std::string URI;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("URI", &UploadEndpoint::URI, {.json = "uri"})};
  }
};

// BytesTransferred stays 0 when the reply omits it.
struct UpdateSession {
  static constexpr std::string_view kTypeName = "rnb.UpdateSession";
  std::int64_t BytesTransferred = 0;
  rnb::UploadEndpoint UploadEndpoint;
  std::string Name, SourceType, Status;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("BytesTransferred", &UpdateSession::BytesTransferred, {.json = "bytes_transferred"}),
        base::Field("UploadEndpoint", &UpdateSession::UploadEndpoint, {.json = "upload_endpoint"}),
        base::Field("Name", &UpdateSession::Name, {.json = "name"}),
        base::Field("SourceType", &UpdateSession::SourceType, {.json = "source_type"}),
        base::Field("Status", &UpdateSession::Status, {.json = "status"})};
  }
};

struct DownloadEndpoint {
  static constexpr std::string_view kTypeName = "rnb.DownloadEndpoint";
  std::string URI;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("URI", &DownloadEndpoint::URI, {.json = "uri"})};
  }
};

// One file of a download session, as returned by the listing, preparation and state calls. Size
// stays 0 when absent; passed on as a progress total, that 0 shows as 100%.
struct ContentLibraryFile {
  static constexpr std::string_view kTypeName = "rnb.ContentLibraryFile";
  std::string Status;
  std::int64_t BytesTransferred = 0;
  rnb::DownloadEndpoint DownloadEndpoint;
  std::int64_t Size = 0;
  std::string Name;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("Status", &ContentLibraryFile::Status, {.json = "status"}),
        base::Field("BytesTransferred", &ContentLibraryFile::BytesTransferred, {.json = "bytes_transferred"}),
        base::Field("DownloadEndpoint", &ContentLibraryFile::DownloadEndpoint, {.json = "download_endpoint"}),
        base::Field("Size", &ContentLibraryFile::Size, {.json = "size"}),
        base::Field("Name", &ContentLibraryFile::Name, {.json = "name"})};
  }
};

// Every reply carries its result in "value".
template <class V, const char* Name>
struct ValueResp {
  // Name is a pointer template argument, so it must point at an object with linkage, such as the
  // names arrays. Two aliases over the same V, like ContentLibraryIDListResp and
  // ContentLibraryItemIDListResp, are still distinct types, each with its own name in messages.
  static constexpr std::string_view kTypeName = Name;
  // Value-initialized. A reply with no "value" member leaves it at this default without any error,
  // for example an empty ID list or an empty identifier. So does an error reply whose members are
  // all unknown, since GetObject does not examine the status.
  V Value{};
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("Value", &ValueResp::Value, {.json = "value"})};
  }
};

namespace names {
// Being inline constexpr, each array has one address in the whole program, so ValueResp over one
// of these names is the same type in every translation unit that includes this header.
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
