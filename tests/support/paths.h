// Where the tests find the programs of this build and the source tree.
#pragma once

#include <string>

namespace testsupport {

// The build's program folder (build/bin), without a trailing slash.
const std::string& BinDir();
// The source tree's root, without a trailing slash.
const std::string& SourceDir();

}  // namespace testsupport
