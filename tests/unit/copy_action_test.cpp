// F8 on a headless screen with the answers typed ahead: what is copied, which
// mode follows, and how often each pane reaches the terminal for the key.
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/files.h"
#include "headless.h"
#include "screen/windows.h"
#include "shell/app.h"

namespace {

// A pipe whose read end is the headless screen's keyboard.
struct typed_keys {
    int fds[2] = {-1, -1};
    FILE *read_end = nullptr;

    typed_keys()
    {
        if (pipe(fds) == 0)
            read_end = fdopen(fds[0], "r");
        if (!read_end)
            ADD_FAILURE() << "no pipe for the keys";
    }
    ~typed_keys()
    {
        if (fds[1] >= 0)
            close(fds[1]);
    }
    typed_keys(const typed_keys &) = delete;
    typed_keys &operator=(const typed_keys &) = delete;

    void type(const std::string &bytes)
    {
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

std::set<std::string> names_in(const temp_tree &t, const std::string &rel)
{
    std::set<std::string> names;
    for (const char *n : {"a", "b", "sub", "a/a"}) {
        struct stat st;
        if (lstat((t / (rel + "/" + n)).c_str(), &st) == 0)
            names.insert(n);
    }
    return names;
}

class CopyAction : public ::testing::Test {
protected:
    typed_keys keys;  // before the screen, which reads from it
    headless_screen screen{keys.read_end};
    temp_tree tmp;

    void SetUp() override
    {
        app = app_state();
        tmp.dir("src/sub");
        tmp.dir("dst");
        tmp.write("src/a", "a");
        tmp.write("src/b", "b");
        app.browse_dir = tmp.root();
        app.src_dir = tmp / "src";
        app.dst_dir = tmp / "dst";
        enter_mode(MODE_OPTIONS);
        dispatch_key(KEY_F(7));
        ASSERT_EQ(app.mode, MODE_REPORT);
        ASSERT_EQ(entry_count(app.list), 3);
    }

    void TearDown() override
    {
        clear_entries(app.list);
        app = app_state();
    }

    // F8 with `typed` waiting as the answers.
    void f8(const std::string &typed)
    {
        keys.type(typed);
        reset_pane_refreshes();
        dispatch_key(KEY_F(8));
    }
};

// Whatever the answer, the options pane reaches the terminal at most once
// for F8 and once for the key that answers a notice: the question stands
// over the options, a refusal puts the report back, the copies run on the
// screen of the question and the options follow.
TEST_F(CopyAction, EachPaneDrawnOnce)
{
    f8(" ");  // nothing marked: the notice is answered
    EXPECT_EQ(app.mode, MODE_REPORT);
    EXPECT_EQ(pane_refreshes().options, 1);
    EXPECT_EQ(pane_refreshes().main, 1);

    dispatch_key('A');
    f8("n");
    EXPECT_EQ(app.mode, MODE_REPORT);
    EXPECT_EQ(pane_refreshes().options, 2);  // the options for the question, the information pane
    EXPECT_EQ(pane_refreshes().main, 1);
    EXPECT_TRUE(names_in(tmp, "dst").empty());
    for (const list_entry &e : app.list.entries)
        EXPECT_EQ(e.selected, 1) << e.name;

    // Keys typed ahead answer the question only: whatever waits after it
    // is thrown away once the copies have run, so the copies here succeed
    // and no notice follows (the screen tests answer notices as they come).
    f8("y");
    EXPECT_EQ(app.mode, MODE_OPTIONS);
    EXPECT_EQ(pane_refreshes().options, 2);  // the options for the question, then for the mode
    // The progress row as the copy goes, then emptied; never the report again.
    EXPECT_GE(pane_refreshes().main, 1);
    EXPECT_EQ(names_in(tmp, "dst"), (std::set<std::string>{"a", "b", "sub"}));
    for (const list_entry &e : app.list.entries)
        EXPECT_EQ(e.selected, 1) << e.name;
    EXPECT_EQ(entry_count(app.list), 3);
}

}  // namespace
