// Copying the marked report entries with F8, through the real program on an 80 x 24 terminal.
// A cp stand-in first on the program's PATH records every call and then runs the real cp, so
// the tests see both what the program asked for and what it got.
#include "common/casefold_mount.h"
#include "common/child.h"
#include "common/tmpfs.h"
#include "fixtures.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

const char title[] = " Brindel v0.3 - Simple Directory Compare and File Copy Utility";
const int64_t T = 1600000000;

std::string contents(const std::string &path) {
    std::string bytes;
    if (!read_file(path, bytes))
        return "<missing>";
    return bytes;
}

// The cp stand-in in a PATH directory of its own, with the directory it records into. Both
// can be used by the unprivileged user too.
class cp_shim {
public:
    cp_shim() {
        chmod(dir_.root().c_str(), 0755);
        std::string script;
        if (!read_file(BRINDEL_CP_SHIM, script)) {
            ADD_FAILURE() << "cannot read " << BRINDEL_CP_SHIM;
            return;
        }
        if (dir_.dir("bin") && dir_.dir("log") && dir_.write("bin/cp", script) &&
            chmod((dir_ / "bin/cp").c_str(), 0755) == 0 && chmod((dir_ / "log").c_str(), 0777) == 0)
            return;
        ADD_FAILURE() << "cannot install the cp stand-in in " << dir_.root();
    }

    // The program's environment: the stand-in found first, the rest of the system after it.
    std::vector<std::string> env() const {
        return {"PATH=" + (dir_ / "bin") + ":/usr/bin:/bin", "CP_SHIM_LOG=" + (dir_ / "log")};
    }

    // The arguments of every call so far, in the order of the calls.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> all;
        std::string bytes;
        for (int n = 1; read_file(dir_ / ("log/call-" + std::to_string(n)), bytes); ++n) {
            std::vector<std::string> args;
            size_t from = 0;
            for (size_t nul; (nul = bytes.find('\0', from)) != std::string::npos; from = nul + 1)
                args.push_back(bytes.substr(from, nul - from));
            all.push_back(args);
        }
        return all;
    }

private:
    temp_tree dir_;
};

// The boxes as the copy should find them.
struct boxes {
    bool keep_attr = false;
    bool backups = false;
};

// Starts the program on the given Src and Dst, sets the attribute and backup boxes asked for
// and builds the report.
::testing::AssertionResult open_copy_report(screen &s, const std::vector<std::string> &argv,
                                            boxes b, const run_options &o) {
    if (!s.start(argv, 24, 80, o))
        return ::testing::AssertionFailure() << s.error() << "\n" << s.dump();
    // From the Src button four fields on is "Preserve File Attributes", then the backup box.
    if (!s.keys("Tab Tab Tab Tab") || (b.keep_attr && !s.keys("Space")) || !s.keys("Tab") ||
        (b.backups && !s.keys("Space")))
        return ::testing::AssertionFailure() << "cannot set the boxes\n" << s.dump();
    std::string row5 = s.row(5);
    if (row5.find(b.keep_attr ? "[*] Preserve" : "[ ] Preserve") == std::string::npos ||
        row5.find(b.backups ? "[*] Make Backups" : "[ ] Make Backups") == std::string::npos)
        return ::testing::AssertionFailure() << "boxes not as asked\n" << s.dump();
    if (!s.keys("F7") || s.row_trimmed(23) != report_prompt)
        return ::testing::AssertionFailure() << "no report\n" << s.dump();
    return ::testing::AssertionSuccess();
}

std::string question(int count) {
    return " Copy " + std::to_string(count) + (count == 1 ? " item" : " items") +
           " from Src to Dst (y/N)?";
}

// F8 with `count` entries marked: the question stands over the options, the report below.
::testing::AssertionResult asks(screen &s, int count) {
    std::vector<std::string> report;
    for (int r = 7; r <= 22; ++r)
        report.push_back(s.row(r));
    if (!s.keys("F8"))
        return ::testing::AssertionFailure() << s.error();
    // The cursor waits after the blank that ends the question.
    if (s.row_trimmed(23) != question(count) ||
        s.cursor() != std::make_pair(23, static_cast<int>(question(count).size()) + 1))
        return ::testing::AssertionFailure() << "no question for " << count << "\n" << s.dump();
    if (s.row(1) != titled(" Options ", 1) || s.row(2).find("[+] Src:") == std::string::npos ||
        s.row(5).find("Preserve File Attributes") == std::string::npos)
        return ::testing::AssertionFailure() << "the options are not shown\n" << s.dump();
    for (int r = 7; r <= 22; ++r)
        if (s.row(r) != report[static_cast<size_t>(r - 7)])
            return ::testing::AssertionFailure() << "the report changed\n" << s.dump();
    return ::testing::AssertionSuccess();
}

