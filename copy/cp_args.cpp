// The copy command's argument vector: flag word, paths, and the link rule.
#include "copy/cp_args.h"

#include <sys/stat.h>

std::string cp_flag_word(bool keep_attr, bool make_backups)
{
    std::string word = keep_attr ? "-a" : "-dR";
    if (make_backups)
        word += 'b';
    // The letters form one cluster of short options: both boxes on gives "-abT", both off gives
    // "-dRT".
    return word + 'T';
}

std::string item_path(const std::string &dir, const std::string &name)
{
    std::string path = dir + "/" + name;
    // The joined path holds at least the "/", so path[0] exists even when both parts are empty; a
    // "-" that starts name comes after that slash and needs no prefix.
    if (path[0] == '-')
        path.insert(0, "./");
    return path;
}

std::vector<std::string> cp_command(bool keep_attr, bool make_backups, const std::string &src_dir,
                                    const std::string &dst_dir, const std::string &name)
{
    return {"cp", cp_flag_word(keep_attr, make_backups), item_path(src_dir, name),
            item_path(dst_dir, name)};
}

std::vector<std::string> cp_command_now(bool keep_attr, bool make_backups,
                                        const std::string &src_dir, const std::string &dst_dir,
                                        const std::string &name)
{
    std::vector<std::string> argv = cp_command(keep_attr, make_backups, src_dir, dst_dir, name);
    struct stat st;
    // Index 3 is the destination only until the insert, which moves it to 4. A dangling link
    // counts too; if lstat fails, the command stays as built.
    if (lstat(argv[3].c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        argv.insert(argv.begin() + 2, "--remove-destination");
    return argv;
}
