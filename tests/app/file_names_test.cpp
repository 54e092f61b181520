// Recording and snapshot names: the slug of a camera name, and new files that never replace old ones.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/file_names.h"
#include "temp_files.h"

using namespace tessivo;
using namespace tessivo::test;

// Each character that is not kept turns into one hyphen, and neighbouring hyphens are not merged:
// in "Cam #1" the space and the # give two. Hyphens at either end are dropped, so "-x-" is "x",
// and a name of which nothing is left, such as "!!!", falls back to "camera".
TEST(FileNames, SlugKeepsLettersAndNumbersOnly)
{
    struct Case {
        const char* name;
        const char* slug;
    } cases[] = {
        {"Ingresso Nord", "Ingresso-Nord"},
        {"Cam #1", "Cam--1"},
        {"!!!", "camera"},
        {"", "camera"},
        {"  Garage  ", "Garage"},
        {"Città/Portone", "Città-Portone"},
        {"東京 カメラ", "東京-カメラ"},
        {"Cam²½", "Cam²½"},
        {"a\tb\nc", "a-b-c"},
        {"-x-", "x"},
        // Alphabetic, not only letters: vowel signs and circled letters stay,
        // cantillation marks and a decomposed accent do not.
        {"\u0915\u0948\u092E\u0930\u093E", "\u0915\u0948\u092E\u0930\u093E"},
        {"\u24B6\u24B7", "\u24B6\u24B7"},
        {"\u05D0\u0591\u05D1", "\u05D0-\u05D1"},
        {"Cafe\u0301", "Cafe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::file_name_slug(c.name), c.slug) << c.name;
}

// Names of letters enough to pass the 255 bytes a file name may have.
TEST(FileNames, ALongSlugIsCutSoThatEveryFileNameFits)
{
    const std::string cjk = "\u6771"; // three bytes
    auto repeat = [](const std::string& text, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i)
            out += text;
        return out;
    };
    // The bound counts bytes but cuts between letters. 229 bytes hold 76 letters of three bytes
    // (228), since a 77th would need 231. After 228 bytes the two-byte é would end at 230, so it
    // is dropped whole, together with the x behind it. A hyphen that lands on byte 229 is trimmed
    // as a trailing one.
    struct Case {
        const char* what;
        std::string name;
        std::string slug;
    } cases[] = {
        {"250 ASCII letters", std::string(250, 'a'), std::string(229, 'a')},
        {"90 CJK letters", repeat(cjk, 90), repeat(cjk, 76)},
        {"exactly at the bound", std::string(229, 'b'), std::string(229, 'b')},
        {"a letter split by the bound", std::string(228, 'c') + "\u00e9x", std::string(228, 'c')},
        {"a hyphen at the bound", std::string(228, 'd') + " e", std::string(228, 'd')},
        {"short names stay", "Ingresso Nord", "Ingresso-Nord"},
    };
    // The expected slugs above are written out for a bound of 229. With the stamp's 16 bytes and
    // an extension of 4 that makes 249, which leaves 6 of the 255 for a counter such as "-2".
    ASSERT_EQ(app::MAX_SLUG_BYTES, 229u);
    auto folder = fresh_directory("tessivo-long-names");
    // The files stay until the end of the test, so each row needs a slug of its own; otherwise its
    // plain name would already be taken.
    for (const auto& c : cases) {
        std::string slug = app::file_name_slug(c.name);
        EXPECT_EQ(slug, c.slug) << c.what;
        // The name and the next one of the same second can both be made.
        for (const char* extension : {".mkv", ".jpg"}) {
            // The file made in the first pass makes the second pass, with the same stamp, move on
            // to "-2". Each extension starts again from the plain name.
            for (const char* expected_suffix : {"", "-2"}) {
                auto created = app::create_new_file(folder, slug, "20261230-120000", extension);
                ASSERT_TRUE(created) << c.what << ": " << created.error().message();
                EXPECT_EQ(created->path.filename().string(), slug + "-20261230-120000" + expected_suffix + extension);
                EXPECT_LE(created->path.filename().string().size(), 255u);
                ASSERT_TRUE(app::write_and_close(*created, "x"));
            }
        }
    }
    std::filesystem::remove_all(folder);
}

TEST(FileNames, NewFilesNeverReplaceOldOnes)
{
    auto folder = fresh_directory("tessivo-names");
    write_file(folder / "cam-20260101-120000.jpg", "old");
    write_file(folder / "cam-20260101-120000-2.jpg", "older");
    // The plain name and "-2" are both taken, so the first free name carries a 3.
    auto created = app::create_new_file(folder, "cam", "20260101-120000", ".jpg");
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(created->path, folder / "cam-20260101-120000-3.jpg");
    ASSERT_TRUE(app::write_and_close(*created, "new"));
    EXPECT_EQ(read_bytes(folder / "cam-20260101-120000.jpg"), "old");
    EXPECT_EQ(read_bytes(folder / "cam-20260101-120000-2.jpg"), "older");
    EXPECT_EQ(read_bytes(created->path), "new");

    // A missing folder is reported as an error and not created on the way.
    auto missing = app::create_new_file(folder / "missing", "cam", "20260101-120000", ".jpg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory");
    std::filesystem::remove_all(folder);
}
