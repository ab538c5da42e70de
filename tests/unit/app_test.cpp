// The application's actions on a headless screen: how often each pane reaches
// the terminal for one key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.h"
#include "headless.h"
#include "options/form.h"
#include "screen/keys.h"
#include "screen/size.h"
#include "shell/app.h"

namespace {

class Actions : public ::testing::Test {
protected:
    headless_screen screen;
    temp_tree tmp;

    void SetUp() override
    {
        app = app_state();
        tmp.dir("src/sub");
        tmp.dir("dst");
        for (const char *name : {"a", "b", "c"})
            tmp.write(std::string("src/") + name, "x");
        app.browse_dir = tmp.root();
        app.src_dir = tmp / "src";
        app.dst_dir = tmp / "dst";
        enter_mode(MODE_OPTIONS);
        reset_pane_refreshes();
    }

    void TearDown() override
    {
        clear_entries(app.list);
        app = app_state();
    }
};

// One key and what it must leave: the mode, and how often each pane reached
// the terminal.
struct key_step {
    const char *what;
    int key;
    app_mode mode_after;
    int options, main;  // refreshes of options_win and main_win
};

void run_steps(const std::vector<key_step> &steps)
{
    for (const key_step &s : steps) {
        reset_pane_refreshes();
        dispatch_key(s.key);
        EXPECT_EQ(app.mode, s.mode_after) << s.what;
        EXPECT_EQ(pane_refreshes().options, s.options) << s.what;
        EXPECT_EQ(pane_refreshes().main, s.main) << s.what;
    }
}

TEST_F(Actions, EachPaneIsDrawnOncePerKey)
{
    run_steps({
        {"F7 shows the counts once (one pair) and builds the report", KEY_F(7), MODE_REPORT, 1, 2},
        {"a cursor move redraws the information pane only", KEY_DOWN, MODE_REPORT, 1, 0},
        {"a mark rewrites its row only", ' ', MODE_REPORT, 0, 0},
        {"Home redraws the pane and the list", KEY_HOME, MODE_REPORT, 1, 1},
        {"help", 'H', MODE_HELP, 0, 1},
        {"back to the report", ' ', MODE_REPORT, 1, 1},
        {"F12 empties the main window and shows the options", KEY_F(12), MODE_OPTIONS, 1, 1},
    });
    EXPECT_EQ(entry_count(app.list), 4);
}

TEST_F(Actions, BrowserDrawsEachPaneOncePerKey)
{
    run_steps({
        {"Space on the Src button lists Src", ' ', MODE_PICK_SRC, 0, 1},
        {"a cursor move draws nothing", KEY_DOWN, MODE_PICK_SRC, 0, 0},
        {"Enter lists the subdirectory", '\n', MODE_PICK_SRC, 0, 1},
        {"Enter on .. lists the parent", '\n', MODE_PICK_SRC, 0, 1},
        {"F12 empties the main window and shows the options", KEY_F(12), MODE_OPTIONS, 1, 1},
        {"Enter on the button opens it too", '\n', MODE_PICK_SRC, 0, 1},
        {"End", KEY_END, MODE_PICK_SRC, 0, 0},
        {"Space chooses", ' ', MODE_OPTIONS, 1, 1},
    });
    EXPECT_EQ(app.src_dir, tmp / "src/sub");
    EXPECT_EQ(app.browse_dir, tmp / "src");
}

// A new layout draws each pane once, in every mode, the list made to fit the
// new height.
TEST_F(Actions, NewLayoutDrawsEachPaneOnce)
{
    set_pane_redraw(redraw_panes);
    const struct {
        const char *what;
        int key;  // leads there from the step before
        app_mode mode;
        int lines;  // 0: no new layout here
    } steps[] = {
        {"options", 0, MODE_OPTIONS, 30},
        {"report", KEY_F(7), MODE_REPORT, 24},
        {"report at its last entry", KEY_END, MODE_REPORT, 30},
        {"help", 'H', MODE_HELP, 24},
        {"", ' ', MODE_REPORT, 0},
        {"", KEY_F(12), MODE_OPTIONS, 0},
        {"browser", ' ', MODE_PICK_SRC, 30},
    };
    for (const auto &s : steps) {
        if (s.key)
            dispatch_key(s.key);
        ASSERT_EQ(app.mode, s.mode) << s.what;
        if (!s.lines)
            continue;
        resize_term(s.lines, 80);
        reset_pane_refreshes();
        follow_terminal_size(scr.main_win);
        EXPECT_EQ(pane_refreshes().options, 1) << s.what;
        EXPECT_EQ(pane_refreshes().main, 1) << s.what;
        EXPECT_EQ(scr.list_rows, s.lines - 10) << s.what;
        EXPECT_TRUE(windows_fit_terminal()) << s.what;
    }
    set_pane_redraw(nullptr);
}

// Each prompt is built from the labelled rows of its mode's table; these are
// the texts the status line must show.
TEST(Prompts, EachModeNamesItsKeys)
{
    const struct {
        app_mode mode;
        const char *prompt;
    } cases[] = {
        {MODE_OPTIONS, "H=Help  Space=SetOption  F6=SwitchSrcDst  F7=Report  F12=Exit"},
        {MODE_PICK_SRC, "Space=SetSource  Enter=ChangeDir  .=UseCurDir  F12=Cancel"},
        {MODE_PICK_DST, "Space=SetDestination  Enter=ChangeDir  .=UseCurDir  F12=Cancel"},
        {MODE_REPORT, "H=Help  Space=Select  A=All  N=None  S=Sort  F8=Copy  F12=Cancel"},
        {MODE_HELP, "Space=ExitHelp"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mode_prompt(c.mode), c.prompt) << c.mode;
}

// What one key could change: the state of the run, the options, the status
// line and where the cursor of each pane stands.
struct run_snapshot {
    app_mode mode, help_return_mode;
    bool quit;
    std::string src, dst, browse_dir;
    int entries, cursor, top, help_top;
    std::string marks, options, status;
    int main_y, main_x, options_y, options_x;

    static run_snapshot take()
    {
        run_snapshot r;
        r.mode = app.mode;
        r.help_return_mode = app.help_return_mode;
        r.quit = app.quit_requested;
        r.src = app.src_dir;
        r.dst = app.dst_dir;
        r.browse_dir = app.browse_dir;
        r.entries = entry_count(app.list);
        r.cursor = app.list.cursor_index;
        r.top = app.list.top_index;
        r.help_top = app.help_top;
        for (const list_entry &e : app.list.entries)
            r.marks += e.selected ? '>' : ' ';
        for (int f = 0; f < OPTION_FIELD_COUNT; ++f)
            r.options += option_buffer(static_cast<option_field>(f)) + "|";
        char line[256] = "";
        mvwinnstr(scr.status_win, 0, 0, line, sizeof line - 1);
        r.status = line;
        getyx(scr.main_win, r.main_y, r.main_x);
        getyx(scr.options_win, r.options_y, r.options_x);
        return r;
    }

    bool operator==(const run_snapshot &o) const
    {
        return mode == o.mode && help_return_mode == o.help_return_mode && quit == o.quit &&
               src == o.src && dst == o.dst && browse_dir == o.browse_dir &&
               entries == o.entries && cursor == o.cursor && top == o.top &&
               help_top == o.help_top && marks == o.marks && options == o.options &&
               status == o.status && main_y == o.main_y && main_x == o.main_x &&
               options_y == o.options_y && options_x == o.options_x;
    }
};

// NUL (Ctrl-@) arrives as key 0: in every mode it is a key that no table
// names, so it changes nothing and draws nothing.
TEST_F(Actions, NulDoesNothingInAnyMode)
{
    const struct {
        const char *what;
        int key;  // the key that leads there from the step before
        app_mode mode;
    } steps[] = {
        {"options", 0, MODE_OPTIONS},
        {"browser for Src, away from its first row", ' ', MODE_PICK_SRC},
        {"", KEY_DOWN, MODE_PICK_SRC},
        {"", KEY_F(12), MODE_OPTIONS},
        {"", '\t', MODE_OPTIONS},
        {"browser for Dst", ' ', MODE_PICK_DST},
        {"", KEY_F(12), MODE_OPTIONS},
        {"report, one entry marked", KEY_F(7), MODE_REPORT},
        {"", ' ', MODE_REPORT},
        {"", KEY_DOWN, MODE_REPORT},
        {"help from the report, scrolled", 'H', MODE_HELP},
        {"", KEY_DOWN, MODE_HELP},
        {"report again", ' ', MODE_REPORT},
        {"", KEY_F(12), MODE_OPTIONS},
        {"help from the options", 'h', MODE_HELP},
    };
    for (const auto &s : steps) {
        if (s.key)
            dispatch_key(s.key);
        ASSERT_EQ(app.mode, s.mode) << s.what;
        if (!*s.what)
            continue;
        const run_snapshot before = run_snapshot::take();
        reset_pane_refreshes();
        dispatch_key(0);
        EXPECT_TRUE(run_snapshot::take() == before) << s.what;
        EXPECT_EQ(pane_refreshes().options, 0) << s.what;
        EXPECT_EQ(pane_refreshes().main, 0) << s.what;
    }
    EXPECT_EQ(app.help_top, 1);
}

}  // namespace
