// The discovered topology as a Graphviz graph (DOT text), for
//   orvikctl overview --dot | dot -Tsvg > topology.svg
//
// Datacenters and clusters are boxes (subgraphs), a cluster inside its datacenter;
// hosts, resource pools, vApps, VMs and templates sit in the box of their cluster
// (a VM in that of its host), datastores, networks and switches in that of their
// datacenter. Edges: pool or vApp -> what it contains, VM -> the host it runs on
// (dashed), host -> the datastores it mounts and the networks it reaches (no arrow
// head), switch -> its port groups. Node ids are the references' values, labels the
// names; both are quoted and escaped, bytes that are not UTF-8 become U+FFFD. The
// order is the overview's, so two runs over one inventory give the same text.
#pragma once

#include <string>
#include <string_view>

#include "si/entity/summary.h"

namespace orvikctl {

// `management_vm`: the reference value of the VM to mark ("" for none).
std::string OverviewDot(const si::entity::Overview& ov, const std::string& management_vm);

// A DOT quoted string of text: quotes and backslashes escaped, a line feed as \n,
// other control characters as blanks.
std::string DotQuote(std::string_view text);

}  // namespace orvikctl
