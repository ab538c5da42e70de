/*
 * Queries the terminal description and adds missing key bindings; the type check replaces and
 * frees cur_term, so it belongs before curses starts, the other two after.
 */
#include "screen/terminal.h"

#include <curses.h>
#include <term.h>

bool terminal_addresses_cursor()
{
    char name[] = "cup";
    const char *cup = tigetstr(name);
    return cup != nullptr && cup != reinterpret_cast<char *>(-1) && *cup != '\0';
}

bool terminal_type_unknown(const char *term)
{
    int err = 1;
    // Asked of the terminal database alone, on no device: the description
    // is not kept.
    if (setupterm(term, -1, &err) == OK) {
        del_curterm(cur_term);
        return false;
    }
    // A hardcopy terminal fails setupterm too, but with err at 1, so it counts as known.
    return err == 0 || err == -1;
}

void teach_function_keys()
{
    static const struct {
        const char *sequence;
        int code;
    } keys[] = {
        {"\033[17~", KEY_F(6)},
        {"\033[18~", KEY_F(7)},
        {"\033[19~", KEY_F(8)},
        {"\033[24~", KEY_F(12)},
    };
    // Only 0 means unbound: an existing binding, or a sequence that begins a longer one (-1),
    // stays untouched.
    for (const auto &k : keys)
        if (key_defined(k.sequence) == 0)
            define_key(k.sequence, k.code);
}
