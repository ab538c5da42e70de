// The settings file: reading, writing and the start-up and exit steps around it.
#include "options/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <memory>
#include <vector>

const char *const settings_keys[OPTION_FIELD_COUNT] = {
    "cb_srcdir", "txt_srcdir", "cb_dstdir", "txt_dstdir",
    "cb_subdirs", "cb_inc_all", "cb_keep_attr", "cb_backup",
};

namespace {

// A line holds a key, "=" and a value; the longest value is a path, which
// must come back whole however long the system allows it to be.
const int SETTINGS_LINE_LIMIT = PATH_MAX + 32;

const int CTRL_Z = 26;

struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

bool is_posix_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_regular(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether nothing but a regular file (or nothing at all) stands at `path`.
bool no_other_file(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return S_ISREG(st.st_mode);
    return errno == ENOENT;
}

// Opens the settings file for reading only when it is a regular file: a
// FIFO, a device or a directory in its place (or at the end of a link) is
// passed over like a missing file, and O_NONBLOCK keeps the open of a FIFO
// from waiting.
file_ptr open_regular(const std::string &path)
{
    if (path.empty() || !no_other_file(path))
        return nullptr;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Checked again on the open file: the path may have been replaced since.
    if (!is_regular(fd)) {
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, "r");
    if (!file)
        close(fd);
    return file_ptr(file);
}

// The file that a new settings file replaces: `path` itself, or for a
// symbolic link the regular file it leads to, so that the link stays. False
// when something other than a regular file stands there, or at the end of
// the link, or the link leads nowhere, or the file may not be written:
// nothing is written then.
bool file_to_replace(const std::string &path, std::string &target, struct stat &old, bool &exists)
{
    exists = false;
    if (lstat(path.c_str(), &old) != 0) {
        target = path;
        return errno == ENOENT;
    }
    if (S_ISLNK(old.st_mode)) {
        char *real = realpath(path.c_str(), nullptr);
        if (!real)
            return false;
        target = real;
        free(real);
        if (stat(target.c_str(), &old) != 0)
            return false;
    } else {
        target = path;
    }
    exists = true;
    // A file the user may not write stays as it is, although its directory
    // would let a new one take its place.
    return S_ISREG(old.st_mode) && access(target.c_str(), W_OK) == 0;
}

// A file-size limit ends the program with SIGXFSZ where the write should
// just fail: the signal is ignored while the file is written.
class file_size_signal_ignored {
public:
    file_size_signal_ignored()
    {
        struct sigaction ignore;
        memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &saved_);
    }
    ~file_size_signal_ignored() { sigaction(SIGXFSZ, &saved_, nullptr); }
    file_size_signal_ignored(const file_size_signal_ignored &) = delete;
    file_size_signal_ignored &operator=(const file_size_signal_ignored &) = delete;

private:
    struct sigaction saved_;
};

bool write_all(int fd, const std::string &bytes)
{
    const char *p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Writes `bytes` as the new content of `target`: into a new file beside it,
// which then takes its place in one rename. Every step is checked; on any
// failure the old file stays as it was and the new one is removed.
bool replace_file(const std::string &target, const struct stat &old, bool exists,
                  const std::string &bytes)
{
    std::string temp_name = target + ".XXXXXX";
    std::vector<char> temp(temp_name.begin(), temp_name.end());
    temp.push_back('\0');
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // The new file keeps the old one's permissions (and owner, where the
    // system allows); a first file gets the process's default permissions.
    mode_t mode;
    if (exists) {
        mode = old.st_mode & 07777;
        if (old.st_uid != geteuid() || old.st_gid != getegid()) {
            int kept = fchown(fd, old.st_uid, old.st_gid);
            (void)kept;
        }
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = fchmod(fd, mode) == 0;
    {
        file_size_signal_ignored guard;
        ok = ok && write_all(fd, bytes) && fsync(fd) == 0;
    }
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.data(), target.c_str()) == 0;
    if (!ok)
        unlink(temp.data());
    return ok;
}

}  // namespace

std::string settings_path()
{
    const char *home = getenv("HOME");
    if (!home || !*home)
        return std::string();
    return std::string(home) + "/.brindel.cfg";
}

int read_setting_line(FILE *file, std::string &line, int limit)
{
    line.clear();
    for (;;) {
        int c = getc(file);
        if (c == EOF)
            // A last line without a line feed still counts as a line.
            return line.empty() ? -1 : static_cast<int>(line.size());
        if (c == CTRL_Z)
            return -1;
        if (c == '\r')
            continue;
        if (c == '\n')
            return static_cast<int>(line.size());
        line.push_back(static_cast<char>(c));
        if (static_cast<int>(line.size()) >= limit)
            return limit;
    }
}

void trim_trailing_space(std::string &text)
{
    size_t n = text.size();
    while (n > 0 && is_posix_space(static_cast<unsigned char>(text[n - 1])))
        --n;
    text.resize(n);
}

namespace {

// Whether the line of `field` with this value (trailing white space already
// removed) reads back as written: no line feed, carriage return, Ctrl-Z or
// NUL, and shorter than the longest line the reader takes.
bool setting_reads_back(option_field field, const std::string &value)
{
    if (value.find_first_of(std::string("\n\r\x1a\0", 4)) != std::string::npos)
        return false;
    // A line of the reader's full length is cut there: its line feed would
    // come back as one more line.
    return strlen(settings_keys[field]) + 1 + value.size() < static_cast<size_t>(SETTINGS_LINE_LIMIT);
}

}  // namespace

bool read_settings_file(const std::string &path, settings_values &values)
{
    file_ptr file = open_regular(path);
    if (!file)
        return false;
    values = settings_values();
    std::string line;
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i) {
        int n = read_setting_line(file.get(), line, SETTINGS_LINE_LIMIT);
        // The line is a C string: it ends at its first NUL byte.
        size_t nul = line.find('\0');
        if (nul != std::string::npos)
            line.resize(nul);
        size_t eq = n == -1 ? std::string::npos : line.find('=');
        if (eq != std::string::npos) {
            values.value[i] = line.substr(eq + 1);
            values.given[i] = true;
        }
    }
    return true;
}

