// The first argument alone decides between the command line and the desktop application.
#include <gtest/gtest.h>

#include "main/entry.h"

using namespace tessivo::entry;

TEST(Entry, OnlyTheFourWordsTakeTheCommandLine)
{
    EXPECT_FALSE(is_command_line({"tessivo"}));
    for (const char* word : {"info", "meta", "probe", "resolve"})
        EXPECT_TRUE(is_command_line({"tessivo", word})) << word;
    for (const char* word : {"Probe", "probe2", "--probe", "", " info", "info "})
        EXPECT_FALSE(is_command_line({"tessivo", word})) << word;
    EXPECT_TRUE(is_command_line({"tessivo", "probe", "extra", "args"}));
}

TEST(Entry, ArgumentsThatAreNotUtf8BecomeReplacementCharacters)
{
    char program[] = "tessivo";
    char bad[] = "ho\xffst";
    char* argv[] = {program, bad, nullptr};
    auto arguments = collect_arguments(2, argv);
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0], "tessivo");
    EXPECT_EQ(arguments[1], "ho\xEF\xBF\xBDst");
}
