// Reading the names of an open directory with getdents64, straight from its
// descriptor: no directory stream, so no fstat and fcntl per directory.
#ifndef BRINDEL_ENGINE_DIR_NAMES_H
#define BRINDEL_ENGINE_DIR_NAMES_H

#include <cstddef>
#include <string>
#include <vector>

// Names of one directory in the order the system gives them, each ending in
// a null byte, packed one after the other.
class name_list {
public:
    size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    const char *operator[](size_t i) const { return bytes_.data() + starts_[i]; }
    void clear()
    {
        bytes_.clear();
        starts_.clear();
    }
    void add(const char *name, size_t length);

private:
    std::vector<char> bytes_;
    std::vector<size_t> starts_;
};

enum read_step {
    READ_MORE = 1,   // names were read (perhaps none that count); call again
    READ_END = 0,    // the directory is read to its end
    READ_FAILED = -1 // the read failed (errno set); what came before stands
};

// Appends to `out` the names of one getdents64 call on `fd`: never "." and
// "..", and names beginning with "." only with `include_hidden`.
read_step read_names_once(int fd, bool include_hidden, name_list &out);

// Reads all the remaining names of `fd` into `out`; false when a read
// failed part of the way (the names before it are in `out`).
bool read_all_names(int fd, bool include_hidden, name_list &out);

// Reads `fd` to its end, keeping nothing; false when a read failed.
bool read_through(int fd) noexcept;

#endif
