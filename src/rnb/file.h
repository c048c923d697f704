// A local file read front to back, with error texts in the platform's usual form
// ("open /x/y: no such file or directory", "read /x: is a directory").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace rnb {

class InputFile {
 public:
  // Opens path for reading. Anything but a regular file (after symbolic links) is
  // refused with "open PATH: not a regular file (a named pipe)" and the like, and
  // opening never waits (a named pipe without writer does not block).
  static base::Result<InputFile> Open(const std::string& path);
  InputFile(InputFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  // The size from the open file's status.
  base::Result<std::int64_t> Size() const;
  // Reads up to n bytes; 0 at the end of the file.
  base::Result<std::size_t> Read(char* buf, std::size_t n);
  // The whole rest of the file through MD5, as 32 lower-case hexadecimal digits.
  // `on_bytes` hears of every block read (for progress).
  template <class F>
  base::Result<std::string> MD5Hex(F&& on_bytes);

  const std::string& path() const { return path_; }

 private:
  InputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  base::Result<std::string> MD5HexImpl(void (*cb)(void*, std::size_t), void* arg);
  int fd_;
  std::string path_;
};

template <class F>
base::Result<std::string> InputFile::MD5Hex(F&& on_bytes) {
  return MD5HexImpl([](void* a, std::size_t n) { (*static_cast<std::remove_reference_t<F>*>(a))(n); }, &on_bytes);
}

// Kind of every error about a local file (the two forms below).
inline constexpr std::string_view kPathError = "os.PathError";
inline bool IsPathError(const base::Error& err) { return base::HasKind(err, kPathError); }

// "OP PATH: reason" for an errno value, the reason in lower case; kind kPathError.
base::Error PathError(const std::string& op, const std::string& path, int errnum);
// "open PATH: not a regular file (WHAT)" for a file of the given st_mode.
base::Error NotRegular(const std::string& path, unsigned mode);
// Fails (as InputFile::Open would) when path names something other than a regular
// file; a path that cannot be looked up passes, and opening it reports why.
base::Error RefuseNonRegular(const std::string& path);

}  // namespace rnb
