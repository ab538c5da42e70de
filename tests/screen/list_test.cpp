// The listing mode, `brindel --list`: the real program without a terminal, its standard output
// and error read back byte for byte, its exit status; the order it writes compared with the
// report of the screen on the same trees; its bash completion.
#include "fixtures.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/child.h"

extern char **environ;

namespace {

const int64_t T = 1600000000;

// One run of the program and what it wrote.
struct listing {
    std::string out, err;
    int status = -1;  // exit status, 128 + the signal that ended it
};

struct listing_options {
    std::string cwd;
    std::string home;                // HOME; empty: a directory of its own, removed after
    bool unprivileged = true;        // as the tests' unprivileged user (common/child.h)
    std::string out_path;            // standard output to this file instead of a pipe
    bool ignore_sigpipe = false;     // SIGPIPE ignored for the program, as some launchers leave it
    bool close_after_first_line = false;  // the reader goes away once a line has come
};

// Runs `brindel ARGS` and collects standard output and error, without a terminal.
listing run_brindel(const std::vector<std::string> &args, const listing_options &o = listing_options()) {
    listing r;
    temp_tree own_home;
    std::string home = o.home.empty() ? own_home.root() : o.home;
    if (o.home.empty() && geteuid() == 0 && o.unprivileged && chown(home.c_str(), 65534, 65534) != 0)
        ADD_FAILURE() << "chown " << home << ": " << strerror(errno);
    std::vector<std::string> env = {"HOME=" + home, "LC_ALL=C.UTF-8", "LANG=C.UTF-8", "TZ=UTC"};
    for (const char *name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = getenv(name))
            env.push_back(std::string(name) + "=" + v);
    std::vector<std::string> argv = {BRINDEL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv, cenv;
    for (std::string &a : argv)
        cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    for (std::string &e : env)
        cenv.push_back(&e[0]);
    cenv.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return r;
    }
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return r;
    }
    if (pid == 0) {
        int to = out[1];
        if (!o.out_path.empty() && (to = open(o.out_path.c_str(), O_WRONLY | O_CLOEXEC)) < 0)
            _exit(126);
        if (dup2(to, 1) < 0 || dup2(err[1], 2) < 0)
            _exit(126);
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0)
            _exit(126);
        if (o.unprivileged && !become_unprivileged())
            _exit(cannot_drop_status);
        signal(SIGPIPE, o.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *into[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, 30000) <= 0) {
            ADD_FAILURE() << "no output for 30 s";
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0)
                into[i]->append(buf, static_cast<size_t>(n));
            bool done = n == 0 || (n < 0 && errno != EINTR) ||
                        (i == 0 && o.close_after_first_line && r.out.find('\n') != std::string::npos);
            if (done) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// The trees every case compares: each difference code, a hidden file, a link to a directory,
// a common directory that the unprivileged user cannot open, names with a newline, a TAB, a
// backslash, a byte that is no UTF-8 and a leading "-"; beside them two equal trees and a
// chain of common directories deeper than the scan goes.
struct fixture {
    mode_t old_mask = umask(022);
    temp_tree t;

