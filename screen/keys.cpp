// The key reader: one wgetch told apart from the end of input, and escape sequences folded.
#include "screen/keys.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>

namespace {

bool ended = false;
FILE *key_input = nullptr;  // null: standard input

// After a failed wgetch: whether the input is gone for good. At the end of
// a file, or on a terminal that was hung up, the input stays readable (a
// read returns at once) with nothing to read; a failure that leaves
// nothing readable was something else, and the next read may succeed.
bool input_is_gone()
{
    int fd = key_input_fd();
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
        return true;
    int waiting = 0;
    return ioctl(fd, FIONREAD, &waiting) != 0 || waiting == 0;
}

enum { CH_O = 'O', CH_BRACKET = '[', CH_TILDE = '~' };

// Folds what follows an Escape into one code, so that Home and End work on
// terminals whose description does not list the sequences they send.
// `next` yields one value per call, as wgetch does.
// The end of input ends the fold: what was read of a sequence is dropped.
template <class Next>
int fold(Next next)
{
    int k1 = next();
    if (k1 != KEY_ESC)
        return k1;
    int k2 = next();
    if (k2 == KEY_INPUT_ENDED || (k2 != CH_O && k2 != CH_BRACKET))
        return k2;  // the Escape is dropped; the key after it stands for itself
    int k3 = next();
    if (k3 == KEY_INPUT_ENDED)
        return k3;
    if (k2 == CH_O)
        return 262 + k3;
    int k4 = next();
    if (k4 == KEY_INPUT_ENDED)
        return k4;
    if (k4 == CH_TILDE)
        return k1 + k2 + k3 + k4;
    int k5 = next();
    if (k5 == KEY_INPUT_ENDED)
        return k5;
    return k1 + k2 + k3 + k4 + k5;
}

}  // namespace

int read_input(WINDOW *win)
{
    if (ended)
        return KEY_INPUT_ENDED;
    errno = 0;
    int key = wgetch(win);
    if (key != ERR || errno == EINTR)
        return key;
    if (input_is_gone()) {
        ended = true;
        return KEY_INPUT_ENDED;
    }
    return ERR;
}

bool input_ended()
{
    return ended;
}

void keys_read_from(FILE *in)
{
    key_input = in;
    ended = false;
}

int key_input_fd()
{
    return fileno(key_input ? key_input : stdin);
}

int read_key(WINDOW *win)
{
    return fold([win] { return read_input(win); });
}

int read_whole_key(WINDOW *win)
{
    const bool had_keypad = is_keypad(win);
    keypad(win, TRUE);
    int key = read_input(win);
    if (key == KEY_ESC) {
        // curses has waited its escape delay before it gave the Escape on
        // its own: whatever belongs to the key is here already.
        nodelay(win, TRUE);
        int second = read_input(win);
        if (second != ERR) {
            int given = 0;
            key = fold([&] {
                if (given < 2)
                    return given++ == 0 ? KEY_ESC : second;
                int k = read_input(win);
                return k == ERR ? 0 : k;
            });
        }
        nodelay(win, FALSE);
    }
    keypad(win, had_keypad);
    return key;
}

int fold_key(const int *values, int count, int *used)
{
    int n = 0;
    int code = fold([&] { return n < count ? values[n++] : (++n, 0); });
    if (used)
        *used = n;
    return code;
}

bool is_home_key(int key)
{
    return key == KEY_HOME || key == 293 || key == 299 || key == KEY_FIND;
}

bool is_end_key(int key)
{
    return key == KEY_END || key == 296 || key == 300 || key == KEY_SELECT;
}
