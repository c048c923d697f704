// upload-file-to-cl: puts one local file into a content library of the manager.
// Configured entirely by the environment: hostname, username, password, insecure,
// contentLibraryName, filename, sourceDirectory.
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/strconv.h"
#include "startup/startup.h"
#include "upload.h"
#include "utils/exit.h"
#include "utils/utils.h"

namespace {

// Unset variables read as empty strings, so a missing setting reaches the later steps as ""
// instead of stopping here.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
  orvik::Startup(argc, argv);

  // All seven settings are read before any is checked, and only insecure is validated in this
  // function; the rest go to the upload as they are.
  const std::string hostname = Env("hostname");
  const std::string username = Env("username");
  const std::string password = Env("password");
  const std::string insecureText = Env("insecure");
  const std::string contentLibraryName = Env("contentLibraryName");
  const std::string filename = Env("filename");
  const std::string sourceDirectory = Env("sourceDirectory");

  // ParseBool gives no value for a text it does not accept as a boolean, and that case ends with
  // status 1 before any connection is tried.
  const std::optional<bool> insecure = base::ParseBool(insecureText);
  if (!insecure) {
    utils::ExitWithMessage(base::Sprintf("could not convert the insecure: %s to bool\n", insecureText), 1);
  }

  base::Error err = uploadcmd::uploadFileToContentLibrary(hostname, username, password, *insecure,
                                                          contentLibraryName, filename, sourceDirectory);
  if (err) {
    // The underlying error is written to stdout on its own line, ahead of the summary naming the
    // file, directory and library.
    std::string text = err.message() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    utils::ExitWithMessage(base::Sprintf("failed to upload file %s from directory %s to content library %s\n",
                                         filename, sourceDirectory, contentLibraryName),
                           1);
  }
  // Success also leaves through ExitWithMessage, with status 0.
  utils::ExitWithMessage(base::Sprintf("successfully uploaded file %s from directory %s to content library %s\n",
                                       filename, sourceDirectory, contentLibraryName),
                         0);
}
