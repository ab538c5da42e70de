#include "options/settings.h"

#include <climits>
#include <cstdlib>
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
using file_handle = std::unique_ptr<FILE, file_closer>;

bool is_posix_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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

bool read_settings_file(const std::string &path, settings_values &values)
{
    file_handle file(path.empty() ? nullptr : fopen(path.c_str(), "r"));
    if (!file)
        return false;
    values = settings_values();
    std::string line;
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i) {
        int n = read_setting_line(file.get(), line, SETTINGS_LINE_LIMIT);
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
    file_handle file(path.empty() ? nullptr : fopen(path.c_str(), "w"));
    if (!file)
        return false;
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i) {
        std::string value = values[i];
        clean_text(value);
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
