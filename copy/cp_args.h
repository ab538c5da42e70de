// The copy command's argument vector for one item: the flag word from the
// two copy boxes, the source path and the full destination path.
#ifndef BRINDEL_COPY_CP_ARGS_H
#define BRINDEL_COPY_CP_ARGS_H

#include <string>
#include <vector>

// The copy options for cp: recursive, with links copied as links (-dR) or
// with every attribute kept (-a); with b, a backup of each replaced file.
// The word always ends in T, so that the destination is the item itself
// and never a directory to copy into.
std::string cp_flag_word(bool keep_attr, bool make_backups);

// dir "/" name. A result that begins with "-" (a relative dir such as
// "-src") gets "./" in front, so that cp never reads it as options.
std::string item_path(const std::string &dir, const std::string &name);

// The whole argument vector for copying `name` from src_dir to dst_dir:
// "cp", the flag word, the source path, the destination path.
std::vector<std::string> cp_command(bool keep_attr, bool make_backups, const std::string &src_dir,
                                    const std::string &dst_dir, const std::string &name);

// The same, as it must be run now: when the destination path is itself a
// symbolic link (lstat, taken at the call), "--remove-destination" follows
// the flag word, so that cp replaces the link instead of writing into what
// it points to. Directory links above the destination path are followed.
std::vector<std::string> cp_command_now(bool keep_attr, bool make_backups,
                                        const std::string &src_dir, const std::string &dst_dir,
                                        const std::string &name);

#endif
