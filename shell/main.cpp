// Entry point: --help and --version, the listing mode (--list), the version
// line, then the run of the application (its start-up, the key loop, its
// shutdown) and the last-resort handler.
#include <sys/stat.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "shell/app.h"

namespace {

const char MAKER_NOTICE[] = "by the Brindel developers";

const char USAGE[] =
    "Usage: brindel [SRC [DST]]\n"
    "       brindel --list [-r] [-a] [--by-code] [-0] SRC DST\n"
    "Compares the directory tree SRC with DST on a full screen, lists every item\n"
    "of SRC that is missing from DST or differs from it, and copies the items you\n"
    "mark with cp. Src, Dst and the options are kept in ~/.brindel.cfg (read at\n"
    "start, written when you leave with F12). A SRC or DST that is a directory is\n"
    "used; one not given, or not a directory, comes from that file, or else is the\n"
    "current directory.\n"
    "\n"
    "With --list, compares without the screen or the settings file and prints one\n"
    "line per difference: its code, a TAB and its path relative to SRC.\n"
    "  -r, --subdirs   compare all subdirectories (Check All Subdirectories)\n"
    "  -a, --hidden    include names beginning with \".\"\n"
    "  --by-code       order by difference code, not by name\n"
    "  -0, --null      end each entry with a NUL, the path unescaped\n"
    "Exit status 0: nothing differs, 1: differences listed, 2: trouble.\n"
    "More: man brindel\n";

// "--help", "-h" or "--version" as the only argument, when no directory of
// that name exists, or --help among the options of --list: prints the usage
// or the version string and returns true,
// and the run ends there (no screen, no settings). A directory of that name
// is Src like any other.
bool answered_info_request(int argc, char **argv)
{
    // After --list, options come before "--": --help or -h among them asks
    // for the usage too.
    if (argc > 2 && strcmp(argv[1], "--list") == 0) {
        for (int i = 2; i < argc && strcmp(argv[i], "--") != 0; ++i)
            if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
                fputs(USAGE, stdout);
                return true;
            }
        return false;
    }
    if (argc != 2)
        return false;
    const std::string arg = argv[1];
    bool help = arg == "--help" || arg == "-h";
    if (!help && arg != "--version")
        return false;
    struct stat st;
    if (stat(argv[1], &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    fputs(help ? USAGE : BRINDEL_VERSION "\n", stdout);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    // An ignored SIGCHLD (left by some launchers) would let the system reap
    // the copies' children before their status is known.
    signal(SIGCHLD, SIG_DFL);
    setlocale(LC_ALL, "");
    tzset();
    if (answered_info_request(argc, argv))
        return fflush(stdout) == 0 ? 0 : 1;
    // The listing mode writes the report alone on standard output: no
    // banner, no screen.
    if (argc > 1 && strcmp(argv[1], "--list") == 0) {
        try {
            return run_list(argc - 2, argv + 2);
        } catch (const std::exception &e) {
            fprintf(stderr, "brindel: %s\n", e.what());
        }
        return 2;
    }

    printf("%s %s\n", BRINDEL_VERSION, MAKER_NOTICE);
    fflush(stdout);

    try {
        if (!app_start(argc, argv))
            return 1;
        run_key_loop();
        return app_finish();
    } catch (const std::exception &e) {
        // The terminal comes back first, so that the reason can be read.
        app_give_back_terminal();
        fprintf(stderr, "brindel: %s\n", e.what());
    } catch (...) {
        app_give_back_terminal();
        fprintf(stderr, "brindel: unexpected error\n");
    }
    return 2;
}
