#include "rnb/file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace rnb {

base::Error PathError(const std::string& op, const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return base::Error(op + " " + path + ": " + reason, "os.PathError");
}

base::Result<InputFile> InputFile::Open(const std::string& path) {
  // A NUL byte would silently cut the name short at the system call.
  if (path.find('\0') != std::string::npos) return PathError("open", path, EINVAL);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", path, errno);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return InputFile(fd, path);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::int64_t> InputFile::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return PathError("stat", path_, errno);
  return static_cast<std::int64_t>(st.st_size);
}

base::Result<std::size_t> InputFile::Read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return PathError("read", path_, errno);
  }
}

base::Result<std::string> InputFile::MD5HexImpl(void (*cb)(void*, std::size_t), void* arg) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return base::Error("md5: digest unavailable");
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto got = Read(buf.data(), buf.size());
    if (!got) return got.error();
    if (*got == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), *got);
    cb(arg, *got);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace rnb
