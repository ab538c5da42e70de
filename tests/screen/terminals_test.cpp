// The main path through the program under the terminal descriptions people use, each sent the
// bytes that such a terminal sends for the keys; Home and End also as the raw sequences that
// some terminals send without their description listing them.
#include "fixtures.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct terminal_case {
    const char *term;
    const char *down;  // what the terminal sends for the Down key
};

TEST(Terminals, MainPathUnderEachDescription) {
    const terminal_case cases[] = {
        {"xterm-256color", "\x1bOB"}, {"screen", "\x1bOB"}, {"tmux-256color", "\x1bOB"},
        {"linux", "\x1b[B"},          {"vt100", "\x1bOB"},
    };
    // Present-day terminals send these for F7, F8 and F12, also where the description does
    // not list them.
    const std::string f7 = "\x1b[18~", f8 = "\x1b[19~", f12 = "\x1b[24~";
    temp_tree d;
    d.dir("src");
    d.dir("dst");
    for (const char *name : {"a", "b", "c"})
        d.write(std::string("src/") + name, "x", 1600000000);

    for (const terminal_case &c : cases) {
        SCOPED_TRACE(c.term);
        run_options o;
        o.term = c.term;
        screen s;
        ASSERT_TRUE(s.start({d / "src", d / "dst"}, 24, 80, o)) << s.error() << "\n" << s.dump();
        ASSERT_EQ(s.row_trimmed(23), options_prompt) << s.dump();

        s.send(f7);
        ASSERT_TRUE(s.settle());
        ASSERT_EQ(s.row_trimmed(23), report_prompt) << s.dump();
        EXPECT_EQ(s.row(7), titled(" 3 New Or Different ")) << s.dump();
        EXPECT_EQ(s.cursor(), std::make_pair(8, 1));

        struct move {
            const char *what;
            std::string bytes;
            int row;
        };
        const move moves[] = {
            {"Down", c.down, 9},       {"raw End 4", "\x1b[4~", 10}, {"raw Home 1", "\x1b[1~", 8},
            {"raw End 8", "\x1b[8~", 10}, {"raw Home 7", "\x1b[7~", 8},
        };
        for (const move &m : moves) {
            s.send(m.bytes);
            ASSERT_TRUE(s.settle());
            EXPECT_EQ(s.cursor(), std::make_pair(m.row, 1)) << m.what << "\n" << s.dump();
            EXPECT_EQ(s.row(2), boxed(std::string(" ") + "abc"[m.row - 8])) << m.what;
        }

        ASSERT_TRUE(s.keys("H"));
        EXPECT_EQ(s.row_trimmed(23), help_prompt) << s.dump();
        ASSERT_TRUE(s.keys("Space Space"));  // back to the report; mark the first entry
        EXPECT_EQ(s.row(8), boxed("> 1 a")) << s.dump();
        s.send(f8);
        ASSERT_TRUE(s.settle());
        EXPECT_EQ(s.row_trimmed(23), " Copy 1 item from Src to Dst (y/N)?") << s.dump();
        ASSERT_TRUE(s.keys("n"));
        EXPECT_EQ(s.row_trimmed(23), report_prompt) << s.dump();

        s.send(f12);
        ASSERT_TRUE(s.settle());
        EXPECT_EQ(s.row_trimmed(23), options_prompt) << s.dump();
        s.send(f12);
        EXPECT_EQ(s.wait_exit(), 0) << s.dump();
    }
}

}  // namespace
