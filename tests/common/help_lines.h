// The help text as the help view shows it, one string a screen line (the blanks after a line's
// last word left out), for the tests that read the view back.
#ifndef BRINDEL_TESTS_COMMON_HELP_LINES_H
#define BRINDEL_TESTS_COMMON_HELP_LINES_H

#include <string>
#include <vector>

// Holds the expected wording as a constant vector in display order, so an entry's index is its
// line number in the text counted from 0: "The Options Window" is entry 6 and its underline entry
// 7. Empty strings stand for blank lines, and dropping one would shift every later index. Double
// spaces after full stops and the indent before each difference code are part of the text, so an
// exact comparison depends on them, while a row read from the screen must lose its trailing blanks
// first. Being inline, the vector is one object shared by the sources that include it, not a copy
// in each.
inline const std::vector<std::string> help_lines = {
    "Brindel is a simple utility that compares two directories, displays the",
    "differences, and allows you to select items to copy.  This is the ncurses",
    "version of Corvane. This program basically uses two windows: the Options",
    "window and this multi-purpose window that serves as either a Help, Directory,",
    "or Report window.",
    "",
    "The Options Window",
    "------------------",
    "Start by selecting the source and destination directories, and any other",
    "options you wish to set.  Selections are made using the Space key.",
    "",
    "After setting the desired options, press the F7 key to show a report of the",
    "differences found.  Note that the report may take some time, depending on",
    "how many files and/or directories need to be checked.",
    "",
    "The Report Window",
    "-----------------",
    "This window shows a list of differences between the source and destination",
    "directories and allows you to select items to copy.  Selections are made",
    "using the Space key.  The list may be sorted in one of two ways: by Filename",
    "or by Difference Code.  The 'S' key toggles between the two.",
    "",
    "The meanings of the Difference Codes are as follows:",
    "  1  File Not In Dst (file in Src does not exist in Dst)",
    "  2  Older In Dst (Src file is newer than Dst file)",
    "  3  Newer In Dst (Dst file is newer than Src file)",
    "  4  Smaller In Dst (Dst file is smaller than Src file)",
    "  5  Larger In Dst (Src file is smaller than Dst file)",
    "  6  Dir Not In Dst (directory in Src does not exist in Dst)",
    "",
    "After selecting the desired items in the Report window, you can use the F8",
    "key to copy the selected files and/or directories from Src to Dst.  Or, you",
    "can use the F12 key to return to the Options window.  Note that returning",
    "to the Options window invalidates the contents of the Report window.",
};

#endif
