// The inventory's SOAP methods (argument reading and result writing), its test
// hooks under /_sim/inventory, and its part of the command line and configuration.
#include <pugixml.hpp>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <sstream>

#include "base/format.h"
#include "manager-sim/inventory.h"
#include "manager-sim/inventory_setup.h"
#include "manager-sim/rest.h"
#include "manager-sim/soap.h"

namespace managersim {
namespace {

// Gives the direct element children whose LocalName equals local, in document order; text,
// comments and deeper descendants are skipped. A null parent gives an empty list, so callers need
// not check that an optional element exists.
std::vector<pugi::xml_node> Children(const pugi::xml_node& parent, const std::string& local) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : parent.children()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) out.push_back(c);
  }
  return out;
}

// A missing node gives two empty strings, since pugixml returns empty text for null nodes and
// attributes.
Ref RefOf(const pugi::xml_node& n) { return {n.attribute("type").value(), n.child_value()}; }

// Only the exact text true or 1 counts; an absent element, false, 0 or True all give false.
bool BoolOf(const pugi::xml_node& n) {
  std::string v = n.child_value();
  return v == "true" || v == "1";
}

// Gives an integer only when it fills the whole text: 30 gives 30, while 30s, an absent node or a
// number too large for int give none.
std::optional<int> IntOf(const pugi::xml_node& n) {
  if (!n) return std::nullopt;
  try {
    std::size_t used = 0;
    std::string text = n.child_value();
    int v = std::stoi(text, &used);
    if (used == text.size()) return v;
  } catch (...) {
  }
  return std::nullopt;
}

// Takes the part after the colon of the first attribute named prefix:type, whatever the prefix:
// ns:TraversalSpec gives TraversalSpec. A value without a colon is returned whole, and no such
// attribute gives the empty string.
std::string XsiType(const pugi::xml_node& n) {
  for (pugi::xml_attribute a : n.attributes()) {
    std::string name = a.name();
    if (name.size() > 5 && name.ends_with(":type")) {
      std::string v = a.value();
      auto colon = v.find(':');
      return colon == std::string::npos ? v : v.substr(colon + 1);
    }
  }
  return "";
}

SelectionIn ReadSelection(const pugi::xml_node& n, int depth) {
  SelectionIn s;
  s.name = Child(n, "name").child_value();
  // A traversal rule is marked by its xsi:type; without one, an entry that
  // carries a path is read as a rule too.
  s.traversal = XsiType(n) == "TraversalSpec" || (XsiType(n).empty() && Child(n, "path"));
  // A reference by name keeps only its name. Past 64 levels of nesting a rule keeps its name and
  // nothing else, which bounds the recursion on deeply nested requests.
  if (!s.traversal || depth > 64) return s;
  s.type = Child(n, "type").child_value();
  s.path = Child(n, "path").child_value();
  s.skip = BoolOf(Child(n, "skip"));
  for (const auto& c : Children(n, "selectSet")) s.select.push_back(ReadSelection(c, depth + 1));
  return s;
}

// Reads every propSet and objectSet entry in document order, starting each object's selections at
// depth 0; absent elements read as empty text or false.
FilterSpecIn ReadFilterSpec(const pugi::xml_node& n) {
  FilterSpecIn spec;
  for (const auto& p : Children(n, "propSet")) {
    PropertySpecIn ps;
    ps.type = Child(p, "type").child_value();
    ps.all = BoolOf(Child(p, "all"));
    for (const auto& path : Children(p, "pathSet")) ps.paths.push_back(path.child_value());
    spec.props.push_back(std::move(ps));
  }
  for (const auto& o : Children(n, "objectSet")) {
    ObjectSpecIn os;
    os.obj = RefOf(Child(o, "obj"));
    os.skip = BoolOf(Child(o, "skip"));
    for (const auto& s : Children(o, "selectSet")) os.select.push_back(ReadSelection(s, 0));
    spec.objects.push_back(std::move(os));
  }
  spec.report_missing = BoolOf(Child(n, "reportMissingObjectsInResults"));
  return spec;
}

// Gives the element's content without its own tag, each child printed raw with no indentation or
// newlines, so the content of defaultPortConfig can be kept as markup.
std::string InnerXml(const pugi::xml_node& n) {
  std::ostringstream out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) c.print(out, "", pugi::format_raw);
  return out.str();
}

