#include "upload.h"

#include "base/context.h"
#include "base/format.h"
#include "base/log.h"
#include "utils/utils.h"

namespace uploadcmd {

base::Result<std::unique_ptr<RestClientLessK8sDependency>> newRestClient(const std::string& hostname,
                                                                         const std::string& username,
                                                                         const std::string& password,
                                                                         bool insecure) {
  auto auth = std::make_shared<rnb::Authentication>(rnb::Authentication{
      .Hostname = hostname, .Username = username, .Password = password, .Insecure = insecure});
  auto handle = std::make_unique<RestClientLessK8sDependency>();
  handle->RestClient = std::make_shared<rnb::RestClient>(base::Context::Background(), auth);

  auto address = utils::NewURLFromArgs(hostname, username, password);
  if (!address) return address.error();
  auto connection = sdk::dravon::Client::NewClient(handle->RestClient->Ctx, utils::WithSDKPath(*address), insecure);
  if (!connection) return connection.error();
  handle->Connection = std::move(*connection);
  handle->RestClient->Client = sdk::dravon::rest::Client::NewClient(*handle->Connection);
  return handle;
}

namespace {

// Everything after the REST login; the caller logs out whatever this returns.
base::Error uploadInSession(rnb::RestClient& rc, const std::string& contentLibraryName, const std::string& filename,
                            const std::string& sourceDirectory) {
  auto existing = rc.FindContentLibraryItem(contentLibraryName, filename);
  if (!existing) return base::Errorf("could not retrieve content library: %+v", existing.error());
  if (*existing) return base::Errorf("item exists: %+v", *existing);

  auto library = rc.FindContentLibraryByName(contentLibraryName);
  if (!library) return library.error();
  if (!*library) return base::Errorf("content library %v not found", contentLibraryName);

  auto itemID = rc.CreateLibraryItem((*library)->ID, filename);
  if (!itemID) return itemID.error();
  if (itemID->empty()) return base::Errorf("failed to create item, itemID is \"\"");

  auto sessionID = rc.CreateUpdateSession(*itemID);
  if (!sessionID) return sessionID.error();
  if (sessionID->empty()) return base::Errorf("field to create update session");

  auto session = rc.GetUpdateURL(*sessionID, sourceDirectory, filename);
  if (!session) return session.error();

  if (auto err = rc.UploadFile(session->UploadEndpoint.URI, *sessionID, sourceDirectory, filename)) return err;
  return rc.MarkUpdateSessionCompleted(*sessionID);
}

}  // namespace

base::Error uploadFileToContentLibrary(const std::string& hostname, const std::string& username,
                                       const std::string& password, bool insecure,
                                       const std::string& contentLibraryName, const std::string& filename,
                                       const std::string& sourceDirectory) {
  auto client = newRestClient(hostname, username, password, insecure);
  if (!client) return base::Errorf("connection creation failed: %+v", client.error());
  rnb::RestClient& rc = *(*client)->RestClient;
  if (auto err = rc.Login()) return base::Errorf("login failed: %+v", err);

  base::Error result = uploadInSession(rc, contentLibraryName, filename, sourceDirectory);
  if (auto err = rc.Logout()) base::log::Errorf("logout failed: %v", err);
  return result;
}

}  // namespace uploadcmd
