/*
 * Connects to the manager, logs in over REST and uploads one local file as a new item of a named
 * content library. newRestClient builds the address and connection and wraps an SDK REST client
 * together with a credentials record. uploadFileToContentLibrary logs in, runs uploadInSession for
 * the item steps, and after a successful login logs out whatever those steps return. The steps run
 * in a fixed order: item check, library lookup, regular-file check, item creation, update session,
 * upload URL, file stream, completion. Any failure returns at once with that step's error.
 */
#include "upload.h"

#include "base/context.h"
#include "base/format.h"
#include "base/log.h"
#include "rnb/file.h"
#include "utils/utils.h"

namespace uploadcmd {

base::Result<std::unique_ptr<RestClientLessK8sDependency>> newRestClient(const std::string& hostname,
                                                                         const std::string& username,
                                                                         const std::string& password,
                                                                         bool insecure) {
  // The credentials record is handed to the RestClient below as a shared pointer.
  auto auth = std::make_shared<rnb::Authentication>();
  auth->Hostname = hostname;
  auth->Username = username;
  auth->Password = password;
  auth->Insecure = insecure;
  // One background context serves both the connection and the RestClient, which keeps it as Ctx
  // for every later call.
  const base::Context ctx = base::Context::Background();
  auto address = utils::NewURLFromArgs(hostname, username, password);
  if (!address) return address.error();
  auto connection = sdk::dravon::Client::NewClient(ctx, utils::WithSDKPath(*address), insecure);
  if (!connection) return connection.error();
  auto handle = std::make_unique<RestClientLessK8sDependency>();
  handle->Connection = std::move(*connection);
  handle->RestClient =
      std::make_shared<rnb::RestClient>(ctx, sdk::dravon::rest::Client::NewClient(*handle->Connection), auth);
  return handle;
}

namespace {

// Everything after the REST login; the caller logs out whatever this returns.
base::Error uploadInSession(rnb::RestClient& rc, const std::string& contentLibraryName, const std::string& filename,
                            const std::string& sourceDirectory) {
  const base::Context& ctx = rc.Ctx;
  // A failed lookup and an existing item are different outcomes: the Result fails on a lookup
  // error, while a present value means an item with this filename already exists, so nothing is
  // overwritten.
  auto existing = rc.FindContentLibraryItem(ctx, contentLibraryName, filename);
  if (!existing) return base::Errorf("could not retrieve content library: %+v", existing.error());
  if (*existing) return base::Errorf("item exists: %+v", *existing);

  // A missing library comes back as a successful but empty result, and it is reported by name
  // instead of as a lookup error.
  auto library = rc.FindContentLibraryByName(ctx, contentLibraryName);
  if (!library) return library.error();
  if (!*library) return base::Errorf("content library %v not found", contentLibraryName);

  // A directory, a named pipe or a device can never be uploaded: refuse it before
  // an item is created for it. (A missing file is reported by the announcement.)
  if (auto err = rnb::RefuseNonRegular(rnb::JoinPath(sourceDirectory, filename))) return err;

  auto itemID = rc.CreateLibraryItem(ctx, (*library)->ID, filename);
  if (!itemID) return itemID.error();
  // An empty item ID counts as failure even when the call itself succeeded, because the session
  // steps below need a real ID.
  if (itemID->empty()) return base::Errorf("failed to create item, itemID is \"\"");

  auto sessionID = rc.CreateUpdateSession(ctx, *itemID);
  if (!sessionID) return sessionID.error();
  if (sessionID->empty()) return base::Errorf("field to create update session");

  auto session = rc.GetUpdateURL(ctx, *sessionID, sourceDirectory, filename);
  if (!session) return session.error();

  // The file bytes go to the URI from the announced update session, under the same session ID.
  if (auto err = rc.UploadFile(ctx, session->UploadEndpoint.URI, *sessionID, sourceDirectory, filename)) return err;
  return rc.MarkUpdateSessionCompleted(ctx, *sessionID);
}

}  // namespace

base::Error uploadFileToContentLibrary(const std::string& hostname, const std::string& username,
                                       const std::string& password, bool insecure,
                                       const std::string& contentLibraryName, const std::string& filename,
                                       const std::string& sourceDirectory) {
  // Failures before login are wrapped and returned without a logout, because no REST session
  // exists yet.
  auto client = newRestClient(hostname, username, password, insecure);
  if (!client) return base::Errorf("connection creation failed: %+v", client.error());
  // The RestClient stays owned by client, which lives until this function returns, so the
  // reference holds for every call below.
  rnb::RestClient& rc = *(*client)->RestClient;
  if (auto err = rc.Login(rc.Ctx)) return base::Errorf("login failed: %+v", err);

  base::Error result = uploadInSession(rc, contentLibraryName, filename, sourceDirectory);
  // A logout failure is only logged, and the upload's own result is returned unchanged, so a
  // finished upload still reports success.
  if (auto err = rc.Logout(rc.Ctx)) base::log::Errorf("logout failed: %v", err);
  return result;
}

}  // namespace uploadcmd
