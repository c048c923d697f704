// Files only the simulator's user may read: CA certificates, kubeconfigs, tokens.
#pragma once

#include <string>

#include "base/error.h"

namespace tools {

// Writes `content` to `path` with mode 0600 so that readers never see a partial
// file: a new file is made beside it (never following a link planted there) and
// renamed over `path`. Fails naming the path.
base::Error WritePrivateFile(const std::string& path, const std::string& content);

}  // namespace tools