    fixture() {
        t.file("src/new.txt", 3, T);
        t.file("src/older.txt", 1, T + 100);
        t.file("dst/older.txt", 1, T);
        t.file("src/newer.txt", 1, T);
        t.file("dst/newer.txt", 1, T + 100);
        t.file("src/smaller.txt", 10, T);
        t.file("dst/smaller.txt", 5, T);
        t.file("src/larger.txt", 5, T);
        t.file("dst/larger.txt", 10, T);
        t.file("src/same.txt", 5, T);
        t.file("dst/same.txt", 5, T);
        t.file("src/newdir/inside.txt", 1, T);
        t.file("src/.hidden", 1, T);
        t.file("src/common/inner.txt", 1, T);
        t.dir("dst/common");
        t.symlink("src/dirlink", "common");
        t.file("src/locked/secret.txt", 1, T);
        t.dir("dst/locked");
        for (const char *name : {"new\nline", "tab\there", "back\\slash", "bad\xffutf8", "-lead"})
            t.file(std::string("src/") + name, 1, T);
        t.chmod("src/locked", 0);
        t.file("eq1/f", 1, T);
        t.file("eq2/f", 1, T);
        std::string chain;
        for (int i = 0; i < 16; ++i)
            chain += "d/";
        t.dir("deep1/" + chain);
        t.dir("deep2/" + chain);
    }
    ~fixture() {
        t.chmod("src/locked", 0755);
        umask(old_mask);
    }
};

// Skips unless the unprivileged user can reach the fixture and run the program.
#define SKIP_UNLESS_REACHABLE(f)                                                          \
    do {                                                                                  \
        if (!(f).t.open_to_others())                                                      \
            GTEST_SKIP() << "the unprivileged user cannot reach " << (f).t.root();        \
        if (geteuid() == 0 && !searchable_by_others(BRINDEL_BINARY))                      \
            GTEST_SKIP() << "the unprivileged user cannot run " << BRINDEL_BINARY;        \
    } while (0)

std::string lines(const std::vector<std::string> &v, char end = '\n') {
    std::string s;
    for (const std::string &l : v)
        s += l + end;
    return s;
}

// The listing's output, its errors and its status for each choice of options: the escapes, the
// raw bytes of -0, both orders, the notices and the statuses 0, 1 and 2.
TEST(List, OutputByOptions) {
    fixture f;
    SKIP_UNLESS_REACHABLE(f);
    const std::vector<std::string> top_by_name = {
        "6\tdirlink/", "6\tnewdir/",  "1\t-lead",     "1\tback\\\\slash", "1\tbad\\xffutf8",
        "5\tlarger.txt", "1\tnew\\nline", "1\tnew.txt", "3\tnewer.txt",     "2\tolder.txt",
        "4\tsmaller.txt", "1\ttab\\there"};
    const std::vector<std::string> all_by_name = {
        "6\tdirlink/", "6\tnewdir/", "1\t-lead", "1\t.hidden", "1\tback\\\\slash",
        "1\tbad\\xffutf8", "1\tcommon/inner.txt", "5\tlarger.txt", "1\tnew\\nline", "1\tnew.txt",
        "3\tnewer.txt", "2\tolder.txt", "4\tsmaller.txt", "1\ttab\\there"};
    const std::vector<std::string> all_by_code = {
        "1\t-lead", "1\t.hidden", "1\tback\\\\slash", "1\tbad\\xffutf8", "1\tcommon/inner.txt",
        "1\tnew\\nline", "1\tnew.txt", "1\ttab\\there", "2\tolder.txt", "3\tnewer.txt",
        "4\tsmaller.txt", "5\tlarger.txt", "6\tdirlink/", "6\tnewdir/"};
    const std::vector<std::string> all_raw = {
        "6\tdirlink/", "6\tnewdir/", "1\t-lead", "1\t.hidden", "1\tback\\slash", "1\tbad\xffutf8",
        "1\tcommon/inner.txt", "5\tlarger.txt", "1\tnew\nline", "1\tnew.txt", "3\tnewer.txt",
        "2\tolder.txt", "4\tsmaller.txt", "1\ttab\there"};
    const std::string locked =
        "Not compared: 1 item that could not be read, first locked\n"
        "Not compared: locked: cannot open the Src directory: Permission denied\n";
    std::string chain = "d";
    for (int i = 1; i < 15; ++i)
        chain += "/d";
    struct list_case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {{"src", "dst"}, lines(top_by_name), "", 1},
        {{"-r", "-a", "src", "dst"}, lines(all_by_name), locked, 2},
        {{"--subdirs", "src", "--hidden", "dst"}, lines(all_by_name), locked, 2},
        {{"-ra", "--by-code", "src", "dst"}, lines(all_by_code), locked, 2},
        {{"-r", "-a", "-0", "src", "dst"}, lines(all_raw, '\0'), locked, 2},
        {{"--null", "-ra", "--", "src", "dst"}, lines(all_raw, '\0'), locked, 2},
        {{"-r", "eq1", "eq2"}, "", "", 0},
        {{"-r", "deep1", "deep2"}, "",
         "Maximum Levels Reached! Not compared: 1 directory below level 15, first " + chain + "\n", 2},
    };
    for (const list_case &c : cases) {
        std::vector<std::string> args = {"--list"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        listing_options o;
        o.cwd = f.t.root();
        listing r = run_brindel(args, o);
        ASSERT_NE(r.status, cannot_drop_status) << "cannot drop to the unprivileged user";
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// A bad command line writes nothing on standard output, names what is wrong and ends with 2;
// a path that is not a directory is never replaced by another.
TEST(List, BadArguments) {
    fixture f;
    SKIP_UNLESS_REACHABLE(f);
    const std::string usage = "Usage: brindel --list [-r] [-a] [--by-code] [-0] SRC DST\n";
    struct bad_case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "brindel: --list needs SRC and DST\n" + usage},
        {{"src"}, "brindel: --list needs SRC and DST\n" + usage},
        {{"src", "dst", "eq1"}, "brindel: too many arguments\n" + usage},
        {{"-x", "src", "dst"}, "brindel: unknown option '-x'\n" + usage},
        {{"-rq", "src", "dst"}, "brindel: unknown option '-q'\n" + usage},
        {{"--all", "src", "dst"}, "brindel: unknown option '--all'\n" + usage},
        {{"missing", "dst"}, "brindel: Src 'missing': No such file or directory\n"},
        {{"src", "src/new.txt"}, "brindel: Dst 'src/new.txt': Not a directory\n"},
        {{"src/new.txt", "dst"}, "brindel: Src 'src/new.txt': Not a directory\n"},
        {{"", "dst"}, "brindel: Src '': No such file or directory\n"},
        {{"no\nsrc", "no\tdst"},
         "brindel: Src 'no\\nsrc': No such file or directory\n"
         "brindel: Dst 'no\\tdst': No such file or directory\n"},
        {{"src", "src"}, "brindel: Src and Dst are the same!\n"},
    };
    for (const bad_case &c : cases) {
        std::vector<std::string> args = {"--list"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        listing_options o;
        o.cwd = f.t.root();
        listing r = run_brindel(args, o);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 2);
    }
}

// --help or -h among the options of --list prints the whole usage, as --help alone does; after
// "--" it is an operand like any other.
TEST(List, HelpAmongItsOptions) {
    listing_options o;
    o.unprivileged = false;
    const listing alone = run_brindel({"--help"}, o);
    ASSERT_EQ(alone.status, 0);
    ASSERT_NE(alone.out.find("brindel --list"), std::string::npos) << alone.out;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--list", "--help"}, {"--list", "-r", "-h", "src"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        listing r = run_brindel(args, o);
        EXPECT_EQ(r.out, alone.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    listing operand = run_brindel({"--list", "--", "--help", "dst"}, o);
    EXPECT_EQ(operand.out, "");
    EXPECT_EQ(operand.err, "brindel: Src '--help': No such file or directory\n"
                           "brindel: Dst 'dst': No such file or directory\n");
    EXPECT_EQ(operand.status, 2);
}

// A reader that goes away ends the program by SIGPIPE, with nothing on standard error, also
// when SIGPIPE was handed down ignored; a full disk ends it with status 2 and a message.
TEST(List, ReaderGoneAndFullDisk) {
    mode_t old_mask = umask(022);
    temp_tree t;
    // About 200 KB of output: more than a pipe holds with the program's buffer on top.
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(t.file("src/" + std::string(60, 'n') + std::to_string(10000 + i), 1, T));
    ASSERT_TRUE(t.dir("dst"));
    umask(old_mask);
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
        listing_options o;
        o.unprivileged = false;
        o.close_after_first_line = true;
        o.ignore_sigpipe = ignored;
        listing r = run_brindel({"--list", t / "src", t / "dst"}, o);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "1\t" + std::string(60, 'n') + "10000\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 128 + SIGPIPE);
    }
    listing_options o;
    o.unprivileged = false;
    o.out_path = "/dev/full";
    listing r = run_brindel({"--list", t / "src", t / "dst"}, o);
    EXPECT_EQ(r.err, "brindel: write error on standard output: No space left on device; the list is "
                     "not whole\n");
    EXPECT_EQ(r.status, 2);
}

// A report of more lines than are formatted at once, each batch shared among threads, comes out
// whole and in order: every line once, its name escaped, also in the raw form.
TEST(List, LongReportWholeAndInOrder) {
    mode_t old_mask = umask(022);
    temp_tree t;
    ASSERT_TRUE(t.dir("src") && t.dir("dst"));
    std::string escaped, raw;
    for (int i = 0; i < 70000; ++i) {
        char digits[16];
        snprintf(digits, sizeof digits, "%06d", i);
        // The digits decide the order; now and then a name that needs escaping.
        const std::string tail = i % 997 == 0 ? "\\t\tab" : i % 1009 == 0 ? "\xff" : "";
        const std::string name = std::string("f") + digits + tail;
        ASSERT_TRUE(t.file("src/" + name, 0, T));
        std::string shown = std::string("f") + digits;
        shown += i % 997 == 0 ? "\\\\t\\tab" : i % 1009 == 0 ? "\\xff" : "";
        escaped += "1\t" + shown + "\n";
        raw += "1\t" + name + '\0';
    }
    umask(old_mask);
    listing_options o;
    o.unprivileged = false;
    o.out_path = t / "out";
    for (bool null_ended : {false, true}) {
        SCOPED_TRACE(null_ended ? "-0" : "escaped");
        std::vector<std::string> args = {"--list", t / "src", t / "dst"};
        if (null_ended)
            args.insert(args.begin() + 1, "-0");
        ASSERT_TRUE(t.write("out", "", T));
        listing r = run_brindel(args, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        std::string written;
        ASSERT_TRUE(read_file(t / "out", written));
        EXPECT_EQ(written.size(), (null_ended ? raw : escaped).size());
        EXPECT_TRUE(written == (null_ended ? raw : escaped)) << "the list differs from the tree's";
    }
}

// The settings file is neither read (Src and Dst come from the command line alone) nor written:
// its bytes and its time stay, and nothing else appears beside it.
TEST(List, SettingsFileUntouched) {
    temp_tree t;
    ASSERT_TRUE(t.file("src/a", 1, T));
    ASSERT_TRUE(t.dir("dst"));
    ASSERT_TRUE(t.dir("other"));
    ASSERT_TRUE(t.dir("home"));
    const std::string cfg = t / "home/.brindel.cfg";
    ASSERT_TRUE(t.write("home/.brindel.cfg", settings_text(t / "other", t / "other", "*", "*"), T));
    struct stat before;
    ASSERT_EQ(stat(cfg.c_str(), &before), 0);
    listing_options o;
    o.unprivileged = false;
    o.home = t / "home";
    listing r = run_brindel({"--list", t / "src", t / "dst"}, o);
    EXPECT_EQ(r.out, "1\ta\n");
    EXPECT_EQ(r.status, 1);
    std::string bytes;
    ASSERT_TRUE(read_file(cfg, bytes));
    EXPECT_EQ(bytes, settings_text(t / "other", t / "other", "*", "*"));
    struct stat after;
    ASSERT_EQ(stat(cfg.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(name_set(t / "home"), std::set<std::string>{".brindel.cfg"});
}

// The report's rows on the screen, below its title, without the border and the mark column.
std::vector<std::string> report_rows(screen &s, size_t count) {
    std::vector<std::string> rows;
    const std::string bar = "\xe2\x94\x82";
    for (size_t i = 0; i < count; ++i) {
        std::string row = s.row_trimmed(8 + static_cast<int>(i));
        if (row.compare(0, bar.size(), bar) == 0)
            row.erase(0, bar.size());
        if (row.size() >= bar.size() && row.compare(row.size() - bar.size(), bar.size(), bar) == 0)
            row.erase(row.size() - bar.size());
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        rows.push_back(row.size() > 2 ? row.substr(2) : row);
    }
    return rows;
}

// A name of the fixture as the screen shows it: the three that hold a control character or a
// byte that is not UTF-8 in their escaped forms, every other one as it is.
std::string as_shown(const std::string &name) {
    static const std::map<std::string, std::string> escaped = {
        {"new\nline", "new^Jline"}, {"tab\there", "tab^Ihere"}, {"bad\xffutf8", "bad\\xffutf8"}};
    const auto it = escaped.find(name);
    return it == escaped.end() ? name : it->second;
}

// The -0 listing as the screen would show it: "code name", a directory in braces.
std::vector<std::string> as_screen_rows(const std::string &raw) {
    std::vector<std::string> rows;
    for (size_t at = 0; at < raw.size();) {
        size_t end = raw.find('\0', at);
        std::string entry = raw.substr(at, end - at);
        at = end + 1;
        std::string code = entry.substr(0, entry.find('\t'));
        std::string name = entry.substr(entry.find('\t') + 1);
        if (!name.empty() && name.back() == '/')
            rows.push_back(code + " {" + as_shown(name.substr(0, name.size() - 1)) + "}");
        else
            rows.push_back(code + " " + as_shown(name));
    }
    return rows;
}

// By name and by code, the listing's order is the order of the report that F7 shows on the same
// trees with the same options.
TEST(List, SameOrderAsTheScreen) {
    fixture f;
    SKIP_UNLESS_REACHABLE(f);
    listing_options o;
    o.cwd = f.t.root();
    listing by_name = run_brindel({"--list", "-ra0", "src", "dst"}, o);
    listing by_code = run_brindel({"--list", "-ra0", "--by-code", "src", "dst"}, o);
    const std::vector<std::string> name_rows = as_screen_rows(by_name.out);
    const std::vector<std::string> code_rows = as_screen_rows(by_code.out);
    ASSERT_EQ(name_rows.size(), 14u) << by_name.out;

    screen s;
    run_options ro;
    ro.cwd = f.t.root();
    ro.unprivileged = true;
    ASSERT_TRUE(s.start({"src", "dst"}, 30, 80, ro)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.keys("Down Down Space Down Space")) << s.dump();
    ASSERT_NE(s.row(4).find("[*] Check All Subdirectories"), std::string::npos) << s.dump();
    ASSERT_NE(s.row(4).find("[*] Include Hidden Files"), std::string::npos) << s.dump();
    ASSERT_TRUE(s.key("F7"));
    // The notice of the directory that could not be read waits for a key.
    ASSERT_EQ(s.row_trimmed(29).compare(0, 14, " Not compared:"), 0) << s.dump();
    ASSERT_TRUE(s.key("Space"));
    ASSERT_EQ(s.row_trimmed(29), report_prompt) << s.dump();
    EXPECT_EQ(report_rows(s, name_rows.size()), name_rows) << s.dump();
    ASSERT_TRUE(s.key("S"));
    EXPECT_EQ(report_rows(s, code_rows.size()), code_rows) << s.dump();
    s.key("F12");
    s.key("F12");
    EXPECT_EQ(s.wait_exit(), 0);
}

// The completions of the bash completion file, for the words typed so far (the last one being
// completed), in the directory `cwd`.
std::vector<std::string> completions(const std::vector<std::string> &words, const std::string &cwd) {
    std::vector<std::string> args = {
        "bash", "-c",
        "cd \"$1\" && source \"$2\" && shift 2 && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && "
        "_brindel && printf '%s\\n' \"${COMPREPLY[@]}\"",
        "bash", cwd, BRINDEL_SOURCE_DIR "/packaging/brindel.bash-completion"};
    args.insert(args.end(), words.begin(), words.end());
    int status = 0;
    std::string out = in_child([&](int fd) {
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        dup2(fd, 1);
        execvp("bash", argv.data());
        _exit(127);
    }, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> v;
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        if (nl > at)
            v.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    return v;
}

// The completion offers the options the program takes where it takes them, and directories for
// SRC and DST only.
TEST(List, BashCompletion) {
    temp_tree t;
    ASSERT_TRUE(t.dir("src"));
    ASSERT_TRUE(t.dir("sub"));
    ASSERT_TRUE(t.dir("-odd"));
    ASSERT_TRUE(t.file("sfile", 1, T));
    using v = std::vector<std::string>;
    struct completion_case {
        v words;
        v want;
    } cases[] = {
        {{"brindel", "-"}, {"--list", "--help", "-h", "--version"}},
        {{"brindel", "--list", "-"}, {"-r", "--subdirs", "-a", "--hidden", "--by-code", "-0", "--null", "--"}},
        {{"brindel", "--list", "--s"}, {"--subdirs"}},
        {{"brindel", "--list", "-r", "s"}, {"src", "sub"}},
        {{"brindel", "--list", "src", "-0", "su"}, {"sub"}},
        {{"brindel", "--list", "src", "sub", ""}, {}},
        {{"brindel", "--list", "--", "-"}, {"-odd"}},
        {{"brindel", "s"}, {"src", "sub"}},
        {{"brindel", "src", "su"}, {"sub"}},
        {{"brindel", "src", "sub", ""}, {}},
    };
    for (const completion_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        v got = completions(c.words, t.root());
        std::sort(got.begin(), got.end());
        v want = c.want;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
    // Every option the usage names is offered after --list.
    listing_options o;
    o.unprivileged = false;
    listing help = run_brindel({"--help"}, o);
    v offered = completions({"brindel", "--list", "-"}, t.root());
    for (const char *opt : {"-r", "--subdirs", "-a", "--hidden", "--by-code", "-0", "--null"}) {
        EXPECT_NE(help.out.find(std::string(" ") + opt), std::string::npos) << opt;
        EXPECT_NE(std::find(offered.begin(), offered.end(), opt), offered.end()) << opt;
    }
}

}  // namespace
