// Arbitrary names through the literal-text helper: what it gives holds no
// control or format character, is valid in the locale and never passes the
// width it was given.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>

#include "screen/literal.h"

namespace {

// Characters that change how text is laid out or shown without being seen:
// the format characters, the line and paragraph separators.
bool is_invisible_format(wchar_t c)
{
    const struct {
        wchar_t from, to;
    } ranges[] = {
        {0x00ad, 0x00ad}, {0x0600, 0x0605}, {0x061c, 0x061c}, {0x06dd, 0x06dd},
        {0x070f, 0x070f}, {0x0890, 0x0891}, {0x08e2, 0x08e2}, {0x180e, 0x180e},
        {0x200b, 0x200f}, {0x2028, 0x202e}, {0x2060, 0x2064}, {0x2066, 0x206f},
        {0xfeff, 0xfeff}, {0xfff9, 0xfffb}, {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
        {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
        {0xe0020, 0xe007f},
    };
    for (const auto &r : ranges)
        if (c >= r.from && c <= r.to)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!setlocale(LC_ALL, "C.UTF-8"))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int width = data[0] % 100;
    const std::string name(reinterpret_cast<const char *>(data + 1), size - 1);

    int columns = -1;
    const std::string shown = visible_prefix(name, width, &columns);
    if (columns < 0 || columns > width)
        abort();

    // The shown text decodes whole; every character is printable, visible
    // and takes the columns counted for it.
    std::mbstate_t state{};
    int counted = 0;
    for (size_t i = 0; i < shown.size();) {
        wchar_t c;
        size_t len = std::mbrtowc(&c, &shown[i], shown.size() - i, &state);
        if (len == 0 || len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2))
            abort();
        if (!std::iswprint(static_cast<wint_t>(c)) || is_invisible_format(c))
            abort();
        int w = wcwidth(c);
        if (w < 0)
            abort();
        counted += w;
        i += len;
    }
    if (counted != columns)
        abort();

    // The whole text and the prefix agree.
    const std::string all = visible_text(name);
    if (all.compare(0, shown.size(), shown) != 0)
        abort();
    if (text_width(name) < columns)
        abort();
    return 0;
}
