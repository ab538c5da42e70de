// One listed item and what it holds, its name among it: the part of the
// engine's interface that the entry store (engine/store/entry_store.h) needs
// as well.
#ifndef BRINDEL_ENGINE_ENTRY_H
#define BRINDEL_ENGINE_ENTRY_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

// Difference codes, the value of list_entry::diff_code.
enum diff_code : int32_t {
    DIFF_NONE = 0,             // not a difference (browser entries)
    DIFF_FILE_NOT_IN_DST = 1,  // file in Src does not exist in Dst
    DIFF_OLDER_IN_DST = 2,     // Src file is newer than Dst file
    DIFF_NEWER_IN_DST = 3,     // Dst file is newer than Src file
    DIFF_SMALLER_IN_DST = 4,   // Dst file is smaller than Src file
    DIFF_LARGER_IN_DST = 5,    // Src file is smaller than Dst file
    DIFF_DIR_NOT_IN_DST = 6    // directory in Src does not exist in Dst
};
constexpr int DIFF_CODE_COUNT = 7;

// Short names of the difference codes, indexed by code.
extern const char *const diff_names[DIFF_CODE_COUNT];

// What the views, the information pane and the sort need of one item's
// status (taken with symbolic links followed). Kept small on purpose: a
// report of half a million entries holds two of these per entry.
struct item_status {
    int64_t size;   // st_size
    int64_t mtime;  // st_mtime, whole seconds
    uint32_t mode;  // st_mode: file type and permission bits
    uint32_t uid;   // st_uid
    uint32_t gid;   // st_gid
};

// The status of one item as the lists keep it.
item_status status_of(const struct stat &st);

// "%s/%s" of a directory path and a name (or a relative path below it).
std::string join_path(const std::string &dir, const std::string &name);

// The name of a listed item, in a pointer and a size: 16 bytes on a 64-bit
// system (a report of a million entries holds a million of them). It either
// owns its bytes on the heap, or lies in memory that the list holding the
// entry owns: the names a scan writes lie in the scan's name chunks
// (engine/store/name_chunks.h), which become the list's with the entries. A
// copy always owns its bytes, so a copy outlives the list; a move keeps what
// the name was (entries move within their list). Any byte may be in a name,
// a null byte too; c_str() ends it with one.
class entry_name {
public:
    entry_name() noexcept : data_(EMPTY), bits_(0) {}
    entry_name(const char *s) : entry_name() { assign(s, std::strlen(s)); }
    entry_name(const std::string &s) : entry_name() { assign(s.data(), s.size()); }
    entry_name(const entry_name &o) : entry_name() { assign(o.data(), o.size()); }
    entry_name(entry_name &&o) noexcept : data_(o.data_), bits_(o.bits_)
    {
        o.data_ = EMPTY;
        o.bits_ = 0;
    }
    ~entry_name() { release(); }
    entry_name &operator=(const entry_name &o)
    {
        if (this != &o)
            assign(o.data(), o.size());
        return *this;
    }
    entry_name &operator=(entry_name &&o) noexcept
    {
        if (this != &o) {
            release();
            data_ = o.data_;
            bits_ = o.bits_;
            o.data_ = EMPTY;
            o.bits_ = 0;
        }
        return *this;
    }
    entry_name &operator=(const std::string &s)
    {
        assign(s.data(), s.size());
        return *this;
    }
    entry_name &operator=(const char *s)
    {
        assign(s, std::strlen(s));
        return *this;
    }

    // The `size` bytes at `p` (followed by a null byte), which stay where
    // they are for as long as the name lives.
    static entry_name lying_at(const char *p, size_t size) noexcept
    {
        entry_name n;
        n.data_ = p;
        n.bits_ = size;
        return n;
    }

    const char *data() const { return data_; }
    const char *c_str() const { return data_; }
    size_t size() const { return bits_ & ~OWNED; }
    bool empty() const { return size() == 0; }
    bool owns_bytes() const { return (bits_ & OWNED) != 0; }
    char operator[](size_t i) const { return data_[i]; }
    const char *begin() const { return data_; }
    const char *end() const { return data_ + size(); }
    std::string_view view() const { return std::string_view(data_, size()); }
    std::string str() const { return std::string(data_, size()); }
    explicit operator std::string() const { return str(); }
    // As std::string::compare: bytes as unsigned, then the shorter first.
    int compare(const entry_name &o) const { return view().compare(o.view()); }

private:
    static constexpr size_t OWNED = size_t(1) << (8 * sizeof(size_t) - 1);
    static constexpr const char *EMPTY = "";

    void assign(const char *p, size_t size);
    void release() noexcept
    {
        if (bits_ & OWNED)
            delete[] data_;
        data_ = EMPTY;
        bits_ = 0;
    }

    const char *data_;
    size_t bits_;  // the size, and OWNED when data_ is this name's own
};
static_assert(sizeof(entry_name) == 2 * sizeof(void *),
              "an entry name is a pointer and a size: 16 bytes on a 64-bit system");

inline bool operator==(const entry_name &a, const entry_name &b) { return a.view() == b.view(); }
inline bool operator==(const entry_name &a, const std::string &b) { return a.view() == b; }
inline bool operator==(const std::string &a, const entry_name &b) { return b == a; }
inline bool operator==(const entry_name &a, const char *b) { return a.view() == b; }
inline bool operator==(const char *a, const entry_name &b) { return b == a; }
inline bool operator!=(const entry_name &a, const entry_name &b) { return !(a == b); }
inline bool operator!=(const entry_name &a, const std::string &b) { return !(a == b); }
inline bool operator!=(const std::string &a, const entry_name &b) { return !(a == b); }
inline bool operator!=(const entry_name &a, const char *b) { return !(a == b); }
inline bool operator!=(const char *a, const entry_name &b) { return !(a == b); }
inline bool operator<(const entry_name &a, const entry_name &b) { return a.view() < b.view(); }
std::string operator+(const std::string &a, const entry_name &b);
std::string operator+(const char *a, const entry_name &b);
std::string operator+(const entry_name &a, const std::string &b);
std::string operator+(const entry_name &a, const char *b);
std::string &operator+=(std::string &a, const entry_name &b);
std::ostream &operator<<(std::ostream &out, const entry_name &n);

// One listed item: a difference of the report, or a subdirectory of the
// directory browser.
struct list_entry {
    entry_name name;           // report: path relative to Src and Dst; browser: bare name
    item_status src_stat;      // status of the item in Src (browser: of the subdirectory)
    item_status dst_stat;      // status of the Dst counterpart, codes 2 to 5 only; else zero
    uint8_t selected;          // 1 when marked for copying
    enum diff_code diff_code;  // DIFF_NONE .. DIFF_DIR_NOT_IN_DST
};

#endif
