#include "options/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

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

// Opens the settings file only when it is (or, created, becomes) a regular
// file: a FIFO, a device or a directory in its place is passed over like a
// missing file, O_NONBLOCK keeps the open of a FIFO from waiting, and a file
// opened for writing is emptied only once it is known to be a regular one.
file_ptr open_regular(const std::string &path, bool for_writing)
{
    if (path.empty() || !no_other_file(path))
        return nullptr;
    int flags = (for_writing ? O_WRONLY | O_CREAT : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0)
        return nullptr;
    // Checked again on the open file: the path may have been replaced since.
    if (!is_regular(fd) || (for_writing && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, for_writing ? "w" : "r");
    if (!file)
        close(fd);
    return file_ptr(file);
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

void clean_text(std::string &text)
{
    size_t n = text.size();
    while (n > 0 && is_posix_space(static_cast<unsigned char>(text[n - 1])))
        --n;
    text.resize(n);
}

bool setting_reads_back(option_field field, const std::string &value)
{
    if (value.find_first_of(std::string("\n\r\x1a\0", 4)) != std::string::npos)
        return false;
    // A line of the reader's full length is cut there: its line feed would
    // come back as one more line.
    return strlen(settings_keys[field]) + 1 + value.size() < static_cast<size_t>(SETTINGS_LINE_LIMIT);
}

bool read_settings_file(const std::string &path, settings_values &values)
{
    file_ptr file = open_regular(path, false);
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
    file_ptr file = open_regular(path, true);
    if (!file)
        return false;
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i) {
        std::string value = values[i];
        clean_text(value);
        // A value the reader would not give back whole is left empty, so that
        // it cannot spill into the lines after it.
        if (!setting_reads_back(static_cast<option_field>(i), value))
            value.clear();
        fprintf(file.get(), "%s=%s\n", settings_keys[i], value.c_str());
    }
    return true;
}

void load_settings(const std::string &path, std::string &src, std::string &dst,
                   const std::string &start_dir)
{
    settings_values values;
    if (!read_settings_file(path, values)) {
        set_option_buffer(cb_srcdir, "+");
        set_option_buffer(txt_srcdir, src);
        set_option_buffer(cb_dstdir, "+");
        set_option_buffer(txt_dstdir, dst);
        return;
    }
    if (values.given[txt_srcdir])
        src = values.value[txt_srcdir];
    if (values.given[txt_dstdir])
        dst = values.value[txt_dstdir];
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i)
        set_option_buffer(static_cast<option_field>(i), values.value[i]);
    validate_dirs(src, dst, start_dir);
}

void save_settings(const std::string &path, const std::string &src, const std::string &dst)
{
    settings_lines lines;
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i)
        lines[i] = option_buffer(static_cast<option_field>(i));
    lines[txt_srcdir] = src;
    lines[txt_dstdir] = dst;
    write_settings_file(path, lines);
}