bool write_settings_file(const std::string &path, const settings_lines &values)
{
    std::string target;
    struct stat old;
    bool exists = false;
    if (path.empty() || !file_to_replace(path, target, old, exists))
        return false;
    std::string bytes;
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i) {
        std::string value = values[i];
        trim_trailing_space(value);
        // A value the reader would not give back whole is left empty, so that
        // it cannot spill into the lines after it.
        if (!setting_reads_back(static_cast<option_field>(i), value))
            value.clear();
        bytes += std::string(settings_keys[i]) + "=" + value + "\n";
    }
    return replace_file(target, old, exists, bytes);
}

std::string path_from(const std::string &start_dir, const std::string &path)
{
    if (path.empty() || path[0] == '/' || start_dir.empty())
        return path;
    std::string out = start_dir;
    size_t from = 0;
    while (from <= path.size()) {
        size_t end = path.find('/', from);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(from, end - from);
        if (!part.empty() && part != ".") {
            if (out.back() != '/')
                out += '/';
            out += part;
        }
        from = end + 1;
    }
    return out;
}

namespace {

// What stands for a path named for Src or Dst: the argument, else the file's
// value. It was replaced when the directory in use is another one.
replaced_dir replacement(const std::string &argument, const std::string &from_file,
                         const std::string &used)
{
    const std::string &named = argument.empty() ? from_file : argument;
    if (named.empty() || named == used)
        return replaced_dir();
    return replaced_dir{named, used};
}

}  // namespace

replaced_dirs load_settings(const std::string &path, std::string &src, std::string &dst,
                            const std::string &start_dir, const command_line_dirs &named)
{
    settings_values values;
    if (!read_settings_file(path, values)) {
        set_option_buffer(cb_srcdir, "+");
        set_option_buffer(txt_srcdir, src);
        set_option_buffer(cb_dstdir, "+");
        set_option_buffer(txt_dstdir, dst);
        return replaced_dirs{replacement(named.src, "", src), replacement(named.dst, "", dst)};
    }
    // The file's value counts only where it is the one taken up.
    std::string file_src, file_dst;
    if (values.given[txt_srcdir] && !is_directory(named.src))
        src = file_src = values.value[txt_srcdir];
    if (values.given[txt_dstdir] && !is_directory(named.dst))
        dst = file_dst = values.value[txt_dstdir];
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i)
        set_option_buffer(static_cast<option_field>(i), values.value[i]);
    validate_dirs(src, dst, start_dir);
    return replaced_dirs{replacement(named.src, file_src, src), replacement(named.dst, file_dst, dst)};
}

void save_settings(const std::string &path, const std::string &src, const std::string &dst,
                   const std::string &start_dir)
{
    settings_lines lines;
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i)
        lines[i] = option_buffer(static_cast<option_field>(i));
    lines[txt_srcdir] = path_from(start_dir, src);
    lines[txt_dstdir] = path_from(start_dir, dst);
    write_settings_file(path, lines);
}
