// Arbitrary input to the key folding: every fold takes one to five values
// and gives the code that its first values make.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "screen/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Two bytes a value, so that curses key codes (above 255) and the
    // error code -1 occur as well as plain bytes.
    std::vector<int> values;
    for (size_t i = 0; i + 1 < size; i += 2) {
        int v = data[i] | (data[i + 1] & 0x01) << 8;
        values.push_back(data[i + 1] & 0x80 ? -1 : v);
    }
    size_t at = 0;
    while (at < values.size()) {
        int used = 0;
        const int *v = values.data() + at;
        int left = static_cast<int>(values.size() - at);
        int code = fold_key(v, left, &used);
        if (used < 1 || used > 5)
            abort();
        auto value = [&](int i) { return i < left ? v[i] : 0; };
        int expected;
        if (value(0) != KEY_ESC)
            expected = value(0);
        else if (value(1) != 'O' && value(1) != '[')
            expected = value(1);
        else if (value(1) == 'O')
            expected = 262 + value(2);
        else if (value(3) == '~')
            expected = value(0) + value(1) + value(2) + value(3);
        else
            expected = value(0) + value(1) + value(2) + value(3) + value(4);
        if (code != expected)
            abort();
        at += static_cast<size_t>(used < left ? used : left);
    }
    return 0;
}
