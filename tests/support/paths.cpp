// The two paths are compiled into this one file only, so every other unit of the
// tests is the same in any clone and its compiled form can be shared.
#include "support/paths.h"

namespace testsupport {

const std::string& BinDir() {
  static const std::string dir = ORVIK_BIN_DIR;
  return dir;
}

const std::string& SourceDir() {
  static const std::string dir = ORVIK_SOURCE_DIR;
  return dir;
}

}  // namespace testsupport
