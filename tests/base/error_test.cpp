/*
 * Checks that base::Result treats a default base::Error, which stands for success, as a failure
 * that IsSuccessAsFailure can detect. It must do so however that error enters: by direct
 * assignment, through std::unexpected, or by conversion from a plain std::expected. A real error
 * and a real value must still pass through unchanged.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace {

TEST(Result, NeverHoldsASuccessAsItsFailure) {
  base::Result<int> from_success = base::Error();
  ASSERT_FALSE(from_success);
  EXPECT_TRUE(base::IsSuccessAsFailure(from_success.error()));
  // Such a failure must not print the "<nil>" that Sprintf gives an empty base::Error, so it
  // cannot be mistaken for success in a message.
  EXPECT_NE(from_success.error().message(), "<nil>");

  base::Result<int> from_unexpected = std::unexpected(base::Error());
  EXPECT_TRUE(base::IsSuccessAsFailure(from_unexpected.error()));

  std::expected<int, base::Error> plain = std::unexpected(base::Error());
  base::Result<int> from_expected = plain;
  EXPECT_TRUE(base::IsSuccessAsFailure(from_expected.error()));

  base::Result<std::string> failed = base::Error("boom", "test.Kind");
  EXPECT_EQ(failed.error().message(), "boom");
  EXPECT_TRUE(base::IsKind(failed.error(), "test.Kind"));
  EXPECT_FALSE(base::IsSuccessAsFailure(failed.error()));

  base::Result<int> value = 3;
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 3);
}

}  // namespace
