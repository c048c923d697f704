/*
 * Builds Graphviz DOT text from a discovered inventory overview. The Graph constructor indexes
 * each object once by its reference value, keeping its kind and list order. Render then places
 * each node in a cluster box, a datacenter box or outside all boxes, writes the boxes recursively,
 * and finally writes edges from the objects' parent chains and relation lists. Nodes point into
 * the overview's summaries, so the overview must outlive the Graph, which lives only inside
 * OverviewDot. DotQuote quotes every id and label.
 */
#include "overview_dot.h"

#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace orvikctl {

namespace {

namespace entity = si::entity;

// The kinds follow the overview's lists; only datacenters and clusters become boxes.
enum class Kind { kDatacenter, kCluster, kHost, kPool, kVApp, kVM, kTemplate, kDatastore, kNetwork, kSwitch };

struct Node {
  Kind kind;
  // Borrowed from the overview's list, not owned.
  const entity::Summary* summary;
};

// Datacenters and clusters get no node attributes because RenderNode never draws them as nodes.
const char* Attributes(Kind k) {
  switch (k) {
    case Kind::kHost: return "shape=box3d";
    case Kind::kPool: return "shape=folder";
    case Kind::kVApp: return "shape=tab";
    case Kind::kVM: return "shape=box, style=rounded";
    case Kind::kTemplate: return "shape=note";
    case Kind::kDatastore: return "shape=cylinder";
    case Kind::kNetwork: return "shape=parallelogram";
    case Kind::kSwitch: return "shape=hexagon";
    default: return "";
  }
}

class Graph {
 public:
  // Lists are added in this order, so an object listed under two kinds keeps the earlier list's
  // kind, e.g. a VM also present among templates stays a VM.
  Graph(const entity::Overview& ov, std::string management_vm) : mgmt_(std::move(management_vm)) {
    Add(ov.Datacenters, Kind::kDatacenter);
    Add(ov.Clusters, Kind::kCluster);
    Add(ov.Hosts, Kind::kHost);
    Add(ov.ResourcePools, Kind::kPool);
    Add(ov.VApps, Kind::kVApp);
    Add(ov.VMs, Kind::kVM);
    Add(ov.Templates, Kind::kTemplate);
    Add(ov.Datastores, Kind::kDatastore);
    Add(ov.Networks, Kind::kNetwork);
    Add(ov.Switches, Kind::kSwitch);
  }

  std::string Render() {
    Place();
    // The header sets a left-to-right layout and a 10-point node font for the whole graph.
    std::string out = "digraph \"topology\" {\n  graph [rankdir=LR, compound=true];\n  node [fontsize=10];\n";
    // Place has filled inside_ and loose_ by now; datacenters are always top-level boxes because
    // Place never puts them inside anything, while loose clusters get boxes and other loose
    // objects plain nodes.
    for (const auto& dc : order_[Kind::kDatacenter]) RenderBox(dc, 1, &out);
    for (const auto& id : loose_) {
      if (nodes_.at(id).kind == Kind::kCluster) RenderBox(id, 1, &out);
      else RenderNode(id, 1, &out);
    }
    // Edges come after all boxes and nodes.
    Edges(&out);
    out += "}\n";
    return out;
  }

 private:
  void Add(const entity::SummaryList& list, Kind kind) {
    for (const auto& s : list) {
      if (!s) continue;
      const std::string id = s->Reference().Value;
      // Skipping duplicates keeps each id once in nodes_ and in order_, so no node is drawn twice.
      if (nodes_.count(id)) continue;  // each object once, in its first list
      nodes_.emplace(id, Node{kind, s.get()});
      order_[kind].push_back(id);
    }
  }

  // An id that is not a node matches no kind, so references to objects missing from the overview
  // are ignored everywhere.
  bool Is(const std::string& id, std::initializer_list<Kind> kinds) const {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return false;
    for (Kind k : kinds) {
      if (it->second.kind == k) return true;
    }
    return false;
  }

  // The nearest ancestor of `s` (by the stub's parents) of one of the kinds; "" when none.
  std::string Ancestor(const entity::Summary& s, std::initializer_list<Kind> kinds) const {
    // Starts at the direct parent, so s never counts as its own ancestor.
    for (auto p = s.stub->Parent; p; p = p->Parent) {
      const std::string id = p->Reference().Value;
      if (Is(id, kinds)) return id;
    }
    return "";
  }

