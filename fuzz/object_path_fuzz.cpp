// The object path parser and the walk: any text parses or fails cleanly, and a
// parsed path walks a small record and dynamic content without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "utils/reflect/object_path.h"
#include "utils/reflect/reflect.h"

namespace {

struct Node {
  static constexpr std::string_view kTypeName = "fuzz.Node";
  std::string Name = "n";
  std::vector<int> List{1, 2, 3};
  std::map<std::string, std::string> Labels{{"a", "b"}};
  std::map<int, int> Slots{{1, 2}};
  base::Dynamic Spec = *base::json::Parse(R"({"a":{"b":[1,"x",{"c":null}]}})");
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &Node::Name), base::Field("List", &Node::List),
                      base::Field("Labels", &Node::Labels), base::Field("Slots", &Node::Slots),
                      base::Field("Spec", &Node::Spec)};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto path = utils::NewObjectPath(text);
  if (path) {
    // The chain is whole: links agree both ways and the ends are reached.
    utils::ObjectPath* prev = nullptr;
    for (auto s = *path; s; s = s->Next()) {
      if (s->Prev().get() != prev) std::abort();
      if (s->Path().size() > text.size()) std::abort();
      prev = s.get();
    }
    if ((*path)->Bottom().get() != prev || prev->Top() != *path) std::abort();
  }
  static Node node;
  auto r = utils::GetValue(&node, text);
  (void)r;
  auto s = utils::GetValueAsStr(node.Spec, text);
  (void)s;
  return 0;
}
