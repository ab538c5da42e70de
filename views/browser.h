// The directory browser in main_win: the subdirectories of one directory,
// one per row, to walk the tree and choose Src or Dst.
#ifndef BRINDEL_VIEWS_BROWSER_H
#define BRINDEL_VIEWS_BROWSER_H

#include <string>

#include "engine/engine.h"

// What the browser works on; the application owns all of it.
struct browser_view {
    entry_list &list;         // the listing (the one list, shared with the report)
    std::string &browse_dir;  // the directory listed, shown in the title
    const char *prompt;       // key prompt of the mode in force, put back on every full draw
};

// What a key asks the application to do.
enum browser_action {
    BROWSER_STAY,       // handled or ignored: the browser stays
    BROWSER_CHOSEN,     // Space on a subdirectory, or ".": `path` is the choice
    BROWSER_TOO_LONG,   // Space on a subdirectory whose path the system would refuse: `path`
    BROWSER_CANCELLED,  // F12
    BROWSER_CUT,        // Enter listed a directory that could not be read to its end: `path`
};

struct browser_result {
    browser_action action = BROWSER_STAY;
    std::string path;
};

// What reading a listing gave.
struct browser_listing {
    int count = 0;      // entries listed
    bool whole = true;  // false: a read failed partway, and only what came before it is listed
};

// Reads the subdirectories of `path` into the list and makes it the listed
// directory, without drawing it. A directory that cannot be opened (or
// whose path is too long) is reported on the status line, and the working
// directory is read instead; when that cannot be read either, the listing
// is empty. A listing that is not whole is for the caller to tell.
browser_listing load_listing(browser_view &view, const std::string &path);

// Draws the whole browser: the mode's prompt on the status line, the
// listed directory in the title, the listing and the cursor.
void browser_draw(const browser_view &view);

// Handles one key: the arrows, page keys, Home and End move the cursor as
// in the report; Enter goes into the subdirectory under the cursor or up
// on ".."; Space on a subdirectory and "." choose; F12 cancels. Every
// other key is ignored.
browser_result browser_key(browser_view &view, int key);

#endif
