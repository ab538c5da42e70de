// Helpers for the screen tests: the file helpers shared with the unit tests, the prompts and
// border rows of the screen as the harness reads them, and a check that keys change nothing on
// the screen.
#ifndef BRINDEL_TESTS_SCREEN_FIXTURES_H
#define BRINDEL_TESTS_SCREEN_FIXTURES_H

#include <sys/stat.h>
#include <termios.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "harness.h"

// The status-line prompts as they stand on the last row.
const char options_prompt[] = " H=Help  Space=SetOption  F6=SwitchSrcDst  F7=Report  F12=Exit";
const char report_prompt[] = " H=Help  Space=Select  A=All  N=None  S=Sort  F8=Copy  F12=Cancel";
const char help_prompt[] = " Space=ExitHelp";
const char pick_src_prompt[] = " Space=SetSource  Enter=ChangeDir  .=UseCurDir  F12=Cancel";
const char pick_dst_prompt[] = " Space=SetDestination  Enter=ChangeDir  .=UseCurDir  F12=Cancel";

// Rows of an 80-column bordered window: a row with `text` between the side borders, padded
// with blanks; the top border with a title at column `at`; the bottom border.
inline std::string boxed(const std::string &text) {
    std::string inner = text;
    if (inner.size() < 78)
        inner.append(78 - inner.size(), ' ');
    return "\xe2\x94\x82" + inner + "\xe2\x94\x82";  // U+2502 on both sides
}

inline std::string titled(const std::string &title, int at = 1) {
    std::string row = "\xe2\x94\x8c";  // U+250C
    for (int i = 1; i < at; ++i)
        row += "\xe2\x94\x80";  // U+2500
    row += title;
    for (int i = at + static_cast<int>(title.size()); i < 79; ++i)
        row += "\xe2\x94\x80";
    return row + "\xe2\x94\x90";  // U+2510
}

inline std::string bottom_border() {
    std::string row = "\xe2\x94\x94";  // U+2514
    for (int i = 1; i < 79; ++i)
        row += "\xe2\x94\x80";
    return row + "\xe2\x94\x98";  // U+2518
}

// Sets "Check All Subdirectories" from the first field of a freshly started program.
inline bool set_subdirs(screen &s) {
    return s.keys("Down Down Space") && s.row(4).find("[*] Check All Subdirectories") != std::string::npos;
}

// Sends keys (or raw bytes) that must not change anything: no output at all, same screen.
inline ::testing::AssertionResult no_effect(screen &s, const std::string &keys, bool raw_bytes = false) {
    std::string before = s.text();
    std::pair<int, int> cursor = s.cursor();
    size_t written = s.raw().size();
    if (raw_bytes) {
        s.send(keys);
        if (!s.settle())
            return ::testing::AssertionFailure() << "no settle after " << keys;
    } else if (!s.keys(keys)) {
        return ::testing::AssertionFailure() << s.error();
    }
    if (s.raw().size() != written || s.text() != before || s.cursor() != cursor)
        return ::testing::AssertionFailure()
               << "\"" << keys << "\" changed the screen (" << s.raw().size() - written
               << " bytes written)\nbefore:\n" << before << "\nafter:\n" << s.dump();
    return ::testing::AssertionSuccess();
}

// Starts the program on Src and Dst (rows x 80), sets "Check All Subdirectories" when asked and
// builds the report with F7; fails unless the report's prompt stands on the last row.
inline ::testing::AssertionResult open_report(screen &s, const std::string &src, const std::string &dst,
                                              bool subdirs, int rows = 24,
                                              const run_options &o = run_options()) {
    if (!s.start({src, dst}, rows, 80, o))
        return ::testing::AssertionFailure() << s.error() << "\n" << s.dump();
    if (subdirs && !set_subdirs(s))
        return ::testing::AssertionFailure() << "subdirectories not set\n" << s.dump();
    if (!s.keys("F7") || s.row_trimmed(rows - 1) != report_prompt)
        return ::testing::AssertionFailure() << "no report\n" << s.dump();
    return ::testing::AssertionSuccess();
}

