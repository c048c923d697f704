/*
 * Runs the system curl against a simulator with fixed options (no proxy, the simulator's CA only,
 * a 30 second limit, HOME set to the simulator's directory) and splits curl's --include output
 * into a Reply. OpenSession uses Curl and BasicArgs to create a session and reads its cookie and
 * XSRF token from the answer's headers, and CurlSession::Args turns them back into header
 * arguments. TempFile writes text to a new temporary file that its destructor unlinks.
 */
#include "curl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <unistd.h>

#include "support/child.h"

namespace plexatest {

const char* kUser = "admin";
const char* kPassword = "Secret-1:with colon";

std::vector<std::string> BasicArgs() { return {"-u", std::string(kUser) + ":" + kPassword}; }

Reply Curl(const testsupport::PlexaSim& sim, const std::vector<std::string>& args) {
  // The caller's arguments come after these, so one given again, such as a later --max-time,
  // replaces the default.
  std::vector<std::string> all = {"--silent", "--show-error", "--include", "--noproxy", "*", "--cacert",
                                  sim.ca_file(), "--max-time", "30"};
  all.insert(all.end(), args.begin(), args.end());
  auto out = testsupport::Run("/usr/bin/curl", all, {{"PATH", "/usr/bin:/bin"}, {"HOME", sim.dir()}});
  Reply r{.exit = out.status, .err = out.err};
  std::string rest = out.out;
  // Interim answers (100 Continue) come first; the last head is the reply's.
  while (rest.starts_with("HTTP/")) {
    auto end = rest.find("\r\n\r\n");
    if (end == std::string::npos) break;
    std::string head = rest.substr(0, end);
    rest = rest.substr(end + 4);
    // atoi stops at the next space: "HTTP/1.1 503 Service Unavailable" gives 503.
    r.status = std::atoi(head.c_str() + head.find(' ') + 1);
    r.headers.clear();
    for (std::size_t pos = head.find("\r\n"); pos != std::string::npos;) {
      std::size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      pos = next;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      // Only leading spaces are removed; a value of spaces alone becomes empty.
      value.erase(0, value.find_first_not_of(' '));
      r.headers[name] = value;
    }
    // A 1xx status loops on to the next head, whose headers replace these.
    if (r.status >= 200) break;
  }
  r.body = rest;
  return r;
}

std::vector<std::string> CurlSession::Args(bool with_xsrf) const {
  std::vector<std::string> args = {"-H", "Cookie: JSESSIONID=" + cookie};
  if (with_xsrf) args.insert(args.end(), {"-H", "X-XSRF-TOKEN: " + xsrf});
  return args;
}

CurlSession OpenSession(const testsupport::PlexaSim& sim) {
  auto args = BasicArgs();
  args.insert(args.end(), {"-X", "POST", sim.base_url() + "/api/session/create"});
  Reply r = Curl(sim, args);
  EXPECT_EQ(r.status, 200) << r.err << r.body;
  CurlSession s;
  const std::string set = r.headers["set-cookie"];
  // Keeps the text between "=" and the first ";": "JSESSIONID=ab; Path=/" gives "ab".
  if (set.starts_with("JSESSIONID=")) s.cookie = set.substr(11, set.find(';') - 11);
  s.xsrf = r.headers["x-xsrf-token"];
  EXPECT_FALSE(s.cookie.empty()) << set;
  EXPECT_FALSE(s.xsrf.empty());
  return s;
}

TempFile::TempFile(const std::string& text) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "plexa-sim-config-XXXXXX").string();
  int fd = mkstemp(tmpl.data());
  // On failure path_ stays empty, so path() returns empty and the destructor unlinks nothing.
  if (fd < 0) return;
  path_ = tmpl;
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

TempFile::~TempFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace plexatest
