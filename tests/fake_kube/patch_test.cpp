// Strategic merge patches as kubectl apply computes them for built-in kinds, and
// the plain merge patch they differ from.
#include "fake-kube-apiserver/patch.h"

#include <gtest/gtest.h>

namespace fakekube {
namespace {

struct Case {
  const char* name;
  const char* target;
  const char* patch;
  const char* want;
};

const Case kStrategic[] = {
    {"containers merge by name, new ones append",
     R"({"spec":{"containers":[{"name":"a","image":"x:1","args":["1"]},{"name":"b","image":"y:1"}]}})",
     R"({"spec":{"containers":[{"name":"b","image":"y:2"},{"name":"c","image":"z:1"}]}})",
     R"({"spec":{"containers":[{"name":"a","image":"x:1","args":["1"]},{"name":"b","image":"y:2"},{"name":"c","image":"z:1"}]}})"},
    {"$patch delete removes one element",
     R"({"spec":{"containers":[{"name":"a"},{"name":"b"}]}})",
     R"({"spec":{"containers":[{"name":"a","$patch":"delete"}]}})",
     R"({"spec":{"containers":[{"name":"b"}]}})"},
    {"$setElementOrder orders the merged list",
     R"({"spec":{"containers":[{"name":"a"},{"name":"b"}]}})",
     R"({"spec":{"$setElementOrder/containers":[{"name":"b"},{"name":"a"}],"containers":[{"name":"a","image":"i"}]}})",
     R"({"spec":{"containers":[{"name":"b"},{"name":"a","image":"i"}]}})"},
    {"lists without a merge key are replaced",
     R"({"spec":{"containers":[{"name":"a","args":["1","2"]}]}})",
     R"({"spec":{"containers":[{"name":"a","args":["3"]}]}})",
     R"({"spec":{"containers":[{"name":"a","args":["3"]}]}})"},
    {"finalizers merge as a set",
     R"({"metadata":{"finalizers":["a","b"]}})",
     R"({"metadata":{"finalizers":["b","c"]}})",
     R"({"metadata":{"finalizers":["a","b","c"]}})"},
    {"$deleteFromPrimitiveList removes values",
     R"({"metadata":{"finalizers":["a","b"]}})",
     R"({"metadata":{"$deleteFromPrimitiveList/finalizers":["a"]}})",
     R"({"metadata":{"finalizers":["b"]}})"},
    {"null deletes a key; maps merge",
     R"({"data":{"a":"1","b":"2"},"metadata":{"labels":{"x":"1"}}})",
     R"({"data":{"a":null,"c":"3"},"metadata":{"labels":{"y":"2"}}})",
     R"({"data":{"b":"2","c":"3"},"metadata":{"labels":{"x":"1","y":"2"}}})"},
    {"$patch replace on a map replaces it",
     R"({"data":{"a":"1","b":"2"}})",
     R"({"data":{"$patch":"replace","c":"3"}})",
     R"({"data":{"c":"3"}})"},
    {"$retainKeys drops the keys it does not name",
     R"({"spec":{"volumes":[{"name":"v","emptyDir":{},"hostPath":{"path":"/x"}}]}})",
     R"({"spec":{"volumes":[{"name":"v","$retainKeys":["name","hostPath"],"hostPath":{"path":"/y"}}]}})",
     R"({"spec":{"volumes":[{"name":"v","hostPath":{"path":"/y"}}]}})"},
    {"conditions merge by type",
     R"({"status":{"conditions":[{"type":"Ready","status":"False"},{"type":"Done","status":"False"}]}})",
     R"({"status":{"conditions":[{"type":"Done","status":"True"}]}})",
     R"({"status":{"conditions":[{"type":"Ready","status":"False"},{"type":"Done","status":"True"}]}})"},
};

TEST(StrategicMergePatch, AppliesKubectlPatches) {
  for (const Case& c : kStrategic) {
    auto got = ApplyStrategicMergePatch(nlohmann::json::parse(c.target), nlohmann::json::parse(c.patch));
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, nlohmann::json::parse(c.want)) << c.name;
  }
}

TEST(StrategicMergePatch, RejectsElementsWithoutMergeKey) {
  auto got = ApplyStrategicMergePatch(nlohmann::json::parse(R"({"spec":{"containers":[{"name":"a"}]}})"),
                                      nlohmann::json::parse(R"({"spec":{"containers":[{"image":"x"}]}})"));
  EXPECT_FALSE(got);
}

TEST(MergePatch, ReplacesListsWhole) {
  auto got = ApplyMergePatch(nlohmann::json::parse(R"({"spec":{"containers":[{"name":"a"},{"name":"b"}]}})"),
                             nlohmann::json::parse(R"({"spec":{"containers":[{"name":"b","image":"x"}]}})"));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, nlohmann::json::parse(R"({"spec":{"containers":[{"name":"b","image":"x"}]}})"));
}

}  // namespace
}  // namespace fakekube
