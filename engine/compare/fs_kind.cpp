// The file-system type rule: statfs magic numbers of the file systems
// whose requests leave this machine or go to another process.
#include "engine/compare/fs_kind.h"

#include <sys/vfs.h>

#include <cstdint>

namespace {

// f_type values (linux/magic.h and the file systems' own sources; some are
// not in every kernel's headers, so they are spelled out here).
const unsigned long remote_types[] = {
    0x6969,      // NFS (v2, v3, v4)
    0x517B,      // SMB (the old smbfs)
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2 (cifs.ko mounting SMB 2 and 3)
    0x65735546,  // FUSE: sshfs, GlusterFS, virtiofs, rclone, s3fs, ...
    0x01021997,  // 9P (v9fs)
    0x00C36400,  // Ceph
    0x5346414F,  // AFS (OpenAFS)
    0x6B414653,  // kAFS
    0x73757245,  // Coda
    0x564C,      // NCP (NetWare)
    0x0BD00BD0,  // Lustre
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
    0x20030528,  // OrangeFS / PVFS2
    0x47504653,  // GPFS (IBM Spectrum Scale)
    0x19830326,  // BeeGFS
    0x786F4256,  // vboxsf (VirtualBox shared folders)
    0xBACBACBC,  // VMware vmhgfs
    0x013111A8,  // IBRIX
    0x61636673,  // ACFS
};

}  // namespace

fs_kind fs_kind_of_type(unsigned long f_type)
{
    // f_type is a signed word: a magic number above 0x7FFFFFFF may come
    // sign-extended.
    for (unsigned long r : remote_types) {
        int32_t low = static_cast<int32_t>(static_cast<uint32_t>(r));
        unsigned long extended = static_cast<unsigned long>(static_cast<long>(low));
        if (f_type == r || f_type == extended)
            return fs_kind::remote;
    }
    return fs_kind::local;
}

fs_kind fs_kind_of_path(const std::string &path)
{
    struct statfs sf;
    if (statfs(path.c_str(), &sf) != 0)
        return fs_kind::local;
    return fs_kind_of_type(static_cast<unsigned long>(sf.f_type));
}

int worker_bound(fs_kind src, fs_kind dst, int processors)
{
    if (src == fs_kind::remote || dst == fs_kind::remote)
        return REMOTE_WORKER_BOUND;
    if (processors < 1)
        return 1;
    return processors < LOCAL_WORKER_BOUND ? processors : LOCAL_WORKER_BOUND;
}

int worker_bound_for_paths(const std::string &src, const std::string &dst, int processors)
{
    return worker_bound(fs_kind_of_path(src), fs_kind_of_path(dst), processors);
}
