/*
 * Builds the error values for local-file failures, all of kind kPathError, and implements
 * InputFile. InputFile opens a regular file without blocking, reads it with retries on interrupted
 * calls, and hashes the rest of it with OpenSSL's MD5 in 1 MiB blocks. Open and RefuseNonRegular
 * both refuse other kinds of file through NotRegular, so they give the same text.
 */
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

#include "base/errno_text.h"
#include "utils/openssl.h"

namespace rnb {

base::Error PathError(const std::string& op, const std::string& path, int errnum) {
  // For op "open", path "/x/y" and ENOENT this reads "open /x/y: " followed by ErrnoText's reason.
  return base::Error(op + " " + path + ": " + base::ErrnoText(errnum), std::string(kPathError));
}

base::Error NotRegular(const std::string& path, unsigned mode) {
  // Each file type is tested in turn; a type not in this list reads "not a file".
  const char* what = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a named pipe"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "not a file";
  return base::Error("open " + path + ": not a regular file (" + what + ")", std::string(kPathError));
}

base::Error RefuseNonRegular(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links; a failed lookup or a NUL in the name passes, so that the later
  // open reports the real reason.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return NotRegular(path, st.st_mode);
  return {};
}

base::Result<InputFile> InputFile::Open(const std::string& path) {
  // A NUL byte would silently cut the name short at the system call.
  if (path.find('\0') != std::string::npos) return PathError("open", path, EINVAL);
  // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", path, errno);
  // The descriptor is wrapped at once, so every early return below closes it through the
  // destructor.
  InputFile file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return NotRegular(path, st.st_mode);
  int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK is cleared only once the file is known to be regular, so later reads block in the
  // usual way.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return PathError("open", path, errno);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::int64_t> InputFile::Size() const {
  struct stat st {};
  // fstat is asked on every call, so a file that grows after Open reports its current size.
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
  utils::ossl::MDCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return base::Error("md5: digest unavailable");
  // 1 << 20 is 1048576 bytes: one buffer, reused for every block.
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto got = Read(buf.data(), buf.size());
    if (!got) return got.error();
    if (*got == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), *got);
    // cb hears each block's byte count only after that block has gone into the digest.
    cb(arg, *got);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    // High nibble first, so the byte 0x3f gives "3f"; MD5's 16 bytes give 32 digits.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace rnb
