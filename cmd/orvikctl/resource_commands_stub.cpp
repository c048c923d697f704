// Stand-in for the custom resource commands until their group is built; a strong
// ResourceCommands() elsewhere replaces it.
#include "commands.h"

namespace orvikctl {

__attribute__((weak)) std::vector<Command> ResourceCommands() { return {}; }

}  // namespace orvikctl
