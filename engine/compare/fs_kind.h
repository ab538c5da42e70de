// Which file systems answer from this machine and which wait on something
// else (a server on the network, a process serving a FUSE mount), and the
// number of workers a scan may use for a pair of trees because of it.
#ifndef BRINDEL_ENGINE_FS_KIND_H
#define BRINDEL_ENGINE_FS_KIND_H

#include <string>

enum class fs_kind {
    local,   // answered by this machine's kernel from its own disks or memory
    remote,  // each request waits on a network or another process
};

// The kind of a file system from statfs's f_type. Unknown types are local.
fs_kind fs_kind_of_type(unsigned long f_type);

// The kind of the file system that holds path; local when statfs fails
// (the scan reports the path's own failure).
fs_kind fs_kind_of_path(const std::string &path);

// Workers for a scan when the tree pair lies on these file systems and the
// process may run on `processors` processors: one per processor, at most
// LOCAL_WORKER_BOUND, on local file systems; REMOTE_WORKER_BOUND when
// either side is remote, whatever the processor count, since a request
// in flight there takes no processor.
enum { LOCAL_WORKER_BOUND = 16, REMOTE_WORKER_BOUND = 64 };
int worker_bound(fs_kind src, fs_kind dst, int processors);
int worker_bound_for_paths(const std::string &src, const std::string &dst, int processors);

#endif
