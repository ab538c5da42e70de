// The application's actions on a headless screen: how often each pane reaches
// the terminal for one key.
#include <gtest/gtest.h>

#include <vector>

#include "common/files.h"
#include "headless.h"
#include "screen/keys.h"
#include "shell/app.h"

namespace {

class Actions : public ::testing::Test {
protected:
    headless_screen screen;
    temp_dir tmp;

    void SetUp() override
    {
        app = app_state();
        make_dirs(tmp / "src/sub");
        make_dirs(tmp / "dst");
        for (const char *name : {"a", "b", "c"})
            write_file(tmp / (std::string("src/") + name), "x");
        app.browse_dir = tmp.path();
        app.src_dir = tmp / "src";
        app.dst_dir = tmp / "dst";
        enter_mode(MODE_OPTIONS);
        pane_refreshes = pane_refresh_counts();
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
        pane_refreshes = pane_refresh_counts();
        dispatch_key(s.key);
        EXPECT_EQ(app.mode, s.mode_after) << s.what;
        EXPECT_EQ(pane_refreshes.options, s.options) << s.what;
        EXPECT_EQ(pane_refreshes.main, s.main) << s.what;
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

}  // namespace
