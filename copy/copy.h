// Copying the marked report entries from Src to Dst.
#ifndef BRINDEL_COPY_H
#define BRINDEL_COPY_H

void copy_selected();

#endif
