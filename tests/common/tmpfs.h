// A tmpfs (small unless told) mounted on a test's directory, writable or made read-only, taken away at the end.
//
//   temp_tree d;
//   small_tmpfs fs(d / "dst");           // declared after the tree, so it goes first
//   if (!fs.mounted())
//       GTEST_SKIP() << fs.why();         // mounting needs root
//   ... fill it ...
//   ASSERT_TRUE(fs.make_read_only()) << fs.why();
#ifndef BRINDEL_TESTS_COMMON_TMPFS_H
#define BRINDEL_TESTS_COMMON_TMPFS_H

#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

class small_tmpfs {
public:
    // `size` (64 KiB unless told) on the existing directory `dir`, its root of mode 0755.
    explicit small_tmpfs(const std::string &dir, const std::string &size = "64k") : dir_(dir)
    {
        const std::string options = "size=" + size + ",mode=0755";
        mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_)
            fail("cannot mount a tmpfs on ");
    }
    ~small_tmpfs()
    {
        if (mounted_)
            umount2(dir_.c_str(), MNT_DETACH);
    }
    small_tmpfs(const small_tmpfs &) = delete;
    small_tmpfs &operator=(const small_tmpfs &) = delete;

    bool mounted() const { return mounted_; }
    const std::string &path() const { return dir_; }
    // Why mounting or remounting failed.
    const std::string &why() const { return why_; }

    // Remounts it read-only with what it holds, so that every write in it fails with EROFS
    // (root's too).
    bool make_read_only()
    {
        if (!mounted_)
            return false;
        if (mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0)
            return true;
        fail("cannot remount read-only the tmpfs on ");
        return false;
    }

private:
    void fail(const char *what)
    {
        why_ = what + dir_ + ": " + strerror(errno);
        if (geteuid() != 0)
            why_ += " (needs root)";
    }

    std::string dir_;
    bool mounted_ = false;
    std::string why_;
};

#endif
