// Nothing refers to this file: its registration must survive static linking.
#include "startup/initializers.h"

#include <cstdlib>

ORVIK_INITIALIZER(fixture_tables, startup::kOrderDiscovery, [] {
  setenv("ORVIK_FIXTURE_INIT_RAN", "1", 1);
  return base::Error();
});
