// Arbitrary bytes as the settings file: reading never fails in a way that
// leaves a value holding a line end, and never reads more than eight lines.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "options/settings.h"

namespace {

int file_fd = -1;
std::string file_path;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (file_fd < 0) {
        file_fd = memfd_create("settings", 0);
        if (file_fd < 0)
            abort();
        file_path = "/proc/self/fd/" + std::to_string(file_fd);
    }
    if (ftruncate(file_fd, 0) != 0 || pwrite(file_fd, data, size, 0) != static_cast<ssize_t>(size))
        abort();

    settings_values values;
    if (!read_settings_file(file_path, values))
        abort();  // a regular file is always read
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i) {
        const std::string &v = values.value[i];
        if (v.find('\n') != std::string::npos || v.find('\r') != std::string::npos)
            abort();
        if (!values.given[i] && !v.empty())
            abort();
    }
    return 0;
}
