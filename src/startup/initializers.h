// Start-up initialisers: one process-wide ordered list of the steps each module
// runs before a program's own work (compiling its expressions, filling its tables,
// registering its finders). orvik::Startup runs the list once, lowest order first;
// steps of equal order run in the order of their names.
//
// A module registers a step from any of its .cpp files:
//   ORVIK_INITIALIZER(tspec_specs, startup::kOrderTopology, [] {
//     return RegisterTraversalSpecs();   // base::Error
//   });
// and declares itself in CMake with `orvik_module(NAME ... INITIALIZERS)`, which
// links its archive whole into every program that uses it, so a file whose only
// content is a registration is still linked (a plain static library would drop it).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace startup {

// Orders of the library's modules, in dependency order; a module picks its own.
inline constexpr int kOrderUtils = 100;      // compiled expressions
inline constexpr int kOrderEnv = 200;        // environment configuration map
inline constexpr int kOrderKube = 300;       // command line, Kubernetes clients
inline constexpr int kOrderTopology = 400;   // traversal rules
inline constexpr int kOrderDiscovery = 500;  // endpoint discovery tables
inline constexpr int kOrderNeutron = 600;    // Neutron finders

using Initializer = std::function<base::Error()>;

// Adds a step. Returns true so that it can initialise a static (see the macro).
// Registering two steps under one name is a programming error: the second is
// kept out and RunInitializers reports it.
bool RegisterInitializer(std::string name, int order, Initializer fn);

// Runs every step not yet run, in order. Stops at the first failure and returns it
// wrapped as "initializer NAME: MESSAGE"; the steps before it stay done, so a second
// call resumes with the failed one.
base::Error RunInitializers();

// Names of the registered steps in the order they run (for diagnostics and tests).
std::vector<std::string> InitializerNames();

}  // namespace startup

#define ORVIK_INITIALIZER_CAT2(a, b) a##b
#define ORVIK_INITIALIZER_CAT(a, b) ORVIK_INITIALIZER_CAT2(a, b)
// Registers `fn` (callable returning base::Error) as step `id` at `order`.
#define ORVIK_INITIALIZER(id, order, fn)                                                \
  [[maybe_unused]] static const bool ORVIK_INITIALIZER_CAT(orvik_initializer_, id) = \
      ::startup::RegisterInitializer(#id, (order), (fn))
