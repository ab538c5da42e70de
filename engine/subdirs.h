// The directory browser's side of the engine: reading the subdirectories of
// one directory into the entry list, and the path arithmetic of moving
// through the tree. No drawing and no texts: results come back as values.
#ifndef BRINDEL_SUBDIRS_H
#define BRINDEL_SUBDIRS_H

#include <string>

#include "base/owners.h"
#include "engine/engine.h"
#include "engine/compare/open_dir.h"

// Opens `dir`, the directory the browser lists, as a directory stream in
// one call, as the browser shows its path. On failure returns an empty
// handle and puts the errno into `error` (ENAMETOOLONG, without trying, for
// a path that does not fit the system's path limit).
dir_handle open_browsed_dir(const std::string &dir, int &error);

// Empties the list (position back to the top) and fills it with one entry
// per subdirectory of the opened directory, in byte order of the names:
// "." never, ".." and hidden names always, symbolic links followed (a link
// to a directory is listed, a link to anything else or a broken one is
// not). Every subdirectory is listed, however many there are. A read of
// the directory that fails partway ends the listing there: what was read is
// listed, and `read_error` holds the errno of the failed read (0 when the
// directory was read to its end). Returns the number of entries.
int fill_subdir_list(entry_list &list, DIR *dir, int &read_error);

// The directory the process works in (it never changes it); "" when the
// system cannot say.
std::string working_directory();

// The directory that ".." leads to from `dir`: everything from the last "/"
// after the first character on is removed; without such a "/" (or for a
// path of at most one character) the result is "/". So /usr/local gives
// /usr, /usr and / give /, /tmp/ gives /tmp, src gives /, src/lib gives src.
std::string parent_path(const std::string &dir);

// The path of `name` in `dir`: "/name" in the root, "dir/name" otherwise.
std::string child_path(const std::string &dir, const std::string &name);

#endif
