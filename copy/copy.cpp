#include "copy/copy.h"

// Copying the marked entries is not part of this build yet: F8 in the
// report does nothing.
void copy_selected()
{
}
