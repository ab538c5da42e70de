// The settings file on real files: reading its lines, the rules of a value, writing it back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/files.h"
#include "headless.h"
#include "options/settings.h"

namespace {

std::string file_text(const std::string &path)
{
    std::string bytes;
    read_file(path, bytes);
    return bytes;
}

// Runs read_setting_line over the whole content and returns every result,
// with the text stored for each non-negative one.
std::vector<std::pair<int, std::string>> read_lines(const std::string &content, int limit, int reads)
{
    FILE *f = fmemopen(const_cast<char *>(content.data()), content.size(), "r");
    if (content.empty())
        f = fopen("/dev/null", "r");
    std::vector<std::pair<int, std::string>> out;
    std::string line;
    for (int i = 0; i < reads; ++i) {
        int n = read_setting_line(f, line, limit);
        out.emplace_back(n, n < 0 ? std::string() : line);
    }
    fclose(f);
    return out;
}

using lines = std::vector<std::pair<int, std::string>>;

TEST(ReadSettingLine, LineRules)
{
    EXPECT_EQ(read_lines("ab\ncd\n", 1000, 3), (lines{{2, "ab"}, {2, "cd"}, {-1, ""}}));
    EXPECT_EQ(read_lines("ab\r\ncd\r\n", 1000, 3), (lines{{2, "ab"}, {2, "cd"}, {-1, ""}}));
    EXPECT_EQ(read_lines("a\rb\n", 1000, 1), (lines{{2, "ab"}}));  // a CR is skipped wherever it stands
    EXPECT_EQ(read_lines("\n\nx\n", 1000, 3), (lines{{0, ""}, {0, ""}, {1, "x"}}));
    EXPECT_EQ(read_lines("", 1000, 2), (lines{{-1, ""}, {-1, ""}}));
    // A last line without a line feed is still a line.
    EXPECT_EQ(read_lines("ab\ncd", 1000, 3), (lines{{2, "ab"}, {2, "cd"}, {-1, ""}}));
    // Ctrl-Z drops what was stored of its line; reading goes on after it.
    EXPECT_EQ(read_lines("ab\x1a" "cd\nef\n", 1000, 3), (lines{{-1, ""}, {2, "cd"}, {2, "ef"}}));
}

TEST(ReadSettingLine, LimitSplitsLongLines)
{
    std::string exact(1000, 'a');
    EXPECT_EQ(read_lines(exact + "\nz\n", 1000, 3), (lines{{1000, exact}, {0, ""}, {1, "z"}}));
    std::string longer(1003, 'b');
    EXPECT_EQ(read_lines(longer + "\n", 1000, 3), (lines{{1000, std::string(1000, 'b')}, {3, "bbb"}, {-1, ""}}));
    std::string fits(999, 'c');
    EXPECT_EQ(read_lines(fits + "\nz\n", 1000, 2), (lines{{999, fits}, {1, "z"}}));
}

TEST(CleanText, RemovesTrailingPosixWhiteSpaceOnly)
{
    const std::pair<std::string, std::string> cases[] = {
        {"abc  ", "abc"},
        {"a \t\n\v\f\r", "a"},
        {"   ", ""},
        {"", ""},
        {"  a b  ", "  a b"},
        {"a\xa0", "a\xa0"},   // bytes of 128 and above are never white space
        {"a\x85", "a\x85"},
        {"*", "*"},
    };
    for (const auto &c : cases) {
        std::string t = c.first;
        trim_trailing_space(t);
        EXPECT_EQ(t, c.second) << '"' << c.first << '"';
    }
}

class Settings : public ::testing::Test {
protected:
    headless_screen screen;
    temp_tree tmp;
    std::string root, home, src, dst, start, path;
    std::string src_dir, dst_dir;  // as the application holds them

    void SetUp() override
    {
        root = tmp.root();
        home = root + "/home";
        src = root + "/src";
        dst = root + "/dst";
        start = root + "/start";
        for (const std::string &d : {home, src, dst, start})
            mkdir(d.c_str(), 0755);
        tmp.write("plain", "x");
        setenv("HOME", home.c_str(), 1);
        path = settings_path();
        src_dir = start;  // as the command line and the first correction left them
        dst_dir = start;
    }

