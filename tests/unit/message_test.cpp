// The failure notice made to fit its line: quoted paths give way in the middle, then the words
// before the reason at the end; the reason stays whole.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "screen/literal.h"
#include "screen/message.h"

namespace {

class FitKeepingReason : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

// One case: the text in `width` columns is `shown`; `wider` when the result is still wider
// than the line, which then cuts it at its edge.
struct fit_case {
    std::string text;
    int width;
    std::string shown;
    bool wider;
};

void check(const fit_case &c)
{
    std::string got = fit_keeping_reason(c.text, c.width);
    EXPECT_EQ(got, c.shown) << c.text << " in " << c.width;
    if (c.wider)
        EXPECT_GT(text_width(got), c.width) << got;
    else
        EXPECT_LE(text_width(got), c.width) << got;
}

const std::string denied = "cp: cannot create regular file '/a/long/path/to/file': Permission denied";

TEST_F(FitKeepingReason, PathsGiveWayInTheMiddle)
{
    const fit_case cases[] = {
        // Fits: unchanged.
        {denied, 80, denied, false},
        {denied, static_cast<int>(denied.size()), denied, false},
        // One column short: four characters of the path give way to the three dots, in
        // its middle.
        {denied, static_cast<int>(denied.size()) - 1,
         "cp: cannot create regular file '/a/long/.../to/file': Permission denied", false},
        {denied, 60, "cp: cannot create regular file '/a...ile': Permission denied", false},
        // Down to "...", then without the quotes when only that makes it fit.
        {denied, 56, "cp: cannot create regular file '...e': Permission denied", false},
        {denied, 55, "cp: cannot create regular file '...': Permission denied", false},
        {denied, 54, "cp: cannot create regular file ...: Permission denied", false},
        // Two paths: the longer gives way first.
        {"cp: cannot overwrite non-directory '/dst/x' with directory '/src/a/much/longer/x'", 70,
         "cp: cannot overwrite non-directory '/dst/x' with directory '/sr...r/x'", false},
        {"cp: cannot overwrite non-directory '/dst/x' with directory '/src/a/much/longer/x'", 62,
         "cp: cannot overwrite non-directory '...x' with directory '...'", false},
        // Curly quotes; a wide character counts two columns and is never split.
        {"cp: cannot stat \u2018/\u6f22\u5b57\u6f22\u5b57/x\u2019: No such file or directory", 52,
         "cp: cannot stat \u2018/.../x\u2019: No such file or directory", false},
        // Control characters as the line shows them.
        {"cp: '/a\nb': Bad", 20, "cp: '/a^Jb': Bad", false},
        {"cp: '/a\nb': Bad", 12, "cp: ...: Bad", false},
    };
    for (const fit_case &c : cases)
        check(c);
}

TEST_F(FitKeepingReason, WordsBeforeTheReasonGiveWayToo)
{
    const std::string path(270, 'p');
    const std::string read_only = "Copy failed for 1 item: cp: cannot create regular file '/" + path +
                                  "': Read-only file system";
    const fit_case cases[] = {
        // The fixed words fill an 80-column status line even with the path at "...": the
        // start stays as far as it fits, the reason whole.
        {read_only, 79, "Copy failed for 1 item: cp: cannot create regular fil...: Read-only file system",
         false},
        // Without the quotes it would still not fit, so they stay until the words give way.
        {denied, 52, "cp: cannot create regular file...: Permission denied", false},
        // A cut inside a path moves to before it: a path is shown whole or not at all.
        {"cp: cannot create hard link '/dst/one/link' to '/src/two/target': Operation not permitted",
         59, "cp: cannot create hard link ...: Operation not permitted", false},
        // Wide characters in the fixed words: never split, the line one column short instead.
        {"cp: \u901a\u5e38\u30d5\u30a1\u30a4\u30eb '/" + path +
             "' \u3092\u4f5c\u6210\u3067\u304d\u307e\u305b\u3093: \u8aad\u307f\u8fbc\u307f"
             "\u5c02\u7528\u30d5\u30a1\u30a4\u30eb\u30b7\u30b9\u30c6\u30e0\u3067\u3059",
         46,
         "cp: \u901a\u5e38...: \u8aad\u307f\u8fbc\u307f\u5c02\u7528\u30d5\u30a1\u30a4"
         "\u30eb\u30b7\u30b9\u30c6\u30e0\u3067\u3059",
         false},
        // Only the reason and the dots fit: nothing of the start is left.
        {denied, 22, "...: Permission denied", false},
        // The reason alone, from its start, when not even the dots fit beside it, and when it
        // is wider than the line by itself.
        {denied, 20, "Permission denied", false},
        {denied, 12, "Permission denied", true},
        // A message without quoted paths, or without a reason after them, is cut at the
        // line's edge as it is.
        {"cp: no quotes here: reason", 10, "cp: no quotes here: reason", true},
        {"cp: cannot overwrite non-directory '/dst/x' with directory '/src/a/much/longer/x'", 50,
         "cp: cannot overwrite non-directory '...' with directory '...'", true},
    };
    for (const fit_case &c : cases)
        check(c);
}

}  // namespace
