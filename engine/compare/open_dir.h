// Opening directories by path, for the scan and the directory browser.
#ifndef BRINDEL_ENGINE_OPEN_DIR_H
#define BRINDEL_ENGINE_OPEN_DIR_H

#include <string>

#include "base/owners.h"

// True when `path` is short enough for the system to take in one call.
bool path_fits(const std::string &path);

// Opens a directory by path (O_DIRECTORY and O_CLOEXEC added to `flags`),
// also when the path is longer than the system accepts in one call: the
// path is then opened piece by piece, each piece relative to the directory
// opened before it. On failure returns -1 with errno of the call that
// failed.
int open_dir(const std::string &path, int flags);

// open_dir for reading, as a directory stream; empty with errno set on
// failure.
dir_handle open_dir_stream(const std::string &path);

#endif
