#include "simkit/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/format.h"

namespace tools {

base::Error WritePrivateFile(const std::string& path, const std::string& content) {
  // mkstemp creates the file exclusively with mode 0600, so nothing already at the
  // temporary name (a link, a file of another user) can receive the content.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return base::Errorf("cannot write %s: %s", path, std::string(std::strerror(errno)));
  std::size_t done = 0;
  bool ok = ::fchmod(fd, 0600) == 0;
  while (ok && done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  const int saved = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = ok ? errno : saved;
    ::unlink(tmp.c_str());
    return base::Errorf("cannot write %s: %s", path, std::string(std::strerror(err)));
  }
  return {};
}

}  // namespace tools
