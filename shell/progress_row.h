// The main window's first row while long work runs and once it has ended:
// how far it is, how long it took; sizes and times as a person reads them.
#ifndef BRINDEL_SHELL_PROGRESS_ROW_H
#define BRINDEL_SHELL_PROGRESS_ROW_H

#include <cstdint>
#include <string>

// Empties the main window inside its border and shows `line` on its first
// row.
void show_progress_row(const std::string &line);

// The row shown last while it still stands in the main window, for a new
// layout to draw again; nullptr once the main window was drawn otherwise
// (a view, or emptied: progress_row_covered).
const std::string *standing_progress_row();
void progress_row_covered();

// "512 B", "1.5 kB", "12.3 MB", "1.02 GB", ... (powers of 1000).
std::string readable_size(int64_t bytes);

// "0.4 s", "12 s", "3:05", "1:02:03" (hours, minutes, seconds).
std::string readable_time(double seconds);

#endif