// Both parts go through XmlText; for Folder and group-v3 the result is <returnval
// type="Folder">group-v3</returnval>.
std::string RefXml(const char* element, const Ref& r) {
  return base::Sprintf("<%s type=\"%s\">%s</%s>", element, XmlText(r.type), XmlText(r.value), element);
}

// Gives true when the outcome holds a fault, which has then already been written as the answer, so
// the caller must not reply again.
template <class T>
bool Failed(Call& call, const SoapOutcome<T>& r) {
  if (r) return false;
  Fault(call, r.error().name, r.error().text);
  return true;
}

}  // namespace

// Gives true when it wrote a reply or a fault, and false for any other method so the caller can
// look elsewhere. _this, read once, is the target that most methods act on.
bool ServeInventory(Inventory& inv, Call& call, const std::string& method, const pugi::xml_node& node,
                    const std::string& session) {
  // The destructor records the elapsed time under the method name on every return, including the
  // false one for methods served elsewhere.
  struct Timer {
    Inventory& inv;
    const std::string& method;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~Timer() {
      inv.Spent(method, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    }
  } timer{inv, method};
  const Ref self = RefOf(Child(node, "_this"));
  auto ref_reply = [&](const SoapOutcome<Ref>& r) {
    if (!Failed(call, r)) ReplyContent(call, method, RefXml("returnval", *r));
  };
  auto done = [&](const SoapOutcome<void>& r) {
    if (!Failed(call, r)) Reply(call, method, "");
  };
  // Wraps the inventory's new id in a reference of the given type and passes a fault through
  // unchanged.
  auto as_ref = [](const SoapOutcome<std::string>& r, const char* type) -> SoapOutcome<Ref> {
    if (!r) return std::unexpected(r.error());
    return Ref{type, *r};
  };

  if (method == "FindByUuid") {
    // Only a _this whose value is SearchIndex serves this method; any other gets the same fault as
    // a deleted object.
    if (self.value != "SearchIndex") {
      Fault(call, "ManagedObjectNotFound", "The object has already been deleted or has not been completely created");
      return true;
    }
    pugi::xml_node inst = Child(node, "instanceUuid");
    // instanceUuid is optional and reads as false when absent; no match answers with empty content
    // rather than a fault.
    auto r = inv.FindByUuid(Child(node, "uuid").child_value(), BoolOf(Child(node, "vmSearch")), inst && BoolOf(inst));
    if (!Failed(call, r)) ReplyContent(call, method, *r ? RefXml("returnval", **r) : "");
  } else if (method == "CreatePropertyCollector") {
    ref_reply(as_ref(inv.CreatePropertyCollector(session, self.value), "PropertyCollector"));
  } else if (method == "DestroyPropertyCollector") {
    done(inv.DestroyPropertyCollector(session, self.value));
  } else if (method == "CreateContainerView") {
    std::vector<std::string> types;
    for (const auto& t : Children(node, "type")) types.push_back(t.child_value());
    ref_reply(as_ref(inv.CreateContainerView(session, RefOf(Child(node, "container")), types,
                                             BoolOf(Child(node, "recursive"))),
                     "ContainerView"));
  } else if (method == "CreateListView") {
    std::vector<Ref> objs;
    for (const auto& o : Children(node, "obj")) objs.push_back(RefOf(o));
    ref_reply(as_ref(inv.CreateListView(session, objs), "ListView"));
  } else if (method == "ModifyListView") {
    std::vector<Ref> add, remove;
    for (const auto& o : Children(node, "add")) add.push_back(RefOf(o));
    for (const auto& o : Children(node, "remove")) remove.push_back(RefOf(o));
    // Each reference the inventory could not resolve comes back as its own returnval; none gives
    // empty content.
    auto r = inv.ModifyListView(session, self.value, add, remove);
    if (!Failed(call, r)) {
      std::string content;
      for (const auto& u : *r) content += RefXml("returnval", u);
      ReplyContent(call, method, content);
    }
  } else if (method == "DestroyView") {
    done(inv.DestroyView(session, self.value));
  } else if (method == "CreateFilter") {
    pugi::xml_node spec = Child(node, "spec");
    // A missing spec is refused here, before the inventory is touched.
    if (!spec) {
      Fault(call, "InvalidArgument", "A specified parameter was not correct: spec");
      return true;
    }
    ref_reply(as_ref(inv.CreateFilter(session, self.value, ReadFilterSpec(spec), BoolOf(Child(node, "partialUpdates"))),
                     "PropertyFilter"));
  } else if (method == "DestroyPropertyFilter") {
    done(inv.DestroyPropertyFilter(session, self.value));
  } else if (method == "WaitForUpdatesEx") {
    pugi::xml_node version = Child(node, "version");
    pugi::xml_node options = Child(node, "options");
    std::optional<std::string> v;
    // An absent version means the first call; a present but empty one is passed as an empty string
    // rather than none.
    if (version) v = version.child_value();
    // Initial collections answer megabytes: the update set is written straight into the reply.
    std::string reply = ReplyHead(method);
    // With no options element, both limits read as none.
    auto r = inv.WaitForUpdatesEx(session, self.value, v, IntOf(Child(options, "maxWaitSeconds")),
                                  IntOf(Child(options, "maxObjectUpdates")), reply);
    if (Failed(call, r)) return true;
    // The head is sent only when updates were appended. When the wait ended without changes, or on
    // a fault, it is dropped, and either an empty reply or the fault goes out instead.
    if (*r) {
      FinishReply(call, method, std::move(reply));
    } else {
      Reply(call, method, "");
    }
  } else if (method == "RetrieveProperties") {
    std::vector<FilterSpecIn> specs;
    for (const auto& s : Children(node, "specSet")) specs.push_back(ReadFilterSpec(s));
    auto r = inv.RetrieveProperties(session, self.value, specs);
    if (!Failed(call, r)) {
      std::string content;
      for (const auto& oc : *r) content += "<returnval>" + oc + "</returnval>";
      ReplyContent(call, method, content);
    }
  } else if (method == "CreateDVPortgroup_Task") {
    std::vector<PortgroupSpecIn> specs;
    for (const auto& s : Children(node, "spec")) {
      PortgroupSpecIn p;
      p.name = Child(s, "name").child_value();
      p.description = Child(s, "description").child_value();
      p.type = Child(s, "type").child_value();
      if (pugi::xml_node pc = Child(s, "defaultPortConfig")) {
        p.port_config_type = XsiType(pc);
        // A defaultPortConfig with no type attribute gets a fixed default record type; with no
        // defaultPortConfig at all, both fields stay empty.
        if (p.port_config_type.empty()) p.port_config_type = "KorvaneDVSPortSetting";
        p.port_config_xml = InnerXml(pc);
      }
      specs.push_back(std::move(p));
    }
    // The inventory already gives a Task reference, so no as_ref is needed; _this names the
    // distributed switch.
    ref_reply(inv.CreateDVPortgroupTask(self.value, specs));
  } else {
    return false;
  }
  return true;
}

// Each handler holds a shared_ptr to the inventory, which keeps it alive for as long as the router
// keeps the handler.
void RegisterInventoryHooks(Router& router, std::shared_ptr<Inventory> inventory) {
  router.Add("GET", "/_sim/inventory", [inventory](Call& call) { ReplyJson(call, 200, inventory->Summary()); });
  // The id is everything after the prefix, slashes included; an unknown id answers not found.
  router.Add("GET", "/_sim/inventory/(.+)", [inventory](Call& call) {
    nlohmann::json j = inventory->Describe(call.match[1]);
    if (j.is_null()) return ReplyError(call, NotFound("no such object: " + call.match[1]));
    ReplyJson(call, 200, j);
  });
  // An inventory description may be larger than the kit's usual body cap.
  router.Add("POST", "/_sim/inventory", [inventory](Call& call) {
    // The cap is raised before ReadAll so that the read uses it: 64 << 20 is 67,108,864 bytes,
    // i.e. 64 MiB.
    call.max_body = 64 << 20;
    auto body = call.ReadAll();
    if (!body) return ReplyError(call, InvalidArgument("unreadable body"));
    // Parsing with exceptions off marks bad JSON as discarded instead of throwing.
    auto j = nlohmann::json::parse(*body, nullptr, false);
    if (j.is_discarded()) return ReplyError(call, InvalidArgument("the body is not JSON"));
    if (auto err = inventory->Apply(j)) return ReplyError(call, InvalidArgument(err.message()));
    // Success answers with the same summary as the GET, so the caller sees the new change number.
    ReplyJson(call, 200, inventory->Summary());
  }, {.stream_body = true});
}

}  // namespace managersim
