/*
 * Checks how fold_key turns the values read for one key press into a single code, by running it
 * over a table of value sequences. Each row is folded on its own, and both the code returned and
 * the number of values consumed are compared, since a wrong count would leave part of a sequence
 * behind as keys or swallow the next one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "screen/keys.h"

namespace {

struct fold_case {
    const char *what;
    std::vector<int> values;
    int code;
    // Counts the Escape too, so {27, 'x'} uses 2; it is below values.size() where the fold must
    // stop early.
    int used;
};

TEST(ReadKey, FoldsEscapeSequencesIntoOneCode)
{
    // Codes of the ESC [ rows are plain sums of the values: 27 + 91 + 49 + 126 = 293 for ESC [ 1
    // ~. A fourth value of ~ ends the sequence; otherwise a fifth is added, as in 27 + 91 + 49 +
    // 49 + 126 = 342.
    const fold_case cases[] = {
        {"plain character", {'a'}, 'a', 1},
        {"curses key code", {KEY_DOWN}, KEY_DOWN, 1},
        {"function key", {KEY_F(12)}, KEY_F(12), 1},
        {"input error", {-1}, -1, 1},
        {"lone Escape then a key", {27, 'x'}, 'x', 2},
        {"Escape then a curses key", {27, KEY_UP}, KEY_UP, 2},
        {"ESC [ 1 ~ is Home", {27, '[', '1', '~'}, 293, 4},
        {"ESC [ 4 ~ is End", {27, '[', '4', '~'}, 296, 4},
        {"ESC [ 7 ~ is Home", {27, '[', '7', '~'}, 299, 4},
        {"ESC [ 8 ~ is End", {27, '[', '8', '~'}, 300, 4},
        {"ESC [ 2 ~", {27, '[', '2', '~'}, 294, 4},
        {"ESC [ 3 ~", {27, '[', '3', '~'}, 295, 4},
        {"ESC [ 5 ~", {27, '[', '5', '~'}, 297, 4},
        {"ESC [ 6 ~", {27, '[', '6', '~'}, 298, 4},
        {"ESC O H", {27, 'O', 'H'}, 334, 3},
        {"ESC O F", {27, 'O', 'F'}, 332, 3},
        {"ESC O L acts as page down", {27, 'O', 'L'}, KEY_NPAGE, 3},
        {"ESC O M acts as page up", {27, 'O', 'M'}, KEY_PPAGE, 3},
        {"five values when the fourth is not ~", {27, '[', '1', '1', '~'}, 342, 5},
        {"untranslated arrow takes two more keys", {27, '[', 'A', 'j', 'k'}, 27 + 91 + 65 + 106 + 107, 5},
        {"error inside a sequence is added in", {27, '[', '1', -1, '~'}, 27 + 91 + 49 - 1 + 126, 5},
        // The end of input ends the fold at once: no more reads, nothing of the sequence kept.
        {"end of input", {KEY_INPUT_ENDED, 'x'}, KEY_INPUT_ENDED, 1},
        {"end of input after Escape", {27, KEY_INPUT_ENDED, 'x'}, KEY_INPUT_ENDED, 2},
        {"end of input after ESC O", {27, 'O', KEY_INPUT_ENDED, 'x'}, KEY_INPUT_ENDED, 3},
        {"end of input after ESC [ 1", {27, '[', '1', KEY_INPUT_ENDED, 'x'}, KEY_INPUT_ENDED, 4},
        {"end of input as the fifth value", {27, '[', '1', '1', KEY_INPUT_ENDED}, KEY_INPUT_ENDED, 5},
    };
    for (const fold_case &c : cases) {
        int used = 0;
        EXPECT_EQ(fold_key(c.values.data(), static_cast<int>(c.values.size()), &used), c.code) << c.what;
        EXPECT_EQ(used, c.used) << c.what;
    }
}

}  // namespace
