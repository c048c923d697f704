// orvikctl overview --dot: the graph is what Graphviz's dot accepts, and its nodes
// and edges are the overview's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <set>

#include <nlohmann/json.hpp>

#include "orvikctl.h"

namespace e2e {
namespace {

using Edge = std::pair<std::string, std::string>;

// nodes are the ids that have a label line, and boxes are subgraph names without their cluster_
// prefix. node_lines counts label lines, so a node drawn twice shows up as a mismatch with the set
// size.
struct Dot {
  std::set<std::string> nodes, boxes;
  std::set<Edge> edges;
  std::size_t node_lines = 0;
};

// DOT quoted strings back to their text (\" and \\ only: ids never hold \n).
std::string Unquote(const std::string& q) {
  std::string out;
  for (std::size_t i = 0; i < q.size(); ++i) out += q[i] == '\\' && i + 1 < q.size() ? q[++i] : q[i];
  return out;
}

Dot Parse(const std::string& text) {
  // kQ matches a DOT quoted string and captures its inside with the escapes still in place for
  // Unquote.
  static const std::string kQ = R"re("((?:[^"\\]|\\.)*)")re";
  static const std::regex kNode("^ *" + kQ + R"( \[label=)"), kBox("^ *subgraph " + kQ + " \\{"),
      kEdge("^ *" + kQ + " -> " + kQ);
  Dot d;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // Each line is tried as an edge, then a node, then a subgraph, and counts once at most.
    if (std::regex_search(line, m, kEdge)) {
      d.edges.insert({Unquote(m[1]), Unquote(m[2])});
    } else if (std::regex_search(line, m, kNode)) {
      d.nodes.insert(Unquote(m[1]));
      ++d.node_lines;
    } else if (std::regex_search(line, m, kBox)) {
      // Example: "cluster_domain-c10" gives the box "domain-c10", the moref that the overview
      // lists.
      d.boxes.insert(Unquote(m[1]).substr(std::string("cluster_").size()));
    }
  }
  return d;
}

// Collects the moref of each entry in the named top-level lists, skipping lists the overview
// lacks.
std::set<std::string> Morefs(const nlohmann::json& ov, std::initializer_list<const char*> lists) {
  std::set<std::string> out;
  for (const char* l : lists) {
    if (!ov.contains(l)) continue;
    for (const auto& s : ov[l]) out.insert(s["moref"].get<std::string>());
  }
  return out;
}

// The edges the overview's relations give: host - datastore and network, VM ->
// host, switch -> port group.
std::set<Edge> RelationEdges(const nlohmann::json& ov) {
  const auto datastores = Morefs(ov, {"datastores"}), networks = Morefs(ov, {"networks"}),
             hosts = Morefs(ov, {"hosts"}), switches = Morefs(ov, {"switches"});
  std::set<Edge> out;
  // For each entry of list, each object under rel gives an edge from the entry to that object. The
  // edge is kept only if the object's moref is in targets, and reverse turns it around.
  auto each = [&](const char* list, const char* rel, const std::set<std::string>& targets, bool reverse) {
    if (!ov.contains(list)) return;
    for (const auto& s : ov[list]) {
      if (!s.contains(rel)) continue;
      for (const auto& t : s[rel]) {
        const std::string a = s["moref"], b = t["moref"];
        if (targets.count(b)) out.insert(reverse ? Edge{b, a} : Edge{a, b});
      }
    }
  };
  each("hosts", "datastore", datastores, false);
  each("hosts", "network", networks, false);
  each("vms", "host", hosts, false);
  each("templates", "host", hosts, false);
  // Reversed, so a network's switch relation and a switch's network relation both give switch ->
  // network, and the set keeps each edge once.
  each("networks", "switch", switches, true);
  each("switches", "network", networks, false);
  return out;
}

// Runs dot -Tsvg on the graph; the SVG, or "" when dot refused it.
std::string Svg(const std::string& dir, const std::string& graph) {
  WriteFile(dir + "/g.dot", graph);
  auto r = RunProgram("/usr/bin/dot", {"-Tsvg", dir + "/g.dot"}, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // On a refusal "" is returned, so the caller's substring checks fail as well.
  return r.status == 0 ? r.out : "";
}

TEST_F(Orvikctl, OverviewAsAGraph) {
  auto g = RunProgram(Ctl(), {"overview", "--dot"}, Env());
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_THAT(g.out, testing::StartsWith("digraph \"topology\" {\n"));
  auto j = RunProgram(Ctl(), {"overview"}, Env());
  ASSERT_EQ(j.status, 0) << j.err;
  const auto ov = nlohmann::json::parse(j.out);
  const Dot d = Parse(g.out);
  // The graph's nodes must be exactly the objects of these kinds. Datacenters and clusters are
  // drawn as boxes instead of nodes.
  EXPECT_EQ(d.nodes, Morefs(ov, {"hosts", "resourcePools", "vapps", "vms", "templates", "datastores", "networks",
                                 "switches"}));
  // If the line count equals the set size, no object got a second node line.
  EXPECT_EQ(d.node_lines, d.nodes.size());  // each object once
  EXPECT_EQ(d.boxes, Morefs(ov, {"datacenters", "clusters"}));
  // The relations do not give containment, so those edges are added by hand for this topology.
  std::set<Edge> want = RelationEdges(ov);
  // What contains what: pool "big" > vApp "orvik" > its VMs and templates.
  for (Edge e : {Edge{"resgroup-14", "resgroup-v16"}, {"resgroup-v16", "vm-20"}, {"resgroup-v16", "vm-21"},
                 {"resgroup-v16", "vm-22"}}) {
    want.insert(e);
  }
  EXPECT_EQ(d.edges, want);
  EXPECT_THAT(g.out, testing::HasSubstr("\"vm-20\" [label=\"mgmt\\n(management VM)\""));
  EXPECT_THAT(g.out, testing::HasSubstr("subgraph \"cluster_domain-c10\" {\n      label=\"cluster1\";"));

  const std::string svg = Svg(dir_, g.out);
  EXPECT_THAT(svg, testing::HasSubstr("<svg"));
  EXPECT_THAT(svg, testing::HasSubstr(">cluster1</text>"));
  // Two runs over one inventory diff cleanly; --legacy changes nothing here.
  EXPECT_EQ(RunProgram(Ctl(), {"overview", "--dot", "--legacy"}, Env()).out, g.out);
}

TEST_F(Orvikctl, GraphOfAwkwardNames) {
  // The names hold quotes, backslashes, non-ASCII text, a newline and a tab, which the DOT output
  // must escape.
  const std::string host = "esx \"one\" C:\\back\\ Zürich 東京", store = "line\nbreak\ttab\\";
  ASSERT_TRUE(sitest::PostHook(*sim_, "/_sim/inventory",
                               {{"op", "change"}, {"id", "host-11"}, {"props", {{"name", host}}}}));
  ASSERT_TRUE(sitest::PostHook(*sim_, "/_sim/inventory",
                               {{"op", "change"}, {"id", "datastore-30"}, {"props", {{"name", store}}}}));
  auto g = RunProgram(Ctl(), {"overview", "--dot"}, Env());
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_THAT(g.out, testing::HasSubstr("\"host-11\" [label=\"esx \\\"one\\\" C:\\\\back\\\\ Zürich 東京\""));
  // In the label the newline stays as the escape \n, the tab becomes a space, and the backslash is
  // doubled.
  EXPECT_THAT(g.out, testing::HasSubstr("\"datastore-30\" [label=\"line\\nbreak tab\\\\\""));
  const std::string svg = Svg(dir_, g.out);
  EXPECT_THAT(svg, testing::HasSubstr("esx &quot;one&quot; C:\\back\\ Zürich 東京"));
  // dot breaks the label at \n, so "break tab\" is its own text element in the SVG.
  EXPECT_THAT(svg, testing::HasSubstr(">break tab\\</text>"));
}

// The simulator generates its inventory at scale 400, so exact containment edges are not listed
// here. Only subsets and closure are checked.
TEST(OrvikctlGraph, SimulatorInventoryAtScale) {
  const std::string dir = FreshDir();
  testsupport::ManagerSim sim({.users = {{sitest::kSimUser, sitest::kSimPassword}},
                               .extra_args = {"--inventory-scale", "400"}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},        {"HOME", dir},
      {"SSL_CERT_FILE", sim.ca_file()}, {"hostname", sim.host_port()},
      {"username", sitest::kSimUser},   {"password", sitest::kSimPassword},
      {"KESTRUM_VM_UUID", "42000000-0000-0000-0000-000000000001"}};  // the first generated VM
  auto g = RunProgram(Ctl(), {"overview", "--dot"}, env);
  ASSERT_EQ(g.status, 0) << g.err;
  auto j = RunProgram(Ctl(), {"overview"}, env);
  ASSERT_EQ(j.status, 0) << j.err;
  const auto ov = nlohmann::json::parse(j.out);
  const Dot d = Parse(g.out);
  EXPECT_GT(d.nodes.size(), 15u);
  EXPECT_EQ(d.nodes, Morefs(ov, {"hosts", "resourcePools", "vapps", "vms", "templates", "datastores", "networks",
                                 "switches"}));
  EXPECT_EQ(d.boxes, Morefs(ov, {"datacenters", "clusters"}));
  // The relation edges must be present, but the graph may hold more, namely the containment edges.
  for (const Edge& e : RelationEdges(ov)) EXPECT_TRUE(d.edges.count(e)) << e.first << " -> " << e.second;
  // Every edge must join two drawn nodes, with none pointing at a box or an unknown id.
  for (const Edge& e : d.edges) EXPECT_TRUE(d.nodes.count(e.first) && d.nodes.count(e.second)) << e.first;
  EXPECT_THAT(Svg(dir, g.out), testing::HasSubstr("</svg>"));
}

}  // namespace
}  // namespace e2e
