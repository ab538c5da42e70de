// Reading a directory's names with getdents64, a buffer at a time.
#include "engine/compare/dir_names.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// The record getdents64 fills in (the C library names it only with
// _GNU_SOURCE and not everywhere).
struct dirent64_record {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    // The name runs on past this one declared byte, inside the d_reclen bytes of its record, so
    // sizeof the struct says nothing about where the next record begins.
    char d_name[1];
};

const size_t READ_BUFFER = 32 * 1024;

}  // namespace

void name_list::add(const char *name, size_t length)
{
    // Offsets are stored, not pointers, because bytes_ may move as it grows: adding "ab" and then
    // "c" gives starts 0 and 3. The extra byte copied is the terminating null, so name[length]
    // must be one.
    starts_.push_back(bytes_.size());
    bytes_.insert(bytes_.end(), name, name + length + 1);
}

read_step read_names_once(int fd, bool include_hidden, name_list &out)
{
    // Records are read in place through a struct with 64-bit fields, hence the alignment.
    alignas(8) char buf[READ_BUFFER];
    long n;
    do
        n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return READ_FAILED;
    if (n == 0)
        return READ_END;
    for (long off = 0; off < n;) {
        const dirent64_record *de = reinterpret_cast<const dirent64_record *>(buf + off);
        // Advanced before the tests below, so that their `continue` moves on to the next record.
        off += de->d_reclen;
        const char *name = de->d_name;
        if (name[0] == '.') {
            if (!include_hidden)
                continue;
            if (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))
                continue;
        }
        out.add(name, strlen(name));
    }
    return READ_MORE;
}

bool read_all_names(int fd, bool include_hidden, name_list &out)
{
    for (;;) {
        read_step r = read_names_once(fd, include_hidden, out);
        if (r == READ_END)
            return true;
        if (r == READ_FAILED)
            return false;
    }
}

bool read_through(int fd) noexcept
{
    alignas(8) char buf[READ_BUFFER];
    for (;;) {
        // An interrupted call falls through both tests and is simply repeated.
        const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}
