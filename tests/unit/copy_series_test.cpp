// A series of copies onto Dst items that one name may reach twice: names a
// case-insensitive file system takes for one never run at once, and a Dst
// item an earlier copy made or replaced is never written again.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/child.h"
#include "common/files.h"
#include "copy/series.h"

namespace {

const int64_t T = 1600000000;

std::string contents(const std::string &path)
{
    std::string bytes;
    return read_file(path, bytes) ? bytes : "<missing>";
}

// A cp first on PATH that writes "start DST" and "end DST" around a pause
// into the log, then runs the real cp.
class logging_cp {
public:
    logging_cp() : path_(t_.path("bin") + ":/usr/bin:/bin")
    {
        t_.dir("bin");
        std::ofstream(t_.path("bin/cp")) << "#!/bin/sh\n"
                                             "for last; do :; done\n"
                                             "echo \"start $last\" >> \"$CP_LOG\"\n"
                                             "sleep 0.3\n"
                                             "echo \"end $last\" >> \"$CP_LOG\"\n"
                                             "exec /bin/cp \"$@\"\n";
        chmod(t_.path("bin/cp").c_str(), 0755);
        setenv("CP_LOG", log().c_str(), 1);
    }
    ~logging_cp() { unsetenv("CP_LOG"); }

    std::string log() const { return t_.path("log"); }
    // The log's lines.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> all;
        std::istringstream in(contents(log()));
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    }

private:
    temp_tree t_;
    path_override path_;
};

size_t line_of(const std::vector<std::string> &lines, const std::string &line)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line)
            return i;
    ADD_FAILURE() << "no line " << line;
    return lines.size();
}

// README and readme (and Photos and photos) in one Dst parent run one after
// the other even with room for all at once; on this file system they are
// two items and both are copied.
TEST(CopySeries, FoldedNamesRunOneAfterTheOther)
{
    temp_tree t;
    ASSERT_TRUE(t.dir("src/Photos") && t.dir("src/photos"));
    t.write("src/README", "upper", T);
    t.write("src/readme", "lower", T);
    t.write("src/Photos/a", "a", T);
    t.write("src/photos/b", "b", T);
    ASSERT_TRUE(t.dir("dst"));
    logging_cp cp;
    copy_request req;
    req.src_dir = t.path("src");
    req.dst_dir = t.path("dst");
    const std::vector<std::string> names = {"Photos", "README", "photos", "readme"};
    copy_outcome out = copy_entries(req, names, 8, copy_watch());
    EXPECT_EQ(out.copied, 4);
    EXPECT_EQ(out.failed, 0);
    std::vector<std::string> lines = cp.lines();
    ASSERT_EQ(lines.size(), 8u);
    const std::string d = t.path("dst/");
    EXPECT_LT(line_of(lines, "end " + d + "Photos"), line_of(lines, "start " + d + "photos"));
    EXPECT_LT(line_of(lines, "end " + d + "README"), line_of(lines, "start " + d + "readme"));
    EXPECT_EQ(contents(t.path("dst/readme")), "lower");
}

// Two Dst names of one file (hard links) are two items to cp, which breaks
// the link: each is copied with its own content, never refused as one item,
// however many run at once.
TEST(CopySeries, HardLinkedDstNamesAreCopiedEach)
{
    for (int at_once : {1, 8}) {
        SCOPED_TRACE(at_once);
        temp_tree t;
        ASSERT_TRUE(t.dir("src") && t.dir("dst"));
        t.write("src/a", "new a", T + 10);
        t.write("src/b", "new b", T + 10);
        t.write("dst/a", "old", T);
        ASSERT_EQ(link(t.path("dst/a").c_str(), t.path("dst/b").c_str()), 0);
        copy_request req;
        req.src_dir = t.path("src");
        req.dst_dir = t.path("dst");
        copy_outcome out = copy_entries(req, {"a", "b"}, at_once, copy_watch());
        EXPECT_EQ(out.copied, 2);
        EXPECT_EQ(out.failed, 0) << out.first_failure;
        EXPECT_EQ(contents(t.path("dst/a")), "new a");
        EXPECT_EQ(contents(t.path("dst/b")), "new b");
    }
}

// With descriptors for only a few copies at once, the series waits for one to end instead:
// every name is copied, none is taken for an earlier one.
TEST(CopySeries, FewDescriptorsOnlyMakeItWait)
{
    temp_tree t;
    ASSERT_TRUE(t.dir("src") && t.dir("dst"));
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        names.push_back("f" + std::to_string(100 + i));
        t.write("src/" + names.back(), "x", T);
    }
    copy_request req;
    req.src_dir = t.path("src");
    req.dst_dir = t.path("dst");
    int status = 0;
    std::string said = in_child(
        [&](int out) {
            // The three standard ones, the report's pipe, the run's own (/dev/null and
            // two pipes that wake it) and room for about two copies (two ends each).
            struct rlimit few = {13, 13};
            if (setrlimit(RLIMIT_NOFILE, &few) != 0)
                _exit(2);
            copy_outcome o = copy_entries(req, names, 8, copy_watch());
            write_text(out, std::to_string(o.copied) + " " + std::to_string(o.failed) + " " +
                                o.first_failure);
        },
        status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(said, "60 0 ");
    EXPECT_EQ(name_set(t.path("dst")).size(), names.size());
}

}  // namespace
