// The file-system type rule: statfs magic numbers to local or remote, and
// the worker bound it gives a pair of trees.
#include <sys/vfs.h>

#include <gtest/gtest.h>

#include "engine/compare/fs_kind.h"
#include "common/files.h"

namespace {

// The edges of the rule: the table itself is engine/compare/fs_kind.cpp's.
TEST(FsKind, MagicNumbers)
{
    struct {
        unsigned long type;
        fs_kind kind;
        const char *what;
    } cases[] = {
        {0, fs_kind::local, "zero"},
        {0x12345678, fs_kind::local, "unknown"},
        // f_type as a sign-extended word (a 32-bit magic above 0x7FFFFFFF).
        {0xFFFFFFFFFF534D42UL, fs_kind::remote, "CIFS, sign-extended"},
        {0x100006969UL, fs_kind::local, "NFS's number above 32 bits is not NFS"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fs_kind_of_type(c.type), c.kind) << c.what;
}

TEST(FsKind, WorkerBound)
{
    const fs_kind L = fs_kind::local, R = fs_kind::remote;
    struct {
        fs_kind src, dst;
        int processors, workers;
    } cases[] = {
        {L, L, 1, 1},   {L, L, 4, 4},   {L, L, 15, 15}, {L, L, 16, 16},
        {L, L, 64, 16}, {L, L, 0, 1},   {R, L, 1, 64},  {L, R, 2, 64},
        {R, R, 15, 64}, {L, R, 128, 64},
    };
    for (const auto &c : cases)
        EXPECT_EQ(worker_bound(c.src, c.dst, c.processors), c.workers)
            << static_cast<int>(c.src) << " " << static_cast<int>(c.dst) << " " << c.processors;
}

// Real paths: what statfs says of the test's own tree and of /proc, and a
// path that does not exist.
TEST(FsKind, Paths)
{
    temp_tree t;
    struct statfs sf;
    ASSERT_EQ(statfs(t.root().c_str(), &sf), 0);
    EXPECT_EQ(fs_kind_of_path(t.root()), fs_kind_of_type(static_cast<unsigned long>(sf.f_type)));
    EXPECT_EQ(fs_kind_of_path("/proc"), fs_kind::local);
    EXPECT_EQ(fs_kind_of_path(t.path("missing")), fs_kind::local);
    EXPECT_EQ(worker_bound_for_paths("/proc", t.path("missing"), 3), 3);
}

}  // namespace
