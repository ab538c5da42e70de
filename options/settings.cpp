#include <climits>
#include <cstdio>
#include <cstdlib>

#include "options/options.h"
#include "shell/shell.h"

const char *const settings_keys[8] = {
    "cb_srcdir", "txt_srcdir", "cb_dstdir", "txt_dstdir",
    "cb_subdirs", "cb_inc_all", "cb_keep_attr", "cb_backup",
};

namespace {

// A line holds a key, "=" and a value; the longest value is a path, which
// must come back whole however long the system allows it to be.
const int SETTINGS_LINE_LIMIT = PATH_MAX + 32;

const int CTRL_Z = 26;

void fill_defaults()
{
    set_option_buffer(cb_srcdir, "+");
    set_option_buffer(txt_srcdir, app.src_dir);
    set_option_buffer(cb_dstdir, "+");
    set_option_buffer(txt_dstdir, app.dst_dir);
}

bool is_posix_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void init_settings_path()
{
    const char *home = getenv("HOME");
    app.has_settings = home && *home;
    app.settings_path = app.has_settings ? std::string(home) + "/.brindel.cfg" : std::string();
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

void load_settings()
{
    FILE *file = app.has_settings ? fopen(app.settings_path.c_str(), "r") : nullptr;
    if (!file) {
        fill_defaults();
        return;
    }
    std::string line;
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i) {
        std::string value;
        int n = read_setting_line(file, line, SETTINGS_LINE_LIMIT);
        size_t eq = n == -1 ? std::string::npos : line.find('=');
        if (eq != std::string::npos) {
            value = line.substr(eq + 1);
            if (i == txt_srcdir)
                app.src_dir = value;
            else if (i == txt_dstdir)
                app.dst_dir = value;
        }
        set_option_buffer(i, value);
    }
    fclose(file);
    validate_dirs();
}

void save_settings()
{
    FILE *file = app.has_settings ? fopen(app.settings_path.c_str(), "w") : nullptr;
    if (!file)
        return;
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i) {
        std::string value = i == txt_srcdir ? app.src_dir
                          : i == txt_dstdir ? app.dst_dir
                                            : option_buffer(i);
        clean_text(value);
        fprintf(file, "%s=%s\n", settings_keys[i], value.c_str());
    }
    fclose(file);
}
