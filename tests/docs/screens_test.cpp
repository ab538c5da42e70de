// The screens that the README and docs/screens/ show: the real program on the demo trees
// (scripts/demo.sh --make-trees) on an 80 x 24 terminal in UTC, compared with the files and
// with the README's copies of them, so that none of them can go stale.
//
// With BRINDEL_WRITE_SCREENS=1 in the environment (scripts/screens.sh) the captures are written
// to docs/screens/ and into the README instead of being compared.
#include "fixtures.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace {

const std::string source_dir = BRINDEL_SOURCE_DIR;

// Files are owned by this user and group in the stored screens. The information pane shows
// the owner of the Src item, so a run as root gives the demo trees to them first.
const uid_t demo_uid = 1000;
const gid_t demo_gid = 1000;

struct doc_screen {
    const char *file;  // below the source directory; the README marks its copy with the same name
    std::string text;
};

bool run_waiting(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int give_to_demo_owner(const char *path, const struct stat *, int, struct FTW *) {
    return lchown(path, demo_uid, demo_gid) == 0 ? 0 : 1;
}

std::string owner_columns(uid_t uid, gid_t gid) {
    char buf[64];
    snprintf(buf, sizeof buf, " %4d %4d", static_cast<int>(uid), static_cast<int>(gid));
    return buf;
}

// The capture as it reads for items owned by the demo owner: in the pane's Src and Dst rows the
// owner and group columns that show `uid` and `gid` are replaced, the row keeping its width.
// Other numbers stay, so a pane showing a wrong owner still differs.
std::string as_demo_owner(const std::string &text, uid_t uid, gid_t gid) {
    if (uid == demo_uid && gid == demo_gid)
        return text;
    const std::string bar = "\xe2\x94\x82";  // U+2502, the side border
    const std::string shown = owner_columns(uid, gid);
    const std::string wanted = owner_columns(demo_uid, demo_gid);
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (line.compare(0, bar.size() + 6, bar + " Src: ") == 0 ||
            line.compare(0, bar.size() + 6, bar + " Dst: ") == 0) {
            std::string inner = line.substr(bar.size(), line.size() - 2 * bar.size());
            size_t end = inner.find_last_not_of(' ') + 1;
            if (end >= shown.size() && inner.compare(end - shown.size(), shown.size(), shown) == 0) {
                std::string content = inner.substr(0, end - shown.size()) + wanted;
                if (content.size() < inner.size())
                    content.append(inner.size() - content.size(), ' ');
                line = bar + content + bar;
            }
        }
        out += line;
        if (nl == std::string::npos)
            break;
        out += '\n';
        start = nl + 1;
    }
    return out;
}

// The README's copy of a screen: the fenced block that follows the line "<!-- FILE -->".
bool readme_block(const std::string &readme, const std::string &file, size_t &from, size_t &to) {
    const std::string marker = "<!-- " + file + " -->\n```\n";
    size_t at = readme.find(marker);
    if (at == std::string::npos)
        return false;
    from = at + marker.size();
    if (readme.compare(from, 4, "```\n") == 0) {  // an empty block
        to = from;
        return true;
    }
    to = readme.find("\n```\n", from);
    if (to == std::string::npos)
        return false;
    to += 1;  // the block's text ends with its last line feed
    return true;
}

// Equal texts; otherwise the first line that differs and the whole capture, as text.
::testing::AssertionResult same_text(const std::string &got, const std::string &want) {
    if (got == want)
        return ::testing::AssertionSuccess();
    size_t line = 1, i = 0, start = 0;
    for (; i < got.size() && i < want.size() && got[i] == want[i]; ++i)
        if (got[i] == '\n') {
            ++line;
            start = i + 1;
        }
    auto line_at = [start](const std::string &s) { return s.substr(start, s.find('\n', start) - start); };
    return ::testing::AssertionFailure() << "line " << line << " differs:\n  got:  " << line_at(got)
                                         << "\n  want: " << line_at(want) << "\nscreen:\n" << got;
}

bool write_whole(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

TEST(DocScreens, MatchTheDemo) {
    temp_tree t;
    ASSERT_TRUE(run_waiting({"bash", source_dir + "/scripts/demo.sh", "--make-trees", t.root()}));
    if (geteuid() == 0) {
        ASSERT_EQ(nftw((t / "src").c_str(), give_to_demo_owner, 16, FTW_PHYS), 0);
        ASSERT_EQ(nftw((t / "dst").c_str(), give_to_demo_owner, 16, FTW_PHYS), 0);
    }
    struct stat owner;
    ASSERT_EQ(stat((t / "src/notes.txt").c_str(), &owner), 0);

    screen s;
    run_options o;
    o.cwd = t.root();
    o.home = t.root();
    o.tz = "UTC";
    ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_NE(s.row(4).find("[*] Check All Subdirectories"), std::string::npos) << s.dump();
    std::vector<doc_screen> screens = {{"docs/screens/options.txt", s.text() + "\n"}};

    // The report ordered by difference code: its first entry, which the pane describes, is then
    // a file, whose size is the same on every file system (a directory's is not).
    ASSERT_TRUE(s.keys("F7 S")) << s.dump();
    ASSERT_EQ(s.row_trimmed(23), report_prompt) << s.dump();
    screens.push_back({"docs/screens/report.txt",
                       as_demo_owner(s.text(), owner.st_uid, owner.st_gid) + "\n"});
    ASSERT_TRUE(s.keys("F12 F12")) << s.dump();
    EXPECT_EQ(s.wait_exit(), 0);

    std::string readme;
    ASSERT_TRUE(read_file(source_dir + "/README.md", readme));
    const char *write_mode = getenv("BRINDEL_WRITE_SCREENS");
    if (write_mode && *write_mode) {
        for (const doc_screen &d : screens) {
            size_t from, to;
            ASSERT_TRUE(readme_block(readme, d.file, from, to)) << "README has no block for " << d.file;
            readme.replace(from, to - from, d.text);
        }
        for (const doc_screen &d : screens)
            ASSERT_TRUE(write_whole(source_dir + "/" + d.file, d.text)) << d.file;
        ASSERT_TRUE(write_whole(source_dir + "/README.md", readme));
        return;
    }
    for (const doc_screen &d : screens) {
        SCOPED_TRACE(d.file);
        std::string stored;
        ASSERT_TRUE(read_file(source_dir + "/" + d.file, stored));
        EXPECT_TRUE(same_text(d.text, stored)) << "the screen changed: run scripts/screens.sh";
        size_t from, to;
        ASSERT_TRUE(readme_block(readme, d.file, from, to)) << "README has no block for " << d.file;
        EXPECT_TRUE(same_text(readme.substr(from, to - from), stored))
            << "the README's copy differs: run scripts/screens.sh";
    }
}

}  // namespace