// A large tree, 200 common directories d1000 to d1199 with 300 files each only in Src, and the
// program comparing it with "Check All Subdirectories" set: returns once the progress shows.
// The program runs on one processor, so that the scan takes long enough to be caught in the
// middle.
inline ::testing::AssertionResult scan_under_way(screen &s, const temp_tree &d) {
    if (!d.dir("src") || !d.dir("dst"))
        return ::testing::AssertionFailure() << "no trees";
    for (int i = 0; i < 200; ++i) {
        const std::string dir = "d" + std::to_string(1000 + i);
        if (!d.dir("src/" + dir) || !d.dir("dst/" + dir))
            return ::testing::AssertionFailure() << "no " << dir;
        for (int j = 0; j < 300; ++j)
            if (!d.write("src/" + dir + "/f" + std::to_string(j), ""))
                return ::testing::AssertionFailure() << "no files in " << dir;
    }
    run_options o;
    o.program = "taskset";
    if (!s.start({"-c", "0", BRINDEL_BINARY, d / "src", d / "dst"}, 24, 80, o))
        return ::testing::AssertionFailure() << s.error() << "\n" << s.dump();
    if (!set_subdirs(s))
        return ::testing::AssertionFailure() << "subdirectories not set\n" << s.dump();
    s.send("\x1b[18~");  // F7, without waiting for the scan to end
    if (!s.wait_text("Checking "))
        return ::testing::AssertionFailure() << "no progress\n" << s.dump();
    return ::testing::AssertionSuccess();
}

// The terminal as a shell needs it back: echo and line mode on, the normal screen, the cursor
// keys and the keypad in their normal modes.
inline ::testing::AssertionResult terminal_restored(screen &s) {
    struct termios t;
    if (!s.line_settings(t))
        return ::testing::AssertionFailure() << "no line settings";
    output_modes m = s.modes();
    if (!(t.c_lflag & ECHO) || !(t.c_lflag & ICANON) || m.alternate_screen || m.cursor_keys_app ||
        m.keypad_app)
        return ::testing::AssertionFailure()
               << "echo " << !!(t.c_lflag & ECHO) << ", canonical " << !!(t.c_lflag & ICANON)
               << ", alternate screen " << m.alternate_screen << ", cursor keys app "
               << m.cursor_keys_app << ", keypad app " << m.keypad_app;
    return ::testing::AssertionSuccess();
}

// The start-up notices, which must stand on the status line one after the other over the
// options, each answered with `key`: the options' prompt and the cursor on the Src button come
// after the last, and the main window is still empty (the key did nothing else).
inline ::testing::AssertionResult answer_notices(screen &s, const std::vector<std::string> &notices,
                                                 const std::string &key = "Space") {
    const int status = s.height() - 1;
    for (const std::string &n : notices) {
        if (s.row_trimmed(status) != " " + n)
            return ::testing::AssertionFailure() << "no notice \"" << n << "\"\n" << s.dump();
        if (s.row(1).find(" Options ") == std::string::npos)
            return ::testing::AssertionFailure() << "no options beside the notice\n" << s.dump();
        if (!s.key(key))
            return ::testing::AssertionFailure() << s.error() << "\n" << s.dump();
    }
    if (s.row_trimmed(status) != options_prompt || s.cursor() != std::make_pair(2, 3) ||
        s.row(8) != boxed(""))
        return ::testing::AssertionFailure() << "no options after the notices\n" << s.dump();
    return ::testing::AssertionSuccess();
}

// Every cell of a screen: the text of each row (full width), which cells are bold, and the
// cursor.
struct screen_cells {
    std::vector<std::string> rows;
    std::vector<std::vector<bool>> bolds;
    std::pair<int, int> cursor;
};

inline screen_cells cells_of(screen &s) {
    screen_cells c;
    c.rows = s.rows();
    c.bolds.assign(static_cast<size_t>(s.height()), std::vector<bool>(static_cast<size_t>(s.width())));
    for (int r = 0; r < s.height(); ++r)
        for (int col = 0; col < s.width(); ++col)
            c.bolds[static_cast<size_t>(r)][static_cast<size_t>(col)] = s.bold(r, col);
    c.cursor = s.cursor();
    return c;
}

// Two screens alike in every cell; otherwise the first row that differs, in text or in bold.
inline ::testing::AssertionResult same_cells(const screen_cells &got, const screen_cells &want) {
    if (got.rows.size() != want.rows.size() || got.bolds.size() != want.bolds.size())
        return ::testing::AssertionFailure() << got.rows.size() << " rows, not " << want.rows.size();
    for (size_t r = 0; r < want.rows.size(); ++r) {
        if (got.rows[r] != want.rows[r])
            return ::testing::AssertionFailure() << "row " << r << " is\n[" << got.rows[r] << "], not\n["
                                                 << want.rows[r] << "]";
        if (got.bolds[r] != want.bolds[r])
            return ::testing::AssertionFailure() << "row " << r << " [" << got.rows[r]
                                                 << "] differs in bold";
    }
    if (got.cursor != want.cursor)
        return ::testing::AssertionFailure() << "cursor at " << got.cursor.first << "," << got.cursor.second
                                             << ", not " << want.cursor.first << "," << want.cursor.second;
    return ::testing::AssertionSuccess();
}

inline bool has_settings_file(screen &s) {
    struct stat st;
    return stat((s.home() + "/.brindel.cfg").c_str(), &st) == 0;
}

#endif