  // The first of a relation list that is a node of one of the kinds.
  std::string First(const std::vector<entity::StubPtr>& list, std::initializer_list<Kind> kinds) const {
    // Null entries are skipped, and the list order decides which match wins.
    for (const auto& st : list) {
      if (st && Is(st->Reference().Value, kinds)) return st->Reference().Value;
    }
    return "";
  }

  // The summary's own Datacenter link wins when it is a known datacenter; otherwise the parent
  // chain is searched.
  std::string DatacenterOf(const entity::Summary& s) const {
    if (s.Datacenter && Is(s.Datacenter->Reference().Value, {Kind::kDatacenter})) return s.Datacenter->Reference().Value;
    return Ancestor(s, {Kind::kDatacenter});
  }

  // Tries the parent chain, then the Cluster relation, then for a VM or template the cluster of
  // its first known host; the recursion stops there because a host takes no host step. Example: a
  // VM with no cluster among its parents whose Host list starts with host h in cluster c lands in
  // c.
  std::string ClusterOf(const std::string& id) const {
    const Node& n = nodes_.at(id);
    std::string c = Ancestor(*n.summary, {Kind::kCluster});
    if (c.empty()) c = First(n.summary->Cluster, {Kind::kCluster});
    if (c.empty() && (n.kind == Kind::kVM || n.kind == Kind::kTemplate)) {
      const std::string host = First(n.summary->Host, {Kind::kHost});
      if (!host.empty()) c = ClusterOf(host);
    }
    return c;
  }

  // Puts every node into the box of its cluster or datacenter, or outside all boxes.
  void Place() {
    // Datacenters are absent because they are the outermost boxes; clusters come first, so each
    // inside_ list holds its clusters before hosts and VMs.
    static constexpr Kind kOrder[] = {Kind::kCluster, Kind::kHost,      Kind::kPool,     Kind::kVApp,   Kind::kVM,
                                      Kind::kTemplate, Kind::kDatastore, Kind::kNetwork, Kind::kSwitch};
    for (Kind kind : kOrder) {
      for (const auto& id : order_[kind]) {
        std::string box;
        // Clusters, datastores, networks and switches never go into a cluster box, only into their
        // datacenter's box.
        if (kind != Kind::kCluster && kind != Kind::kDatastore && kind != Kind::kNetwork && kind != Kind::kSwitch) {
          box = ClusterOf(id);
        }
        if (box.empty()) box = DatacenterOf(*nodes_.at(id).summary);
        // With neither a cluster nor a datacenter, the object is drawn outside all boxes.
        if (box.empty()) loose_.push_back(id);
        else inside_[box].push_back(id);
      }
    }
  }

  // Falls back to the reference value when the stub has no name, so no label is empty.
  std::string Label(const entity::Summary& s) const {
    const std::string& name = s.stub->Name;
    return name.empty() ? s.Reference().Value : name;
  }

  // Graphviz draws a subgraph as a box only when its name starts with "cluster"; the prefix also
  // keeps box names apart from node ids.
  void RenderBox(const std::string& id, int depth, std::string* out) {
    const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
    const Node& n = nodes_.at(id);
    *out += pad + "subgraph " + DotQuote("cluster_" + id) + " {\n";
    *out += pad + "  label=" + DotQuote(Label(*n.summary)) + ";\n";
    *out += pad + "  id=" + DotQuote(id) + ";\n";
    *out += pad + (n.kind == Kind::kDatacenter ? "  style=dashed;\n" : "  style=rounded;\n");
    // inside_[id] creates an empty entry for an empty box, which is why this method is not const.
    for (const auto& child : inside_[id]) {
      if (nodes_.at(child).kind == Kind::kCluster) RenderBox(child, depth + 1, out);
      else RenderNode(child, depth + 1, out);
    }
    *out += pad + "}\n";
  }

  void RenderNode(const std::string& id, int depth, std::string* out) const {
    const Node& n = nodes_.at(id);
    if (n.kind == Kind::kDatacenter || n.kind == Kind::kCluster) return;  // boxes are drawn by RenderBox
    std::string attrs = Attributes(n.kind);
    std::string label = Label(*n.summary);
    // The management VM is matched by reference value and gets a filled blue box and a second
    // label line.
    if (!mgmt_.empty() && id == mgmt_) {
      attrs = "shape=box, style=\"rounded,filled,bold\", fillcolor=lightblue";
      label += "\n(management VM)";
    }
    *out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + DotQuote(id) + " [label=" + DotQuote(label) +
            (attrs.empty() ? "" : ", " + attrs) + "];\n";
  }

