// Options and settings: the options form, the settings file and the
// information pane that shares options_win with it.
#ifndef BRINDEL_OPTIONS_H
#define BRINDEL_OPTIONS_H

#include <cstdio>
#include <string>

#include "engine/engine.h"

// The options form.
void create_options_form();
void free_options_form();
void draw_options_pane();
void activate_option();
void swap_dirs();
void validate_dirs();
bool option_set(int field);                  // first character of the buffer is "*"
std::string option_buffer(int field);        // the field's buffer as the form holds it
void set_option_buffer(int field, const std::string &value);
void show_dirs();                            // src_dir and dst_dir into their text fields

// The settings file.
extern const char *const settings_keys[8];
void init_settings_path();
void load_settings();
void save_settings();
// Reads one line into `line`: returns the count of characters stored, or -1
// when the file ended before any character of the line, or at a Ctrl-Z.
int read_setting_line(FILE *file, std::string &line, int limit);
void clean_text(std::string &text);

// The information pane.
std::string details_text(const item_status &st);
void draw_info_pane(int index);

#endif
