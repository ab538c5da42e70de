// The failure notice made to fit its line: quoted paths give way in the
// middle, what follows them stays whole.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "screen/literal.h"
#include "screen/message.h"

namespace {

class ShortenQuoted : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(ShortenQuoted, PathsGiveWayInTheMiddle)
{
    const std::string denied = "cp: cannot create regular file '/a/long/path/to/file': Permission denied";
    struct {
        std::string text;
        int width;
        std::string shown;
    } cases[] = {
        // Fits: unchanged.
        {denied, 80, denied},
        {denied, static_cast<int>(denied.size()), denied},
        // One column short: four characters of the path give way to the three dots, in
        // its middle.
        {denied, static_cast<int>(denied.size()) - 1,
         "cp: cannot create regular file '/a/long/.../to/file': Permission denied"},
        {denied, 60, "cp: cannot create regular file '/a...ile': Permission denied"},
        // Down to "...", then without the quotes when only that makes it fit.
        {denied, 56, "cp: cannot create regular file '...e': Permission denied"},
        {denied, 55, "cp: cannot create regular file '...': Permission denied"},
        {denied, 54, "cp: cannot create regular file ...: Permission denied"},
        // Not even then: the quotes stay, the line is cut at its edge.
        {denied, 52, "cp: cannot create regular file '...': Permission denied"},
        // Two paths: the longer gives way first.
        {"cp: cannot overwrite non-directory '/dst/x' with directory '/src/a/much/longer/x'", 70,
         "cp: cannot overwrite non-directory '/dst/x' with directory '/sr...r/x'"},
        {"cp: cannot overwrite non-directory '/dst/x' with directory '/src/a/much/longer/x'", 62,
         "cp: cannot overwrite non-directory '...x' with directory '...'"},
        // Curly quotes; a wide character counts two columns and is never split.
        {"cp: cannot stat \u2018/\u6f22\u5b57\u6f22\u5b57/x\u2019: No such file or directory", 52,
         "cp: cannot stat \u2018/.../x\u2019: No such file or directory"},
        // No quotes: nothing to shorten; control characters as the line shows them.
        {"cp: no quotes here: reason", 10, "cp: no quotes here: reason"},
        {"cp: '/a\nb': Bad", 20, "cp: '/a^Jb': Bad"},
        {"cp: '/a\nb': Bad", 12, "cp: ...: Bad"},
    };
    for (const auto &c : cases) {
        std::string got = shorten_quoted(c.text, c.width);
        EXPECT_EQ(got, c.shown) << c.text << " in " << c.width;
        if (got != visible_text(c.text) && got.find("'...'") == std::string::npos &&
            got.find("\u2018...\u2019") == std::string::npos) {
            EXPECT_LE(text_width(got), c.width) << got;
        }
    }
}

}  // namespace
