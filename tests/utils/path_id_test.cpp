#include "utils/path_id.h"

#include <gtest/gtest.h>

#include <string>

namespace utils {
namespace {

TEST(CheckPathIDTest, AcceptsPlainSegments) {
  for (const std::string& id : std::initializer_list<std::string>{"a", "library-1", "7d3f1c2e-0b9a-4c11-9a3e-12ab34cd56ef", "vm-42:x~y", std::string(1024, 'x')}) {
    EXPECT_TRUE(CheckPathID("library", id).ok()) << id;
  }
}

TEST(CheckPathIDTest, RefusesWhatWouldChangeThePath) {
  struct Case {
    std::string id;
    std::string message;
  };
  const Case cases[] = {
      {"", "invalid library id: empty"},
      {"a/b", "invalid library id \"a/b\": it may not hold spaces, control characters or \"/\""},
      {"..", ""},  // a plain segment: allowed (the manager's ids are opaque)
      {"a b", "invalid library id \"a b\": it may not hold spaces, control characters or \"/\""},
      {"a\nb", "invalid library id \"a\\nb\": it may not hold spaces, control characters or \"/\""},
      {std::string("a\0b", 3), "invalid library id \"a\\x00b\": it may not hold spaces, control characters or \"/\""},
      {"a\x7f", "invalid library id \"a\\x7f\": it may not hold spaces, control characters or \"/\""},
  };
  for (const auto& c : cases) {
    auto err = CheckPathID("library", c.id);
    if (c.message.empty()) {
      EXPECT_TRUE(err.ok()) << c.id;
    } else {
      EXPECT_EQ(err.message(), c.message);
    }
  }
}

TEST(CheckPathIDTest, LongIdIsRefusedWithoutBeingCopiedWhole) {
  const std::string id(60 << 20, 'a');
  auto err = CheckPathID("library", id);
  ASSERT_FALSE(err.ok());
  EXPECT_LT(err.message().size(), 200u);
  EXPECT_NE(err.message().find("62914560 bytes long (at most 1024)"), std::string::npos) << err.message();
  EXPECT_FALSE(CheckPathID("item", std::string(1025, 'b')).ok());
}

}  // namespace
}  // namespace utils
