/*
 * Makes a unique directory per call, falling back to gtest's shared temporary directory.
 */
#include "sim_client.h"

#include <stdlib.h>

namespace rnbtest {

std::string TempDir() {
  std::string tmpl = testing::TempDir() + "rnb-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return testing::TempDir();
  return tmpl;
}

}  // namespace rnbtest