// After the copies: the title, the options with their boxes, the main window empty but for
// "N items copied in ..." on its first row when `copied` items were copied without a notice,
// and the options prompt; nothing else anywhere.
::testing::AssertionResult back_in_options(screen &s, boxes b, int copied = 0) {
    std::vector<std::string> want(24);
    want[0] = title;
    want[1] = titled(" Options ", 1);
    want[6] = bottom_border();
    want[7] = titled("", 1);
    for (int r = 8; r <= 21; ++r)
        want[static_cast<size_t>(r)] = boxed("");
    want[22] = bottom_border();
    want[23] = options_prompt;
    if (copied > 0) {
        const std::string said = std::to_string(copied) + (copied == 1 ? " item" : " items") +
                                 " copied in ";
        const std::string row = s.row(8), border = "\u2502";
        // "in" is followed by the time the copy took, such as "0.1 s".
        if (row.compare(0, border.size() + said.size(), border + said) != 0 ||
            row.find(" s ", border.size() + said.size()) == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << said << "\" row\n" << s.dump();
        want[8] = boxed(row.substr(border.size(), row.find(" s ") + 2 - border.size()));
    }
    for (int r : {0, 1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}) {
        std::string got = r == 0 || r == 23 ? s.row_trimmed(r) : s.row(r);
        if (got != want[static_cast<size_t>(r)])
            return ::testing::AssertionFailure() << "row " << r << " is wrong\n" << s.dump();
    }
    std::string row5 = s.row(5);
    if (row5 != boxed(std::string(" ") + (b.keep_attr ? "[*]" : "[ ]") +
                      " Preserve File Attributes           " + (b.backups ? "[*]" : "[ ]") +
                      " Make Backups Of Existing Files"))
        return ::testing::AssertionFailure() << "the boxes are not shown\n" << s.dump();
    return ::testing::AssertionSuccess();
}

// The two boxes reach the copy: with both set each marked item is one call of exactly three
// arguments with their flag word first, and with the backup box cp keeps the replaced file
// under the name its own rules give (the test sets them for the child, the program does not).
// Which word each pair of boxes gives, and what cp does with it, the copy unit tests prove.
TEST(Copy, BoxesGiveTheFlagWordOfThreeArguments) {
    temp_tree d;
    d.dir("src");
    d.dir("dst");
    d.write("src/b", "bee", T);
    d.write("src/a", "ay", T);
    d.write("src/c", "sea", T + 10);
    d.write("dst/c", "old", T);
    cp_shim shim;
    run_options o;
    o.extra_env = shim.env();
    o.extra_env.push_back("VERSION_CONTROL=simple");
    o.extra_env.push_back("SIMPLE_BACKUP_SUFFIX=.was");
    const boxes both{true, true};
    screen s;
    ASSERT_TRUE(open_copy_report(s, {d / "src", d / "dst"}, both, o));
    // a and c marked, b left out.
    ASSERT_TRUE(s.keys("Space Down Down Space")) << s.dump();
    ASSERT_TRUE(asks(s, 2));
    ASSERT_TRUE(s.keys("y")) << s.dump();
    EXPECT_TRUE(back_in_options(s, both, 2));
    // Both may run at once: the order in which they reach the log is theirs.
    std::set<std::vector<std::string>> want = {
        {"-abT", d / "src/a", d / "dst/a"},
        {"-abT", d / "src/c", d / "dst/c"},
    };
    std::vector<std::vector<std::string>> calls = shim.calls();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(std::set<std::vector<std::string>>(calls.begin(), calls.end()), want);
    EXPECT_EQ(name_set(d / "dst"), (std::set<std::string>{"a", "c", "c.was"}));
    EXPECT_EQ(contents(d / "dst/c"), "sea");
    EXPECT_EQ(contents(d / "dst/c.was"), "old");
}

// The calls follow the list as it is shown: directories first by name, or by difference code
// after "S". On one processor the copies run one at a time, so the log holds their order.
TEST(Copy, ListOrderByNameAndByCode) {
    for (bool by_code : {false, true}) {
        SCOPED_TRACE(by_code ? "by code" : "by name");
        temp_tree d;
        d.dir("src/z");
        d.dir("dst");
        d.write("src/a", "new", T + 10);
        d.write("dst/a", "old", T);
        d.write("src/b", "b", T);
        cp_shim shim;
        run_options o;
        o.extra_env = shim.env();
        o.program = "taskset";
        screen s;
        ASSERT_TRUE(open_copy_report(s, {"-c", "0", BRINDEL_BINARY, d / "src", d / "dst"}, boxes(), o));
        if (by_code) {
            ASSERT_TRUE(s.keys("S")) << s.dump();
        }
        std::vector<std::string> order = by_code ? std::vector<std::string>{"b", "a", "z"}
                                                 : std::vector<std::string>{"z", "a", "b"};
        for (int i = 0; i < 3; ++i) {
            const std::string &name = order[static_cast<size_t>(i)];
            std::string row = name == "z" ? "  6 {z}" : name == "a" ? "  2 a" : "  1 b";
            EXPECT_EQ(s.row(8 + i), boxed(row)) << s.dump();
        }
        ASSERT_TRUE(s.keys("A")) << s.dump();
        ASSERT_TRUE(asks(s, 3));
        ASSERT_TRUE(s.keys("Y")) << s.dump();
        EXPECT_TRUE(back_in_options(s, boxes(), 3));
        std::vector<std::vector<std::string>> calls = shim.calls();
        ASSERT_EQ(calls.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(calls[i], (std::vector<std::string>{"-dRT", d / ("src/" + order[i]),
                                                          d / ("dst/" + order[i])}));
        EXPECT_EQ(contents(d / "dst/a"), "new");
    }
}

// Names a shell would read as quoting, expansion, command substitution, a command separator
// or an option, and one printf would read as a format, are copied to the same name, and
// nothing else is run.
TEST(Copy, AwkwardNamesCopiedToTheSameName) {
    const std::vector<std::string> names = {
        "two  blanks", "say \"hi\"", "$HOME", "`touch injected1`", "$(touch injected2)",
        "x; touch injected3", "-rf", "100%s%n",
    };
    temp_tree d;
    d.dir("src");
    d.dir("dst");
    for (size_t i = 0; i < names.size(); ++i)
        d.write("src/" + names[i], "content " + std::to_string(i), T);
    cp_shim shim;
    run_options o;
    o.extra_env = shim.env();
    o.cwd = d.root();
    screen s;
    ASSERT_TRUE(open_copy_report(s, {d / "src", d / "dst"}, boxes(), o));
    ASSERT_TRUE(s.keys("A")) << s.dump();
    ASSERT_TRUE(asks(s, static_cast<int>(names.size())));
    ASSERT_TRUE(s.keys("y")) << s.dump();
    EXPECT_TRUE(back_in_options(s, boxes(), static_cast<int>(names.size())));

    EXPECT_EQ(name_set(d / "dst"), std::set<std::string>(names.begin(), names.end()));
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(contents(d / ("dst/" + names[i])), "content " + std::to_string(i)) << names[i];
    EXPECT_EQ(name_set(d.root()), (std::set<std::string>{"src", "dst"}));
    EXPECT_EQ(name_set(d / "src").size(), names.size());
    std::vector<std::vector<std::string>> calls = shim.calls();
    ASSERT_EQ(calls.size(), names.size());
    for (const std::vector<std::string> &c : calls)
        EXPECT_EQ(c.size(), 3u);
}

// With the attribute box a code-6 directory is copied whole (into the same place, also when
// Dst has meanwhile got a directory of that name) and every copy keeps its time, so that the
// next report lists only what was left unmarked.
TEST(Copy, KeptTimesLeaveOnlyWhatStillDiffers) {
    temp_tree d;
    d.dir("src/tree/sub");
    d.dir("dst");
    d.write("src/tree/x", "x", T + 1);
    d.write("src/tree/sub/y", "y", T + 2);
    d.set_time("src/tree/sub", T + 3);
    d.set_time("src/tree", T + 4);
    d.write("src/newer", "new!", T + 20);
    d.write("dst/newer", "old", T);
    d.write("src/missing", "m", T + 5);
    d.write("src/unmarked", "u", T + 6);
    cp_shim shim;
    run_options o;
    o.extra_env = shim.env();
    screen s;
    boxes keep{true, false};
    ASSERT_TRUE(open_copy_report(s, {d / "src", d / "dst"}, keep, o));
    ASSERT_EQ(s.row(8), boxed("  6 {tree}")) << s.dump();
    ASSERT_EQ(s.row(11), boxed("  1 unmarked")) << s.dump();
    // The directory appears in Dst after the scan: the copy merges into it.
    d.dir("dst/tree");
    d.write("dst/tree/old", "o", T);
    ASSERT_TRUE(s.keys("A End Space")) << s.dump();
    ASSERT_EQ(s.row(11), boxed("  1 unmarked")) << s.dump();
    ASSERT_TRUE(asks(s, 3));
    ASSERT_TRUE(s.keys("y")) << s.dump();
    EXPECT_TRUE(back_in_options(s, keep, 3));
    EXPECT_EQ(shim.calls().size(), 3u);

    EXPECT_EQ(name_set(d / "dst"), (std::set<std::string>{"tree", "newer", "missing"}));
    EXPECT_EQ(name_set(d / "dst/tree"), (std::set<std::string>{"x", "sub", "old"}));
    EXPECT_EQ(name_set(d / "dst/tree/sub"), std::set<std::string>{"y"});
    EXPECT_EQ(contents(d / "dst/tree/sub/y"), "y");
    EXPECT_EQ(contents(d / "dst/newer"), "new!");
    struct stat st;
    ASSERT_EQ(stat((d / "dst/tree/sub/y").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, T + 2);

    // Subdirectories included: the copied tree matches too.
    ASSERT_TRUE(s.keys("Tab Tab Tab Space")) << s.dump();
    ASSERT_NE(s.row(4).find("[*] Check All Subdirectories"), std::string::npos) << s.dump();
    ASSERT_TRUE(s.keys("F7")) << s.dump();
    EXPECT_EQ(s.row_trimmed(23), report_prompt) << s.dump();
    EXPECT_EQ(s.row(7), titled(" 1 New Or Different ", 1)) << s.dump();
    EXPECT_EQ(s.row(8), boxed("  1 unmarked")) << s.dump();
    EXPECT_EQ(s.row(9), boxed("")) << s.dump();
}

// Any answer but y or Y copies nothing and puts the report back as it was, marks included (a
// function key is one answer, not bytes that go on to the report); with nothing marked there
// is no question at all.
TEST(Copy, OnlyYesCopies) {
    temp_tree d;
    d.dir("src");
    d.dir("dst");
    d.write("src/a", "a", T);
    d.write("src/b", "b", T);
    cp_shim shim;
    run_options o;
    o.extra_env = shim.env();
    screen s;
    ASSERT_TRUE(open_copy_report(s, {d / "src", d / "dst"}, boxes(), o));

    // The notice takes a whole key: an arrow's bytes after its Escape ("A" among them) do
    // not go on to mark every entry.
    const std::string report = s.text();
    for (const char *answer : {"y", "Up", "Home", "F1"}) {
        SCOPED_TRACE(answer);
        ASSERT_TRUE(s.keys("F8")) << s.dump();
        EXPECT_EQ(s.row_trimmed(23), " Nothing selected.") << s.dump();
        ASSERT_TRUE(s.keys(answer)) << s.dump();
        EXPECT_EQ(s.text(), report) << s.dump();
    }

    ASSERT_TRUE(s.keys("Down Space")) << s.dump();
    const struct {
        const char *marks;  // keys that set the marks before F8
        int count;
        const char *answer;
    } cases[] = {
        {"", 1, "n"}, {"", 1, "N"}, {"", 1, "Enter"}, {"", 1, "Up"}, {"", 1, "F8"},
        {"A", 2, "q"}, {"", 2, "Space"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        if (*c.marks) {
            ASSERT_TRUE(s.keys(c.marks)) << s.dump();
        }
        std::string before = s.text();
        std::pair<int, int> cursor = s.cursor();
        ASSERT_TRUE(asks(s, c.count));
        ASSERT_TRUE(s.keys(c.answer)) << s.dump();
        EXPECT_EQ(s.text(), before) << s.dump();
        EXPECT_EQ(s.cursor(), cursor);
    }
    EXPECT_TRUE(shim.calls().empty());
    EXPECT_TRUE(name_set(d / "dst").empty());
}

// The first line cp writes for `args`, as the program's user would see it (the unprivileged
// user is another one only when the tests run as root).
std::string cp_says(const std::vector<std::string> &args, bool unprivileged) {
    std::vector<std::string> argv = {"cp"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (std::string &a : argv)
        cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    std::vector<std::string> env = {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
    if (const char *path = getenv("PATH"))
        env.push_back(std::string("PATH=") + path);
    std::vector<char *> cenv;
    for (std::string &e : env)
        cenv.push_back(&e[0]);
    cenv.push_back(nullptr);
    int status = 0;
    const std::string out = in_child(
        [&](int fd) {
            if (dup2(fd, 1) == 1 && dup2(fd, 2) == 2)
                execvpe(cargv[0], cargv.data(), cenv.data());
            _exit(127);
        },
        status, unprivileged ? as_user::unprivileged : as_user::same);
    return out.substr(0, out.find('\n'));
}

// The notice with each of the quoted paths shortened to "..." (without its quotes when
// `unquoted`), cut at the right edge of an 80-column status line.
std::string paths_cut(std::string notice, const std::vector<std::string> &paths, bool unquoted) {
    for (const std::string &p : paths) {
        size_t at = notice.find("'" + p + "'");
        if (at == std::string::npos)
            return "<no '" + p + "' in " + notice + ">";
        notice.replace(at, p.size() + 2, unquoted ? "..." : "'...'");
    }
    return " " + notice.substr(0, 79);
}

// Copies that fail are counted and the first failure's reason stands on the status line until
// a key is pressed, over the options of the question and what was copied; then the options come
// back whole. What could be
// copied was copied, and nothing landed inside a directory in the way.
TEST(Copy, FailuresAreReported) {
    enum setup { READ_ONLY_DST, TYPE_CLASH, NO_CP };
    const struct {
        setup what;
        const char *name;
        const char *marks;  // keys in the report: which entries are copied
        int marked;
    } cases[] = {
        // Marks a and b, both refused.
        {READ_ONLY_DST, "read-only Dst", "Down Space Down Space", 2},
        // Marks everything: the directory y over the Dst file y and the file x over a
        // directory x made after the scan fail, a and b are copied.
        {TYPE_CLASH, "directory over file, file over directory", "A", 4},
        {NO_CP, "no cp on PATH", "A", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        temp_tree d;
        if (!d.open_to_others() && c.what == READ_ONLY_DST)
            GTEST_SKIP() << d.root() << " cannot be reached by other users; set TMPDIR elsewhere";
        d.dir("src/y");
        d.dir("dst");
        d.write("src/a", "a", T);
        d.write("src/b", "b", T);
        d.write("src/x", "x", T);
        d.write("src/y/inner", "i", T);
        d.set_time("src/y", T + 10);
        d.write("dst/y", "file y", T);
        if (c.what == READ_ONLY_DST) {
            ASSERT_EQ(chmod((d / "dst").c_str(), 0555), 0);
        }

        cp_shim shim;
        run_options o;
        o.extra_env = shim.env();
        o.unprivileged = c.what == READ_ONLY_DST;
        temp_tree empty;
        ASSERT_EQ(chmod(empty.root().c_str(), 0755), 0);
        if (c.what == NO_CP)
            o.extra_env[0] = "PATH=" + empty.root();
        screen s;
        ASSERT_TRUE(open_copy_report(s, {d / "src", d / "dst"}, boxes(), o));
        ASSERT_EQ(s.row(8), boxed("  2 {y}")) << s.dump();
        ASSERT_EQ(s.row(11), boxed("  1 x")) << s.dump();
        if (c.what == TYPE_CLASH)
            d.dir("dst/x");
        ASSERT_TRUE(s.keys(c.marks)) << s.dump();
        ASSERT_TRUE(asks(s, c.marked));
        std::vector<std::string> asked;
        for (int r = 1; r <= 22; ++r)
            asked.push_back(s.row(r));
        ASSERT_TRUE(s.keys("y")) << s.dump();

        std::string notice;
        std::set<std::string> in_dst = {"y"};
        switch (c.what) {
        case READ_ONLY_DST:
            notice = "Copy failed for 2 items: " + cp_says({"-dRT", d / "src/a", d / "dst/a"}, true);
            break;
        case TYPE_CLASH:
            notice = "Copy failed for 2 items: " + cp_says({"-dRT", d / "src/y", d / "dst/y"}, false);
            in_dst = {"a", "b", "x", "y"};
            break;
        case NO_CP:
            notice = "Copy failed for 4 items: cp: not found";
            break;
        }
        EXPECT_NE(notice.find(": cp: "), std::string::npos) << notice;
        // Too long for the line: the paths give way, so that a reason at the end stays whole;
        // with "2 items" a path is left as "..." without its quotes.
        std::string row = " " + notice;
        if (c.what == READ_ONLY_DST)
            row = paths_cut(notice, {d / "dst/a"}, true);
        if (c.what == TYPE_CLASH)
            row = paths_cut(notice, {d / "dst/y", d / "src/y"}, false);
        EXPECT_EQ(s.row_trimmed(23), row) << s.dump();
        if (c.what == READ_ONLY_DST) {
            EXPECT_EQ(row.substr(row.size() - 19), ": Permission denied");
        }
        EXPECT_EQ(s.row_trimmed(0), title) << s.dump();
        // The options of the question stay; the main window tells what was copied.
        for (int r = 1; r <= 6; ++r)
            EXPECT_EQ(s.row(r), asked[static_cast<size_t>(r - 1)]) << "row " << r << "\n" << s.dump();
        const char *copied = c.what == TYPE_CLASH ? "2 of 4 items copied, 2 B of 3 B"
                             : c.what == NO_CP   ? "0 of 4 items copied, 0 B of 3 B"
                                                 : "0 of 2 items copied, 0 B of 2 B";
        EXPECT_EQ(s.row(7), titled("", 1)) << s.dump();
        EXPECT_EQ(s.row(8), boxed(copied)) << s.dump();
        for (int r = 9; r <= 21; ++r)
            EXPECT_EQ(s.row(r), boxed("")) << "row " << r << "\n" << s.dump();

        ASSERT_TRUE(s.keys("Space")) << s.dump();
        EXPECT_TRUE(back_in_options(s, boxes()));
        EXPECT_EQ(name_set(d / "dst"), in_dst);
        EXPECT_EQ(contents(d / "dst/y"), "file y");
        if (c.what == TYPE_CLASH) {
            EXPECT_TRUE(name_set(d / "dst/x").empty());
            EXPECT_EQ(contents(d / "dst/a"), "a");
            EXPECT_EQ(contents(d / "dst/b"), "b");
        }
        EXPECT_EQ(shim.calls().size(), c.what == NO_CP ? 0u : static_cast<size_t>(c.marked));
        if (c.what == READ_ONLY_DST)
            chmod((d / "dst").c_str(), 0755);
    }
}

// Src and Dst given as relative paths that begin with "-" reach cp as paths, not options.
TEST(Copy, RelativeDirsBeginningWithDash) {
    temp_tree d;
    d.dir("-src");
    d.dir("-dst");
    d.write("-src/f", "f", T);
    cp_shim shim;
    run_options o;
    o.extra_env = shim.env();
    o.cwd = d.root();
    screen s;
    ASSERT_TRUE(open_copy_report(s, {"-src", "-dst"}, boxes(), o));
    ASSERT_TRUE(s.keys("Space")) << s.dump();
    ASSERT_TRUE(asks(s, 1));
    ASSERT_TRUE(s.keys("y")) << s.dump();
    EXPECT_TRUE(back_in_options(s, boxes(), 1));
    EXPECT_EQ(shim.calls(),
              (std::vector<std::vector<std::string>>{{"-dRT", "./-src/f", "./-dst/f"}}));
    EXPECT_EQ(contents(d / "-dst/f"), "f");
    EXPECT_EQ(name_set(d.root()), (std::set<std::string>{"-src", "-dst"}));
}

// A cp that writes far more than a pipe holds still runs to its end, and none of it reaches
// the screen.
TEST(Copy, ChattyCopyDoesNotHang) {
    temp_tree d;
    d.dir("src");
    d.dir("dst");
    d.write("src/f", "f", T);
    cp_shim shim;
    run_options o;
    o.extra_env = shim.env();
    o.extra_env.push_back("CP_SHIM_NOISE=1048576");
    screen s;
    ASSERT_TRUE(open_copy_report(s, {d / "src", d / "dst"}, boxes(), o));
    ASSERT_TRUE(s.keys("Space")) << s.dump();
    ASSERT_TRUE(asks(s, 1));
    size_t written = s.raw().size();
    ASSERT_TRUE(s.keys("y")) << s.dump();
    EXPECT_TRUE(back_in_options(s, boxes(), 1));
    EXPECT_EQ(s.raw().find("noise", written), std::string::npos);
    EXPECT_EQ(contents(d / "dst/f"), "f");
    EXPECT_EQ(shim.calls().size(), 1u);
}

}  // namespace

namespace {

// The program on Src and Dst of `d` with the settings file asking for subdirectories and, when
// asked, backups, and the report built.
::testing::AssertionResult open_deep_report(screen &s, const temp_tree &d, bool backups, run_options o) {
    if (!d.write("home/.brindel.cfg",
                 settings_text(d / "src", d / "dst", "*", "", "", backups ? "*" : "")))
        return ::testing::AssertionFailure() << "no settings file";
    o.home = d / "home";
    o.extra_env.push_back("VERSION_CONTROL=simple");
    o.extra_env.push_back("SIMPLE_BACKUP_SUFFIX=.was");
    if (!s.start({}, 24, 80, o))
        return ::testing::AssertionFailure() << s.error() << "\n" << s.dump();
    if (!s.keys("F7") || s.row_trimmed(23) != report_prompt)
        return ::testing::AssertionFailure() << "no report\n" << s.dump();
    return ::testing::AssertionSuccess();
}

bool is_link(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A Dst item that is a link to a file outside Dst is replaced by the copy, with and without
// backups; the file it pointed to stays as it was.
TEST(Copy, LinkAtTheDestinationIsReplaced) {
    for (bool backups : {false, true}) {
        SCOPED_TRACE(backups ? "with backups" : "without backups");
        temp_tree d;
        d.dir("src");
        d.dir("dst");
        d.dir("elsewhere");
        d.write("src/notes.txt", "new", T + 10);
        d.write("elsewhere/notes.txt", "outside", T);
        ASSERT_EQ(symlink("../elsewhere/notes.txt", (d / "dst/notes.txt").c_str()), 0);
        cp_shim shim;
        run_options o;
        o.extra_env = shim.env();
        screen s;
        ASSERT_TRUE(open_deep_report(s, d, backups, o));
        ASSERT_EQ(s.row(8), boxed("  2 notes.txt")) << s.dump();
        ASSERT_TRUE(s.keys("Space")) << s.dump();
        ASSERT_TRUE(asks(s, 1));
        ASSERT_TRUE(s.keys("y")) << s.dump();
        EXPECT_TRUE(back_in_options(s, boxes{false, backups}, 1));
        EXPECT_EQ(contents(d / "elsewhere/notes.txt"), "outside");
        EXPECT_FALSE(is_link(d / "dst/notes.txt"));
        EXPECT_EQ(contents(d / "dst/notes.txt"), "new");
        if (backups) {
            EXPECT_TRUE(is_link(d / "dst/notes.txt.was"));
            EXPECT_EQ(name_set(d / "dst"), (std::set<std::string>{"notes.txt", "notes.txt.was"}));
        } else {
            EXPECT_EQ(name_set(d / "dst"), std::set<std::string>{"notes.txt"});
        }
    }
}

// Dst alias -> real makes alias/f and real/f one Dst item: it is copied once. With Src's
// alias -> real too the two entries are one Src item, and the backup keeps the original Dst
// content; with two different Src files the second is refused and counted.
TEST(Copy, OneDstItemOneCopy) {
    for (bool same_src : {true, false}) {
        SCOPED_TRACE(same_src ? "one Src item" : "two Src items");
        temp_tree d;
        d.dir("src/real");
        d.dir("dst/real");
        ASSERT_EQ(symlink("real", (d / "dst/alias").c_str()), 0);
        if (same_src) {
            ASSERT_EQ(symlink("real", (d / "src/alias").c_str()), 0);
            d.write("src/real/f", "new", T + 10);
        } else {
            d.dir("src/alias");
            d.write("src/alias/f", "from alias", T + 10);
            d.write("src/real/f", "from real", T + 10);
        }
        d.write("dst/real/f", "original", T);
        cp_shim shim;
        run_options o;
        o.extra_env = shim.env();
        screen s;
        ASSERT_TRUE(open_deep_report(s, d, true, o));
        ASSERT_EQ(s.row(8), boxed("  2 alias/f")) << s.dump();
        ASSERT_EQ(s.row(9), boxed("  2 real/f")) << s.dump();
        ASSERT_TRUE(s.keys("A")) << s.dump();
        ASSERT_TRUE(asks(s, 2));
        ASSERT_TRUE(s.keys("y")) << s.dump();
        if (!same_src) {
            EXPECT_EQ(s.row_trimmed(23), " Copy failed for 1 item: same Dst item as alias/f") << s.dump();
            ASSERT_TRUE(s.keys("Space")) << s.dump();
        }
        EXPECT_TRUE(back_in_options(s, boxes{false, true}, same_src ? 2 : 0));
        EXPECT_EQ(shim.calls().size(), 1u);
        EXPECT_EQ(contents(d / "dst/real/f"), same_src ? "new" : "from alias");
        EXPECT_EQ(contents(d / "dst/real/f.was"), "original");
        EXPECT_EQ(name_set(d / "dst/real"), (std::set<std::string>{"f", "f.was"}));
    }
}

// A copy onto a read-only Dst under a path of about 270 bytes: the path is left as "..." and
// the notice's own words still fill the 80-column line, so they give way before cp's reason,
// which ends the line whole.
TEST(Copy, ReasonStaysWholeOnAReadOnlyDst) {
    temp_tree d;
    std::string deep;
    for (int level = 0; level < 10; ++level)
        deep += (level ? "/" : "") + std::string(22, 'd') + std::to_string(level);
    ASSERT_TRUE(d.dir("dst"));
    ASSERT_TRUE(d.dir("src/" + deep));
    ASSERT_TRUE(d.write("src/" + deep + "/f", "f", T));
    small_tmpfs fs(d / "dst");
    if (!fs.mounted())
        GTEST_SKIP() << fs.why();
    ASSERT_TRUE(d.dir("dst/" + deep));
    ASSERT_TRUE(fs.make_read_only()) << fs.why();
    const std::string target = d / ("dst/" + deep + "/f");
    ASSERT_GE(target.size(), 260u);

    screen s;
    ASSERT_TRUE(open_deep_report(s, d, false, run_options()));
    ASSERT_TRUE(s.keys("Space")) << s.dump();
    ASSERT_TRUE(asks(s, 1));
    ASSERT_TRUE(s.keys("y")) << s.dump();
    const std::string reason = ": Read-only file system";
    const std::string notice =
        "Copy failed for 1 item: " + cp_says({"-dRT", d / ("src/" + deep + "/f"), target}, false);
    ASSERT_EQ(notice.compare(notice.size() - reason.size(), reason.size(), reason), 0) << notice;
    // As much of the start as fits in 79 columns beside "..." and the reason.
    const size_t start = 79 - 3 - reason.size();
    EXPECT_EQ(s.row_trimmed(23), " " + notice.substr(0, start) + "..." + reason) << s.dump();

    ASSERT_TRUE(s.keys("Space")) << s.dump();
    EXPECT_TRUE(back_in_options(s, boxes()));
    EXPECT_TRUE(d.names("dst/" + deep).empty());
}

// Started with SIGCHLD ignored, as some launchers leave it: the copies still report success.
TEST(Copy, SigchldIgnoredAtStart) {
    temp_tree d;
    d.dir("src");
    d.dir("dst");
    for (const char *n : {"a", "b", "c"})
        d.write("src/" + std::string(n), n, T);
    run_options o;
    o.ignored_signals = {SIGCHLD};
    screen s;
    ASSERT_TRUE(open_copy_report(s, {d / "src", d / "dst"}, boxes(), o));
    ASSERT_TRUE(s.keys("A")) << s.dump();
    ASSERT_TRUE(asks(s, 3));
    ASSERT_TRUE(s.keys("y")) << s.dump();
    EXPECT_TRUE(back_in_options(s, boxes(), 3));
    EXPECT_EQ(name_set(d / "dst"), (std::set<std::string>{"a", "b", "c"}));
}

// Under `ulimit -v 500000` the report of 100,000 entries is whole and F8 then copies every
// marked item: the threads the scan kept give their memory back, and the program goes on.
TEST(Copy, SmallAddressSpaceStillCopies) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep their own address space";
#endif
    temp_tree d;
    // On a tmpfs where one can be mounted: 200,000 files are made there in a fraction of the
    // time a disk takes.
    small_tmpfs fast(d.root(), "256m");
    std::vector<std::string> changed;
    for (int i = 0; i < 100; ++i) {
        const std::string dir = "d" + std::to_string(100 + i);
        ASSERT_TRUE(d.dir("src/" + dir) && d.dir("dst/" + dir));
        for (int k = 0; k < 1000; ++k) {
            const std::string name = dir + "/f" + std::to_string(1000 + k);
            // Dst holds the same inode: the same time and size, no difference.
            ASSERT_TRUE(d.write("src/" + name, "", T));
            ASSERT_EQ(link((d / ("src/" + name)).c_str(), (d / ("dst/" + name)).c_str()), 0);
        }
        if (i % 10 == 0) {
            const std::string name = dir + "/f1001";
            ASSERT_EQ(unlink((d / ("dst/" + name)).c_str()), 0);
            ASSERT_TRUE(d.write("dst/" + name, "", T - 100));
            changed.push_back(name);
        }
    }
    run_options o;
    o.program = "prlimit";
    screen s;
    ASSERT_TRUE(s.start({"--as=512000000", BRINDEL_BINARY, d / "src", d / "dst"}, 24, 80, o))
        << s.error() << "\n" << s.dump();
    ASSERT_TRUE(set_subdirs(s)) << s.dump();
    std::string f7;
    ASSERT_TRUE(screen::key_bytes("F7", f7));
    s.send(f7);  // the scan may take longer than a key's wait
    ASSERT_TRUE(s.wait_text("F8=Copy", 60000)) << s.dump();
    ASSERT_TRUE(s.settle()) << s.dump();
    ASSERT_TRUE(s.keys("A")) << s.dump();
    ASSERT_TRUE(asks(s, static_cast<int>(changed.size())));
    ASSERT_TRUE(s.keys("y")) << s.dump();
    ASSERT_TRUE(s.wait_text("items copied in", 60000)) << s.dump();
    ASSERT_TRUE(s.settle()) << s.dump();
    EXPECT_TRUE(back_in_options(s, boxes(), static_cast<int>(changed.size())));
    for (const std::string &name : changed) {
        struct stat st;
        ASSERT_EQ(stat((d / ("dst/" + name)).c_str(), &st), 0) << name;
        EXPECT_NE(st.st_mtime, T - 100) << name << " not copied";
    }
    ASSERT_TRUE(s.keys("F12"));
    EXPECT_EQ(s.wait_exit(), 0);
}

// On a Dst that takes README and readme (and Photos and photos) for one name, as a vfat stick or
// an SMB share does, the copies give the tree that copying one at a time gives: the first of
// each pair in list order is copied whole, the second is refused as the same Dst item, and no
// file is ever a mix of the two.
TEST(Copy, CaseInsensitiveDstGetsTheOneAtATimeTree) {
    casefold_mount m;
    if (m.path().empty())
        GTEST_SKIP() << m.why();
    temp_tree d;
    d.dir("src/Photos");
    d.dir("src/photos");
    d.write("src/Photos/a", "a", T);
    d.write("src/photos/b", "b", T);
    // Large enough that two cp writing at once would interleave.
    const std::string upper(5 << 20, 'U'), lower(5 << 20, 'l');
    d.write("src/README", upper, T);
    d.write("src/readme", lower, T);
    run_options o;
    screen s;
    ASSERT_TRUE(open_copy_report(s, {d / "src", m.path()}, boxes(), o));
    ASSERT_EQ(s.row(8), boxed("  6 {Photos}")) << s.dump();
    ASSERT_EQ(s.row(9), boxed("  6 {photos}")) << s.dump();
    ASSERT_EQ(s.row(10), boxed("  1 README")) << s.dump();
    ASSERT_EQ(s.row(11), boxed("  1 readme")) << s.dump();
    ASSERT_TRUE(s.keys("A")) << s.dump();
    ASSERT_TRUE(asks(s, 4));
    ASSERT_TRUE(s.keys("y", 30000)) << s.dump();
    EXPECT_EQ(s.row_trimmed(23), " Copy failed for 2 items: same Dst item as Photos") << s.dump();
    ASSERT_TRUE(s.keys("Space")) << s.dump();
    EXPECT_TRUE(back_in_options(s, boxes()));
    EXPECT_EQ(name_set(m.backing()), (std::set<std::string>{"Photos", "README"}));
    EXPECT_EQ(name_set(m.backing() + "/Photos"), std::set<std::string>{"a"});
    EXPECT_TRUE(contents(m.backing() + "/README") == upper) << "README holds a mix or the other file";
}

// --- Keys while copies run -----------------------------------------------------------------

// `count` files f100, f101, ... copied through the stand-in, each after `delay` seconds (and
// failing, with `fail`): the report built, all marked, the question answered, and the first
// "Copying" shown.
::testing::AssertionResult slow_copy_under_way(screen &s, const temp_tree &d, const cp_shim &shim,
                                               int count, const char *delay, bool fail = false) {
    if (!d.dir("src") || !d.dir("dst"))
        return ::testing::AssertionFailure() << "no trees";
    for (int i = 0; i < count; ++i)
        if (!d.write("src/f" + std::to_string(100 + i), "12345", T))
            return ::testing::AssertionFailure() << "no files";
    run_options o;
    o.extra_env = shim.env();
    o.extra_env.push_back(std::string("CP_SHIM_DELAY=") + delay);
    o.extra_env.push_back("ESCDELAY=25");
    if (fail)
        o.extra_env.push_back("CP_SHIM_FAIL=1");
    ::testing::AssertionResult opened = open_copy_report(s, {d / "src", d / "dst"}, boxes(), o);
    if (!opened)
        return opened;
    if (!s.keys("A") || !asks(s, count))
        return ::testing::AssertionFailure() << "no question\n" << s.dump();
    s.send("y");
    if (!s.wait_text("Copying f1"))
        return ::testing::AssertionFailure() << "no copy under way\n" << s.dump();
    return ::testing::AssertionSuccess();
}

// The numbers of a "Copy stopped: ..." notice, in its order.
std::vector<int> stop_counts(const std::string &notice) {
    std::vector<int> n(6, -1);
    sscanf(notice.c_str(), " Copy stopped: %d of %d items copied, %d failed, %d cut short, %d not started",
           &n[0], &n[1], &n[2], &n[3], &n[4]);
    n.pop_back();
    return n;
}

// A key typed while the copies run answers nothing that follows: F12 (the report's Cancel)
// stops the copy instead of quitting the program, and a key typed during copies that fail
// leaves their notice standing until a key is pressed after it.
TEST(CopyKeys, KeysTypedDuringACopyAnswerNothingAfterIt) {
    {
        SCOPED_TRACE("F12");
        temp_tree d;
        cp_shim shim;
        screen s;
        ASSERT_TRUE(slow_copy_under_way(s, d, shim, 24, "0.2"));
        std::string f12;
        ASSERT_TRUE(screen::key_bytes("F12", f12));
        s.send(f12);
        ASSERT_TRUE(s.wait_text("Copy stopped: ", 20000)) << s.dump();
        ASSERT_TRUE(s.settle()) << s.dump();
        EXPECT_FALSE(s.exited());
        ASSERT_TRUE(s.keys("Space")) << s.dump();
        EXPECT_EQ(s.row_trimmed(23), options_prompt) << s.dump();
        ASSERT_TRUE(s.keys("F12"));
        EXPECT_EQ(s.wait_exit(), 0);
    }
    {
        SCOPED_TRACE("a key during copies that fail");
        temp_tree d;
        cp_shim shim;
        screen s;
        ASSERT_TRUE(slow_copy_under_way(s, d, shim, 3, "0.3", true));
        s.send("x");
        ASSERT_TRUE(s.wait_text("Copy failed for 3 items: cp-shim: failed", 20000)) << s.dump();
        ASSERT_TRUE(s.settle()) << s.dump();
        EXPECT_EQ(s.row_trimmed(23), " Copy failed for 3 items: cp-shim: failed") << s.dump();
        ASSERT_TRUE(s.keys("Space")) << s.dump();
        EXPECT_EQ(s.row_trimmed(23), options_prompt) << s.dump();
    }
}

// Esc stops starting copies and lets those running finish; the notice counts what was copied
// and what never started. A second Esc ends the running ones too: they are counted as cut
// short, and named on standard error once the screen has ended.
TEST(CopyKeys, EscStopsTheCopy) {
    for (bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "Esc Esc" : "Esc");
        temp_tree d;
        cp_shim shim;
        screen s;
        const int marked = 100;
        ASSERT_TRUE(slow_copy_under_way(s, d, shim, marked, twice ? "30" : "0.3"));
        s.send("\x1b");
        if (twice) {
            ASSERT_TRUE(s.wait_text("Stopping")) << s.dump();
            s.send("\x1b");
        }
        ASSERT_TRUE(s.wait_text("Copy stopped: ", 20000)) << s.dump();
        ASSERT_TRUE(s.settle()) << s.dump();
        const size_t started = shim.calls().size();
        std::vector<int> n = stop_counts(s.row_trimmed(23));
        ASSERT_EQ(n[1], marked) << s.dump();
        EXPECT_LT(static_cast<int>(started), marked);
        if (twice) {
            // A stand-in ended early may not have noted its call yet: the program's count of
            // those it started and cut is at least the calls noted, at most as many as run at once.
            cpu_set_t cpus;
            ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
            const int at_once = std::min(8, CPU_COUNT(&cpus));
            EXPECT_EQ(n[0], 0) << s.dump();
            EXPECT_EQ(n[2], 0) << s.dump();
            EXPECT_GE(n[3], static_cast<int>(started)) << s.dump();
            EXPECT_LE(n[3], at_once) << s.dump();
            EXPECT_EQ(n[3] + n[4], marked) << s.dump();
        } else {
            EXPECT_GT(static_cast<int>(started), 0);
            EXPECT_EQ(n, (std::vector<int>{static_cast<int>(started), marked, 0, 0,
                                           marked - static_cast<int>(started)}))
                << s.dump();
            EXPECT_EQ(name_set(d / "dst").size(), started);
        }
        ASSERT_TRUE(s.keys("Space")) << s.dump();
        EXPECT_EQ(shim.calls().size(), started);  // none started after the stop
        ASSERT_TRUE(s.keys("F12"));
        EXPECT_EQ(s.wait_exit(), 0);
        const std::string after = s.after_screen();
        size_t lines = 0;
        for (size_t at = 0; (at = after.find(": copy cut short, may be incomplete in Dst\n", at)) !=
                            std::string::npos;
             ++at)
            ++lines;
        EXPECT_EQ(lines, twice ? static_cast<size_t>(n[3]) : 0u) << after;
    }
}

// While copies run the main window's first row says how far they are: the count of items
// copied only grows, and the copy ends saying that every marked item was copied.
TEST(CopyKeys, ProgressRowGrowsToTheEnd) {
    temp_tree d;
    cp_shim shim;
    screen s;
    const int marked = 40;
    ASSERT_TRUE(slow_copy_under_way(s, d, shim, marked, "0.1"));
    int last = -1, seen = 0;
    while (!s.exited()) {
        std::string row = s.row_trimmed(8);
        int copied = -1, of = -1;
        if (sscanf(row.c_str(), "\xe2\x94\x82%d of %d items copied", &copied, &of) == 2) {
            EXPECT_EQ(of, marked) << row;
            EXPECT_GE(copied, last) << row;
            last = copied;
            ++seen;
        } else if (row.find(" items copied in ") != std::string::npos) {
            break;
        }
        if (!s.wait_row_changed(8, 20000))
            break;
    }
    EXPECT_GT(seen, 0) << "no progress row seen\n" << s.dump();
    ASSERT_TRUE(s.settle()) << s.dump();
    EXPECT_EQ(s.row_trimmed(8).find("\xe2\x94\x82" "40 items copied in "), 0u) << s.dump();
    EXPECT_EQ(name_set(d / "dst").size(), static_cast<size_t>(marked));
}

// The terminal's size changing while copies run: a terminal big enough is laid out again at
// once, the copies going on; one too small shows its line once they have ended; grown again,
// the stop notice stands in the new layout over how far the copy got, and still takes its key.
TEST(CopyKeys, TerminalSizeFollowedDuringTheCopy) {
    temp_tree d;
    cp_shim shim;
    screen s;
    ASSERT_TRUE(slow_copy_under_way(s, d, shim, 3, "30"));
    std::string bottom = "\xe2\x94\x94";
    for (int i = 1; i < 99; ++i)
        bottom += "\xe2\x94\x80";
    bottom += "\xe2\x94\x98";
    ASSERT_TRUE(s.resize(30, 100, false));
    ASSERT_TRUE(s.wait_row(28, bottom)) << s.dump();
    ASSERT_TRUE(s.wait_row(29, " Copying f10")) << s.dump();
    EXPECT_EQ(s.text().find("Copying"), s.text().rfind("Copying")) << "a second status line\n" << s.dump();
    s.send("\x1b");
    ASSERT_TRUE(s.wait_row(29, " Stopping")) << s.dump();

    ASSERT_TRUE(s.resize(20, 60, false));
    s.send("\x1b");
    ASSERT_TRUE(s.wait_row(0, "Terminal too small: 60x20 (need 80x24 min.)", 20000)) << s.dump();
    ASSERT_TRUE(s.settle()) << s.dump();
    for (int r = 1; r < 20; ++r)
        EXPECT_EQ(s.row_trimmed(r), "") << s.dump();

    ASSERT_TRUE(s.resize(30, 100)) << s.dump();
    ASSERT_TRUE(s.wait_row(28, bottom)) << s.dump();
    ASSERT_TRUE(s.settle()) << s.dump();
    EXPECT_EQ(s.row_trimmed(29).find(" Copy stopped: 0 of 3 items copied"), 0u) << s.dump();
    EXPECT_EQ(s.row_trimmed(8).find("\xe2\x94\x82" "0 of 3 items copied, 0 B of 15 B"), 0u) << s.dump();
    ASSERT_TRUE(s.keys("Space")) << s.dump();
    EXPECT_EQ(s.row_trimmed(29), options_prompt) << s.dump();
}

}  // namespace