  void Edge(const std::string& from, const std::string& to, const char* attrs, std::string* out) {
    // Drops edges with a missing end, self-loops and pairs already written; direction counts, so a
    // to b and b to a are distinct pairs.
    if (from.empty() || to.empty() || from == to || !edges_.insert({from, to}).second) return;
    *out += "  " + DotQuote(from) + " -> " + DotQuote(to) + (*attrs ? std::string(" [") + attrs + "]" : "") + ";\n";
  }

  void Edges(std::string* out) {
    // Containment: pools and vApps are looked for first in the parent chain; only vApps, VMs and
    // templates then fall back to their VApp and then their ResourcePool relation.
    for (Kind kind : {Kind::kPool, Kind::kVApp, Kind::kVM, Kind::kTemplate}) {
      for (const auto& id : order_[kind]) {
        const entity::Summary& s = *nodes_.at(id).summary;
        std::string parent = Ancestor(s, {Kind::kPool, Kind::kVApp});
        if (parent.empty() && kind != Kind::kPool) parent = First(s.VApp, {Kind::kVApp});
        if (parent.empty() && kind != Kind::kPool) parent = First(s.ResourcePool, {Kind::kPool});
        Edge(parent, id, "", out);
      }
    }
    for (Kind kind : {Kind::kVM, Kind::kTemplate}) {
      for (const auto& id : order_[kind]) {
        // Every host in the Host list that is a node gets a dashed edge, not only the first.
        for (const auto& h : nodes_.at(id).summary->Host) {
          if (Is(h->Reference().Value, {Kind::kHost})) Edge(id, h->Reference().Value, "style=dashed", out);
        }
      }
    }
    for (const auto& id : order_[Kind::kHost]) {
      const entity::Summary& s = *nodes_.at(id).summary;
      // Datastores and networks share one loop; these links have no arrowhead because they carry
      // no direction.
      for (const auto* list : {&s.Datastore, &s.Network}) {
        for (const auto& st : *list) {
          const std::string to = st->Reference().Value;
          if (Is(to, {Kind::kDatastore, Kind::kNetwork})) Edge(id, to, "arrowhead=none", out);
        }
      }
    }
    // Switch-to-network links come from both the switch's Network list and the network's Switch
    // list; both write switch to network, so edges_ turns a link named on both sides into one
    // line.
    for (const auto& id : order_[Kind::kSwitch]) {
      for (const auto& st : nodes_.at(id).summary->Network) {
        if (Is(st->Reference().Value, {Kind::kNetwork})) Edge(id, st->Reference().Value, "", out);
      }
    }
    for (const auto& id : order_[Kind::kNetwork]) {
      for (const auto& st : nodes_.at(id).summary->Switch) {
        if (Is(st->Reference().Value, {Kind::kSwitch})) Edge(st->Reference().Value, id, "", out);
      }
    }
  }

  const std::string mgmt_;
  // Reference value to kind and summary; every id in the other members is a key here.
  std::map<std::string, Node> nodes_;
  // Per-kind ids in overview order, which fixes the output order.
  std::map<Kind, std::vector<std::string>> order_;
  std::map<std::string, std::vector<std::string>> inside_;  // box id -> what it holds, in order
  // Ids outside every box, drawn at top level after the datacenters.
  std::vector<std::string> loose_;
  // Edges already written, as (from, to) pairs.
  std::set<std::pair<std::string, std::string>> edges_;
};

}  // namespace

// Walks the text rune by rune with DecodeRune, advancing by each rune's byte width; tabs, other
// controls below 0x20 and DEL become one blank each. Example: a, a quote, b, a line feed and c
// come out as "a\"b\nc", the backslashes written literally.
std::string DotQuote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto d = base::utf8::DecodeRune(text, i);
    const char32_t r = d.rune;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r == '\n') {
      out += "\\n";
    } else if (r < 0x20 || r == 0x7f) {
      out += ' ';
    } else {
      base::utf8::AppendRune(out, r);
    }
    i += d.width;
  }
  return out + "\"";
}

std::string OverviewDot(const si::entity::Overview& ov, const std::string& management_vm) {
  return Graph(ov, management_vm).Render();
}

}  // namespace orvikctl
