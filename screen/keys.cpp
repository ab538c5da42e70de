#include "screen/keys.h"

namespace {

enum { CH_O = 'O', CH_BRACKET = '[', CH_TILDE = '~' };

// Folds what follows an Escape into one code, so that Home and End work on
// terminals whose description does not list the sequences they send.
// `next` yields one value per call, as wgetch does.
template <class Next>
int fold(Next next)
{
    int k1 = next();
    if (k1 != KEY_ESC)
        return k1;
    int k2 = next();
    if (k2 != CH_O && k2 != CH_BRACKET)
        return k2;  // the Escape is dropped; the key after it stands for itself
    int k3 = next();
    if (k2 == CH_O)
        return 262 + k3;
    int k4 = next();
    if (k4 == CH_TILDE)
        return k1 + k2 + k3 + k4;
    int k5 = next();
    return k1 + k2 + k3 + k4 + k5;
}

}  // namespace

int read_key(WINDOW *win)
{
    return fold([win] { return wgetch(win); });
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
