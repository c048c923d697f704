// curl, the outside client, against a plexa-sim: its CA only, no proxies, nothing
// of the user's configuration.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/plexa_sim.h"

namespace plexatest {

struct Reply {
  int exit = -1;    // curl's exit status (0: a reply was read)
  int status = 0;   // HTTP status
  std::map<std::string, std::string> headers;  // names in lower case; the last of each
  std::string body, err;

  nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// Runs curl with `args` (method, headers, URL, ...) and splits its reply.
Reply Curl(const testsupport::PlexaSim& sim, const std::vector<std::string>& args);

// The "-u NAME:PASSWORD" arguments of the test's user.
extern const char* kUser;
extern const char* kPassword;
std::vector<std::string> BasicArgs();

// A Plexa-T session opened with curl: the header arguments that send its cookie
// and, with `xsrf`, its token.
struct CurlSession {
  std::string cookie, xsrf;
  std::vector<std::string> Args(bool with_xsrf = true) const;
};
CurlSession OpenSession(const testsupport::PlexaSim& sim);

// A configuration file holding `text`, removed when this goes out of scope.
class TempFile {
 public:
  explicit TempFile(const std::string& text);
  ~TempFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace plexatest
