// The error value keeps its causes behind the message users see.
#include <gtest/gtest.h>

#include "common/error.h"

using tessivo::Error;
using tessivo::Result;

namespace {

Result<int> parse(bool ok)
{
    if (!ok)
        return tessivo::fail("outer", Error("inner"));
    return 7;
}

} // namespace

TEST(Error, OutermostMessageFirstAndCausesKept)
{
    auto result = parse(false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "outer");
    EXPECT_EQ(result.error().chain(), (std::vector<std::string>{"outer", "inner"}));
    EXPECT_EQ(result.error().full(), "outer: inner");
    EXPECT_EQ(result.error().context("top").message(), "top");
    EXPECT_EQ(*parse(true), 7);
}
