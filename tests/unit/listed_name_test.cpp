// How the listing mode writes a name: one line per entry whatever the name holds, and every
// valid UTF-8 character that is not a control left as it is.
#include <gtest/gtest.h>

#include <string>

#include "shell/app.h"

namespace {

TEST(ListedName, EscapesWhatCouldBreakALine) {
    struct name_case {
        std::string name, listed;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"-lead", "-lead"},
        {"a\\b", "a\\\\b"},
        {"a\\n", "a\\\\n"},  // a backslash and an n stay apart from a newline
        {"line\nbreak", "line\\nbreak"},
        {"tab\there", "tab\\there"},
        {"\r\x01\x1b[31m\x7f", "\\x0d\\x01\\x1b[31m\\x7f"},
        {std::string("nul\0in", 6), "nul\\x00in"},
        // Valid UTF-8 of two, three and four bytes, a no-break space among them.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
        // C1 controls (U+0080..U+009F) are controls too.
        {"next\xc2\x85line \xc2\x9b" "31m", "next\\xc2\\x85line \\xc2\\x9b31m"},
        // Not UTF-8: stray continuation, overlong forms, a surrogate, beyond U+10FFFF, bytes
        // that never begin a character, sequences cut short (at the end and before ASCII).
        {"\x80", "\\x80"},
        {"\xc0\xaf \xc1\xbf", "\\xc0\\xaf \\xc1\\xbf"},
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xf5\xfe\xff", "\\xf5\\xfe\\xff"},
        {"a\xe2\x82", "a\\xe2\\x82"},
        {"\xe2\x82z\xc3", "\\xe2\\x82z\\xc3"},
        {"\xf0\x9f\x98", "\\xf0\\x9f\\x98"},
        // The last valid characters at each edge stay.
        {"\xed\x9f\xbf \xee\x80\x80 \xf4\x8f\xbf\xbf \xdf\xbf", "\xed\x9f\xbf \xee\x80\x80 \xf4\x8f\xbf\xbf \xdf\xbf"},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(listed_name(c.name), c.listed);
        // Appended to what is there already.
        std::string line = "1\t";
        append_listed_name(line, c.name);
        EXPECT_EQ(line, "1\t" + c.listed);
    }
}

// Long runs of plain bytes are looked at eight at a time: a byte that needs an escape is found
// wherever it lies in such a word, and the bytes at the edges of plain ASCII never are escaped.
TEST(ListedName, EveryPlaceInALongName) {
    struct byte_case {
        std::string byte, listed;
    } cases[] = {
        {"\\", "\\\\"}, {"\n", "\\n"}, {"\x1f", "\\x1f"}, {"\x7f", "\\x7f"},
        {"\x80", "\\x80"}, {"\xff", "\\xff"}, {"\xc3\xa9", "\xc3\xa9"}, {" ", " "},
        {"~", "~"}, {"[", "["}, {"]", "]"},
    };
    for (const byte_case &c : cases) {
        for (size_t at = 0; at < 20; ++at) {
            SCOPED_TRACE(testing::PrintToString(c.byte) + " at " + std::to_string(at));
            const std::string before(at, 'a'), after(13, 'z');
            EXPECT_EQ(listed_name(before + c.byte + after), before + c.listed + after);
        }
    }
}

}  // namespace
