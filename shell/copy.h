// F8 in the report: copying the marked entries from Src to Dst with cp.
#ifndef BRINDEL_SHELL_COPY_H
#define BRINDEL_SHELL_COPY_H

// Asks, copies every marked entry with the outcome of copying them one at
// a time in list order (several cp at once where the processors allow,
// "Copying %s..." naming the one started last), tells of the copies that
// failed, then goes back to the options. Nothing marked: says so and stays
// in the report.
void copy_selected();

#endif
