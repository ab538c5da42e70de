// One listed item and what it holds: the part of the engine's interface
// that the entry store (engine/entry_store.h) needs as well.
#ifndef BRINDEL_ENGINE_ENTRY_H
#define BRINDEL_ENGINE_ENTRY_H

#include <sys/stat.h>

#include <cstdint>
#include <string>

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

// One listed item: a difference of the report, or a subdirectory of the
// directory browser.
struct list_entry {
    std::string name;          // report: path relative to Src and Dst; browser: bare name
    item_status src_stat;      // status of the item in Src (browser: of the subdirectory)
    item_status dst_stat;      // status of the Dst counterpart, codes 2 to 5 only; else zero
    uint8_t selected;          // 1 when marked for copying
    enum diff_code diff_code;  // DIFF_NONE .. DIFF_DIR_NOT_IN_DST
};

#endif