    void load() { load_settings(path, src_dir, dst_dir, start); }
    void save() { save_settings(path, src_dir, dst_dir, start); }

    std::string cfg() const { return home + "/.brindel.cfg"; }
    bool write_cfg(const std::string &text) const { return tmp.write("home/.brindel.cfg", text); }

    // First characters of the six one-character fields, in field order.
    std::string marks() const
    {
        std::string m;
        for (option_field f : {cb_srcdir, cb_dstdir, cb_subdirs, cb_inc_all, cb_keep_attr, cb_backup})
            m += option_buffer(f).substr(0, 1);
        return m;
    }
};

TEST_F(Settings, ReadsPositionalLines)
{
    struct load_case {
        const char *what;
        std::string content;  // %S and %D stand for the Src and Dst paths
        std::string marks;    // cb_srcdir cb_dstdir cb_subdirs cb_inc_all cb_keep_attr cb_backup
        const char *src;      // "S", "D" or "start"
        const char *dst;
    };
    const load_case cases[] = {
        {"written by the program",
         "cb_srcdir=+\ntxt_srcdir=%S\ncb_dstdir=+\ntxt_dstdir=%D\ncb_subdirs=*\ncb_inc_all=\ncb_keep_attr=*\ncb_backup=\n",
         "++* * ", "S", "D"},
        {"CRLF line ends",
         "cb_srcdir=+\r\ntxt_srcdir=%S\r\ncb_dstdir=+\r\ntxt_dstdir=%D\r\ncb_subdirs=*\r\ncb_inc_all=\r\ncb_keep_attr=*\r\ncb_backup=\r\n",
         "++* * ", "S", "D"},
        {"keys are ignored",
         "cb_subdirs=*\ncb_backup=%S\nfoo=+\nbar=%D\nx=\ny=*\nz=\nw=*\n",
         "*+ * *", "S", "D"},
        {"short file empties the rest",
         "cb_srcdir=+\ntxt_srcdir=%S\ncb_dstdir=+\n",
         "++    ", "S", "start"},
        {"blank line empties its field",
         "\ntxt_srcdir=%S\ncb_dstdir=+\ntxt_dstdir=%D\ncb_subdirs=*\ncb_inc_all=*\ncb_keep_attr=*\ncb_backup=*\n",
         " +****", "S", "D"},
        {"line without = empties its field",
         "cb_srcdir+\ntxt_srcdir%S\ncb_dstdir=+\ntxt_dstdir=%D\ncb_subdirs=*\n",
         " +*   ", "start", "D"},
        {"Ctrl-Z in the middle of a line",
         "cb_srcdir=+\ntxt_srcdir=%S\ncb_dstdir=+\ntxt_dstdir=%D\ncb_subdirs=*\x1ax=*\ncb_inc_all=\ncb_keep_attr=*\n",
         "++ * *", "S", "D"},
        {"two asterisks set, x shows and counts as clear",
         "cb_srcdir=+\ntxt_srcdir=%S\ncb_dstdir=+\ntxt_dstdir=%D\ncb_subdirs=**\ncb_inc_all=x\ncb_keep_attr==\ncb_backup= *\n",
         "++*x= ", "S", "D"},
        {"empty file empties every field",
         "", "      ", "start", "start"},
        {"paths that are not directories become the start directory",
         "cb_srcdir=+\ntxt_srcdir=%P\ncb_dstdir=+\ntxt_dstdir=\n",
         "++    ", "start", "start"},
        {"a value is not trimmed",
         "cb_srcdir=+\ntxt_srcdir=%S\ncb_dstdir=+\ntxt_dstdir=%D \n",
         "++    ", "S", "start"},
        {"a last line without a line feed is read",
         "cb_srcdir=+\ntxt_srcdir=%S\ncb_dstdir=+\ntxt_dstdir=%D\ncb_subdirs=\ncb_inc_all=\ncb_keep_attr=\ncb_backup=*",
         "++   *", "S", "D"},
        {"lines after the eighth are never read",
         "a=+\nb=%S\nc=+\nd=%D\ne=\nf=\ng=\nh=\ni=*\n",
         "++    ", "S", "D"},
    };
    for (const load_case &c : cases) {
        std::string content = c.content;
        for (auto [tag, value] : {std::pair<std::string, std::string>{"%S", src}, {"%D", dst}, {"%P", root + "/plain"}}) {
            size_t at;
            while ((at = content.find(tag)) != std::string::npos)
                content.replace(at, tag.size(), value);
        }
        write_cfg(content);
        src_dir = start;
        dst_dir = start;
        load();
        auto path_of = [&](const char *which) { return std::string(which) == "S" ? src : std::string(which) == "D" ? dst : start; };
        EXPECT_EQ(marks(), c.marks) << c.what;
        EXPECT_EQ(src_dir, path_of(c.src)) << c.what;
        EXPECT_EQ(dst_dir, path_of(c.dst)) << c.what;
        EXPECT_EQ(option_buffer(txt_srcdir).substr(0, src_dir.size()), src_dir.substr(0, 68)) << c.what;
    }
}

TEST_F(Settings, MissingFileGivesDefaults)
{
    src_dir = src;
    load();
    EXPECT_EQ(marks(), "++    ");
    EXPECT_EQ(src_dir, src);
    EXPECT_EQ(dst_dir, start);
}

TEST_F(Settings, LongLinesAtTheLimitShiftLaterLines)
{
    // The reader keeps lines of up to the system's path length and a key;
    // a longer line is split and its pieces take the following indices.
    const int limit = PATH_MAX + 32;
    std::string exact = "cb_srcdir=" + std::string(limit - 10, '*');
    write_cfg(exact + "\n" + "x=*\n");
    load();
    EXPECT_EQ(marks(), "**    ");  // the line feed of the long line empties txt_srcdir; x=* lands in cb_dstdir
    EXPECT_EQ(src_dir, start);

    std::string longer = "cb_srcdir=" + std::string(limit, '*');  // its tail has no "="
    write_cfg(longer + "\nw=*\n");
    load();
    EXPECT_EQ(marks(), "**    ");
}

TEST_F(Settings, RoundTripKeepsLongPathsWhole)
{
    // A Src path far longer than the 68 columns of its field, and longer
    // than 1000 characters: it must come back unchanged.
    std::string deep = src;
    while (deep.size() < 1500) {
        deep += "/" + std::string(120, 'p');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    src_dir = deep;
    dst_dir = dst;
    set_option_buffer(cb_srcdir, "+");
    set_option_buffer(cb_dstdir, "+");
    set_option_buffer(cb_subdirs, "*");
    set_option_buffer(cb_inc_all, "");
    set_option_buffer(cb_keep_attr, "*");
    set_option_buffer(cb_backup, "x");
    show_dirs(src_dir, dst_dir);
    save();
    EXPECT_EQ(file_text(cfg()), "cb_srcdir=+\ntxt_srcdir=" + deep + "\ncb_dstdir=+\ntxt_dstdir=" + dst +
                                    "\ncb_subdirs=*\ncb_inc_all=\ncb_keep_attr=*\ncb_backup=x\n");
    EXPECT_EQ(option_buffer(txt_srcdir), deep.substr(0, 68));

    for (option_field f : {cb_srcdir, cb_dstdir, cb_subdirs, cb_inc_all, cb_keep_attr, cb_backup})
        set_option_buffer(f, "");
    src_dir = start;
    dst_dir = start;
    load();
    EXPECT_EQ(src_dir, deep);
    EXPECT_EQ(dst_dir, dst);
    EXPECT_EQ(marks(), "++* *x");
}

TEST_F(Settings, WithoutHomeNothingIsReadOrWritten)
{
    write_cfg("cb_srcdir=*\n");
    unsetenv("HOME");
    path = settings_path();
    EXPECT_EQ(path, "");
    load();
    EXPECT_EQ(marks(), "++    ");
    save();
    EXPECT_EQ(file_text(cfg()), "cb_srcdir=*\n");
}

TEST_F(Settings, UnwritableFileIsPassedOver)
{
    // A directory in the file's place cannot be opened for writing, even by root.
    ASSERT_EQ(mkdir(cfg().c_str(), 0755), 0);
    save();
    struct stat st;
    ASSERT_EQ(stat(cfg().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A Src or Dst that the reader would not give back as written is written empty; the seven other
// lines stay as they are, so nothing shifts into the check boxes at the next start.
TEST_F(Settings, ValueThatWouldNotReadBackIsWrittenEmpty)
{
    const size_t limit = PATH_MAX + 32;  // the longest line the reader takes, less one
    const std::string longest = "/" + std::string(limit - 1 - strlen("txt_srcdir=") - 1, 'l');
    struct write_case {
        const char *what;
        std::string src, dst;          // as the application holds them
        std::string src_line, dst_line;  // their values in the file
    };
    const write_case cases[] = {
        {"line feed in Src", src + "/a\nb", dst, "", dst},
        {"carriage return in Dst", src, dst + "/a\rb", src, ""},
        {"Ctrl-Z in Src", src + "/a\x1a" "b", dst, "", dst},
        {"5,000-byte start directory", "/" + std::string(4999, 's'), "/" + std::string(4999, 'd'), "", ""},
        {"one byte past the longest line", longest + "x", dst, "", dst},
        {"the longest line", longest, dst, longest, dst},
        {"trailing line feed is white space", src + "\n", dst, src, dst},
    };
    for (const write_case &c : cases) {
        set_option_buffer(cb_srcdir, "+");
        set_option_buffer(cb_dstdir, "+");
        set_option_buffer(cb_subdirs, "*");
        set_option_buffer(cb_inc_all, "");
        set_option_buffer(cb_keep_attr, "*");
        set_option_buffer(cb_backup, "*");
        src_dir = c.src;
        dst_dir = c.dst;
        save();
        EXPECT_EQ(file_text(cfg()), settings_text(c.src_line, c.dst_line, "*", "", "*", "*")) << c.what;

        for (option_field f : {cb_srcdir, cb_dstdir, cb_subdirs, cb_inc_all, cb_keep_attr, cb_backup})
            set_option_buffer(f, "");
        src_dir = dst_dir = start;
        load();
        EXPECT_EQ(marks(), "++* **") << c.what;
        EXPECT_EQ(src_dir, c.src_line == src ? src : start) << c.what;
        EXPECT_EQ(dst_dir, c.dst_line == dst ? dst : start) << c.what;
    }
}

// A line is a C string: it ends at its first NUL byte.
TEST_F(Settings, LineEndsAtItsFirstNul)
{
    const std::string nul(1, '\0');
    write_cfg("cb_srcdir=+\ntxt_srcdir=" + src + nul + "/elsewhere\ncb_dstdir" + nul + "=+\n" +
              "txt_dstdir=" + dst + "\ncb_subdirs=" + nul + "*\ncb_inc_all=*\n" +
              "cb_keep_attr=*" + nul + "x\ncb_backup=\n");
    load();
    EXPECT_EQ(src_dir, src);
    EXPECT_EQ(dst_dir, dst);
    EXPECT_EQ(marks(), "+  ** ");  // cb_dstdir has no "=" before its NUL
}

// Only a regular file is read or written: a FIFO, a directory or a device in its place is
// passed over like a missing file (the defaults apply), opening it never blocks, and nothing
// is written into it.
TEST_F(Settings, OnlyARegularFileIsReadOrWritten)
{
    struct other_case {
        const char *what;
        bool (*make)(const std::string &);
        mode_t type;
    };
    const other_case cases[] = {
        {"FIFO", [](const std::string &p) { return mkfifo(p.c_str(), 0644) == 0; }, S_IFIFO},
        {"directory", [](const std::string &p) { return mkdir(p.c_str(), 0755) == 0; }, S_IFDIR},
        {"link to /dev/null", [](const std::string &p) { return symlink("/dev/null", p.c_str()) == 0; },
         S_IFCHR},
        {"link to a directory", [](const std::string &p) { return symlink("/", p.c_str()) == 0; },
         S_IFDIR},
    };
    for (const other_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.make(cfg()));
        // A reader on the FIFO: a write into it would succeed and could be read back here.
        int reader = c.type == S_IFIFO ? open(cfg().c_str(), O_RDONLY | O_NONBLOCK) : -1;
        for (option_field f : {cb_srcdir, cb_dstdir, cb_subdirs})
            set_option_buffer(f, "*");
        src_dir = src;
        dst_dir = start;
        load();
        EXPECT_EQ(marks(), "++*   ");  // both buttons "+", the check boxes as they were
        EXPECT_EQ(src_dir, src);
        EXPECT_EQ(dst_dir, start);

        save();
        struct stat st;
        ASSERT_EQ(stat(cfg().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
        if (reader >= 0) {
            char buf[16];
            EXPECT_LE(read(reader, buf, sizeof buf), 0);
            close(reader);
        }
        ASSERT_EQ(lstat(cfg().c_str(), &st), 0);
        ASSERT_EQ(S_ISDIR(st.st_mode) ? rmdir(cfg().c_str()) : unlink(cfg().c_str()), 0);
    }
}

// A link that leads nowhere is passed over like a missing file: the defaults apply, and no
// file is created at its far end, nor the link replaced.
TEST_F(Settings, LinkLeadingNowhereIsPassedOver)
{
    for (const std::string &to : {home + "/absent.cfg", home + "/no/such/dir.cfg"}) {
        SCOPED_TRACE(to);
        ASSERT_EQ(symlink(to.c_str(), cfg().c_str()), 0);
        set_option_buffer(cb_subdirs, "*");
        load();
        EXPECT_EQ(marks(), "++*   ");
        save();
        struct stat st;
        ASSERT_EQ(lstat(cfg().c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_NE(stat(to.c_str(), &st), 0);
        ASSERT_EQ(unlink(cfg().c_str()), 0);
    }
}

// The new file takes the old one's place with the old one's permissions; a first file gets the
// process's default permissions. Nothing else is left in the directory.
TEST_F(Settings, ReplacedFileKeepsItsPermissions)
{
    mode_t old_mask = umask(027);
    save();
    struct stat st;
    ASSERT_EQ(stat(cfg().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(chmod(cfg().c_str(), 0604), 0);
    set_option_buffer(cb_backup, "*");
    save();
    umask(old_mask);
    ASSERT_EQ(stat(cfg().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(file_text(cfg()).substr(file_text(cfg()).size() - 12), "cb_backup=*\n");
    EXPECT_EQ(names_in(home), std::vector<std::string>{".brindel.cfg"});
}

// A relative Src or Dst is saved joined to the start directory, lexically: "." and repeated
// "/" go, ".." stays (behind a link it does not lead to the lexical parent).
TEST_F(Settings, RelativePathsAreSavedFromTheStartDirectory)
{
    struct {
        const char *given, *saved;
    } cases[] = {
        {"src", "/home/u/p/src"},
        {"./src/./lib/", "/home/u/p/src/lib"},
        {"a//b", "/home/u/p/a/b"},
        {".", "/home/u/p"},
        {"../q", "/home/u/p/../q"},
        {"/abs/./x", "/abs/./x"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(path_from("/home/u/p", c.given), c.saved) << c.given;
    EXPECT_EQ(path_from("/", "src"), "/src");
    EXPECT_EQ(path_from("", "src"), "src");  // no start directory known

    set_option_buffer(cb_srcdir, "+");
    set_option_buffer(cb_dstdir, "+");
    src_dir = "src";
    dst_dir = src;
    save();
    EXPECT_EQ(file_text(cfg()), settings_text(start + "/src", src));
    EXPECT_EQ(src_dir, "src");
}

}  // namespace
