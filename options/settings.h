// The settings file: "$HOME/.brindel.cfg", eight positional key=value lines,
// one per option field in field order. The keys are written but never
// looked at when the file is read.
#ifndef BRINDEL_OPTIONS_SETTINGS_H
#define BRINDEL_OPTIONS_SETTINGS_H

#include <array>
#include <cstdio>
#include <string>

#include "options/form.h"

extern const char *const settings_keys[OPTION_FIELD_COUNT];

// One value per line of the file, in field order.
using settings_lines = std::array<std::string, OPTION_FIELD_COUNT>;

// What a settings file gave: a line's value is everything after its first
// "="; a line without "=" (or missing) gives no value.
struct settings_values {
    settings_lines value;                       // "" where no value was given
    std::array<bool, OPTION_FIELD_COUNT> given{};  // the line held "="
};

// The settings path of HOME; empty without HOME (then no file is used).
std::string settings_path();

// Reads the eight lines of the file into `values`. False when there is no
// regular file to read (nothing is changed then). A line ends at its first
// NUL byte.
bool read_settings_file(const std::string &path, settings_values &values);

// Writes the eight lines; trailing white space of every value is removed,
// and a value that would not read back as written is written empty. The file
// is written whole or not at all: the lines go into a new file in the same
// directory, which then replaces the old one, so a full file system or a
// file-size limit leaves the old file as it was. A symbolic link at `path`
// stays: the regular file it leads to is the one replaced. False when the
// file cannot be written (the user may not write it, or its directory), or
// something other than a regular file stands at `path` or at the end of its
// link, or the link leads nowhere (nothing is written then).
bool write_settings_file(const std::string &path, const settings_lines &values);

// `path` as it reads from `start_dir`: a relative path is joined to it
// lexically ("." and empty components dropped, ".." and links kept as they
// are); an absolute or empty path, or an unknown start directory, leaves it
// as it is.
std::string path_from(const std::string &start_dir, const std::string &path);

// Reads one line into `line`: returns the count of characters stored, or -1
// when the file ended before any character of the line, or at a Ctrl-Z.
// A line of `limit` characters is returned without reading further.
int read_setting_line(FILE *file, std::string &line, int limit);

// Removes trailing white space (of the POSIX locale) in place.
void trim_trailing_space(std::string &text);

// Src and Dst as the command line named them ("" where it named none). One
// that is an existing directory is used whatever the settings file says.
struct command_line_dirs {
    std::string src;
    std::string dst;
};

// A Src or Dst that was named (on the command line, or else in the settings
// file) but is not a directory: the path as it was named and the directory
// used in its place. `named` is empty when nothing was replaced; an empty
// argument or value names nothing.
struct replaced_dir {
    std::string named;
    std::string used;
};

struct replaced_dirs {
    replaced_dir src;
    replaced_dir dst;
};

// Start-up: the form's fields, Src and Dst from the file at `path`, or the
// defaults when it cannot be read; Src and Dst are corrected against the
// start directory once the file was read. `src` and `dst` come in as the
// command line left them after a first correction. Returns what was
// replaced: an argument that is not a directory by the file's value or the
// start directory (the argument is named even when the file's value was not
// a directory either), a file's value that is not a directory, where the
// command line named none, by the start directory.
replaced_dirs load_settings(const std::string &path, std::string &src, std::string &dst,
                            const std::string &start_dir,
                            const command_line_dirs &named = command_line_dirs());

// Normal exit: the fields, Src and Dst into the file at `path`. A relative
// Src or Dst is saved joined to the start directory, so that it names the
// same directory at a start from elsewhere.
void save_settings(const std::string &path, const std::string &src, const std::string &dst,
                   const std::string &start_dir);

#endif
