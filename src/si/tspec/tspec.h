// The traversal rules of topology discovery: a static graph over the
// manager's type hierarchy, built once on first use (names assigned, skip flags
// false) and shared read-only afterwards.
//
//   auto roots = si::tspec::Get("parent-recursor");
//
// Named recursions ("folder-recursor" inside itself) are by-name selections, which
// the manager resolves within the filter, so the graph is finite.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sdk/dravon/types.h"

namespace si::tspec {

// Names of the registered traversal rules.
inline constexpr std::string_view kFolderRecursor = "folder-recursor";
inline constexpr std::string_view kParentRecursor = "parent-recursor";
inline constexpr std::string_view kResourcePoolRecursor = "resource-pool-recursor";
inline constexpr std::string_view kClusterResourcePoolRecursor = "cluster-resource-pool-recursor";

// The traversal rule registered under name, or null. "folder-recursor" is its root
// form (with the datacenter folders and clusters); see FolderRecursorPlain.
const sdk::dravon::TraversalSpec* Get(std::string_view name);
// The plain form of "folder-recursor" (child entities only).
const sdk::dravon::TraversalSpec& FolderRecursorPlain();
// The unnamed root that starts at a virtual machine: its vApp, the vApp's folder
// and the vApp's VMs, with their ancestors.
const sdk::dravon::TraversalSpec& VMRoot();
// Every registered name, sorted.
std::vector<std::string> Names();

}  // namespace si::tspec
