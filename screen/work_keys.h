// Keys typed while work runs (a scan, a copy): the work reads them itself,
// so that none waits in the terminal to answer what follows it. The stop
// keys (Esc, F12) are handed back; every other key is thrown away.
#ifndef BRINDEL_SCREEN_WORK_KEYS_H
#define BRINDEL_SCREEN_WORK_KEYS_H

// What the keys typed so far ask of the work.
enum class work_keys {
    none,   // nothing, or only keys that are thrown away
    stop,   // a stop key (Esc or F12) was among them
    ended,  // the terminal's input has ended: there is nothing more to watch
};

// The descriptor that becomes readable when a key is typed (the terminal's
// input) or the terminal's size changes, for a poll beside the work's own.
int work_keys_fd();

// Reads, without waiting, every key typed so far on the main window. A
// change of the terminal's size among them is not thrown away: the screen
// is laid out and drawn again at once when the terminal is big enough, and
// otherwise by the next wait for a key once the work has ended
// (resize_during_work in screen/size.h). Ctrl-L repaints the screen.
work_keys take_work_keys();

// Throws away every key typed so far, before a notice or question that
// follows work: it is answered only by a key pressed after it appeared.
void discard_typed_keys();

#endif
