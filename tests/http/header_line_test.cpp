#include "utils/http/header_line.h"

#include <gtest/gtest.h>

#include <string>

namespace utils::http {
namespace {

TEST(ReadHeadLineTest, StatusLines) {
  struct Case {
    std::string line;
    int status;
    std::string status_line;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200, "200 OK"},
      {"HTTP/2 404\r\n", 404, "404 Not Found"},
      {"HTTP/1.1 418 I'm a teapot\r\n", 418, "418 I'm a teapot"},
      {"HTTP/1.1 599\r\n", 599, "599"},
      {"HTTP/1.1 99999999999999999999 Huge\r\n", 0, "99999999999999999999 Huge"},
      {"HTTP/1.1 2x0 Odd\r\n", 0, "2x0 Odd"},
      {"HTTP/1.1 -80 OK\r\n", 0, "-80 OK"},
      {"HTTP/1.1 +20 OK\r\n", 0, "+20 OK"},
      {"HTTP/1.1\r\n", 0, ""},
  };
  for (const auto& c : cases) {
    Response resp;
    resp.headers.Add("Stale", "from an interim reply");
    EXPECT_EQ(ReadHeadLine(c.line, resp), HeadLine::kStatus) << c.line;
    EXPECT_EQ(resp.status, c.status) << c.line;
    EXPECT_EQ(resp.status_line, c.status_line) << c.line;
    EXPECT_FALSE(resp.headers.Has("Stale")) << c.line;
  }
}

TEST(ReadHeadLineTest, FieldsAndEnd) {
  Response resp;
  EXPECT_EQ(ReadHeadLine("Content-Type: \t application/json\r\n", resp), HeadLine::kField);
  EXPECT_EQ(ReadHeadLine("X-Empty:\r\n", resp), HeadLine::kField);
  EXPECT_EQ(ReadHeadLine("no colon here\r\n", resp), HeadLine::kIgnored);
  EXPECT_EQ(ReadHeadLine("\r\n", resp), HeadLine::kEnd);
  EXPECT_EQ(resp.headers.Get("content-type"), "application/json");
  EXPECT_TRUE(resp.headers.Has("X-Empty"));
  EXPECT_EQ(resp.headers.Get("X-Empty"), "");
}

}  // namespace
}  // namespace utils::http
