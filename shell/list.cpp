// The listing mode, `brindel --list`: the F7 comparison and the report's
// order without the screen, written to standard output one line per entry,
// the notices to standard error, and an exit status for scripts.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/allocator.h"
#include "base/processors.h"
#include "shell/app.h"

namespace {

const char HEX[] = "0123456789abcdef";

const char LIST_USAGE[] = "Usage: brindel --list [-r] [-a] [--by-code] [-0] SRC DST\n";

// Exit statuses, as a recursive diff has them.
enum list_status { LIST_SAME = 0, LIST_DIFFERENT = 1, LIST_TROUBLE = 2 };

void append_hex(std::string &out, unsigned char c)
{
    out += "\\x";
    out += HEX[c >> 4];
    out += HEX[c & 15];
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Whether any of the eight bytes of `w` must be looked at one by one: a
// control character (below 0x20), DEL or a byte above 0x7F, or a
// backslash. Exact for the word as a whole.
bool needs_a_look(uint64_t w)
{
    const uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const uint64_t below_space = (w - 0x20 * ones) & ~w & highs;
    const uint64_t above_tilde = ((w + (0x7F - 0x7E) * ones) | w) & highs;
    const uint64_t x = w ^ ('\\' * ones);
    const uint64_t backslash = (x - ones) & ~x & highs;
    return (below_space | above_tilde | backslash) != 0;
}

// The length of the run of printable ASCII but backslash from p[i] on
// (before n), eight bytes at a time where it can.
size_t plain_end(const unsigned char *p, size_t i, size_t n)
{
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (needs_a_look(w))
            break;
    }
    while (i < n && p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\')
        ++i;
    return i;
}

// The length of the UTF-8 character at p[0] (of n bytes left), or 0 when
// the bytes there are no character: a stray continuation byte, a sequence
// cut short, an overlong form, a surrogate or a code point above U+10FFFF.
size_t utf8_length(const unsigned char *p, size_t n)
{
    const unsigned char c = p[0];
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;  // overlong below U+0800
        else if (c == 0xED)
            hi = 0x9F;  // surrogates U+D800..U+DFFF
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;  // overlong below U+10000
        else if (c == 0xF4)
            hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (n < len || p[1] < lo || p[1] > hi)
        return 0;
    for (size_t i = 2; i < len; ++i)
        if (!continuation(p[i]))
            return 0;
    return len;
}

// A run of entries lying together in the report's order.
struct entry_run {
    const list_entry *first;
    size_t count;
};

// Writes everything given to one descriptor through a buffer. The first
// failed write is kept (its errno) and nothing is written after it.
class fd_writer {
public:
    explicit fd_writer(int fd) : fd_(fd) { buf_.reserve(LIMIT + 4096); }
    fd_writer(const fd_writer &) = delete;
    fd_writer &operator=(const fd_writer &) = delete;

    std::string &buffer() { return buf_; }
    // Writes the buffer out once it is large enough.
    void maybe_flush()
    {
        if (buf_.size() >= LIMIT)
            flush();
    }
    void flush()
    {
        size_t done = 0;
        while (error_ == 0 && done < buf_.size()) {
            ssize_t w = write(fd_, buf_.data() + done, buf_.size() - done);
            if (w > 0)
                done += static_cast<size_t>(w);
            else if (w < 0 && errno != EINTR)
                error_ = errno;
            else if (w == 0)
                error_ = EIO;
        }
        buf_.clear();
    }
    int error() const { return error_; }

private:
    static constexpr size_t LIMIT = 64 * 1024;
    int fd_;
    int error_ = 0;
    std::string buf_;
};

// What the command line asks for.
struct list_request {
    bool subdirs = false;
    bool hidden = false;
    bool by_code = false;
    bool null_ended = false;
    std::vector<std::string> dirs;  // the operands
};

void complain(const std::string &text)
{
    fd_writer err(STDERR_FILENO);
    err.buffer() = "brindel: " + text + "\n";
    err.flush();
}

// A usage error: the reason, the usage line, status 2.
int usage_error(const std::string &text)
{
    complain(text);
    fd_writer err(STDERR_FILENO);
    err.buffer() = LIST_USAGE;
    err.flush();
    return LIST_TROUBLE;
}

// Parses the arguments after --list. Options may come anywhere before
// "--"; everything after it is an operand. False with `error` set on a bad
// option.
bool parse_list_args(int argc, char **argv, list_request &req, std::string &error)
{
    bool options_end = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            req.dirs.push_back(arg);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg[1] == '-') {
            if (arg == "--subdirs")
                req.subdirs = true;
            else if (arg == "--hidden")
                req.hidden = true;
            else if (arg == "--by-code")
                req.by_code = true;
            else if (arg == "--null")
                req.null_ended = true;
            else {
                error = "unknown option '" + listed_name(arg) + "'";
                return false;
            }
        } else {
            for (size_t k = 1; k < arg.size(); ++k) {
                switch (arg[k]) {
                case 'r': req.subdirs = true; break;
                case 'a': req.hidden = true; break;
                case '0': req.null_ended = true; break;
                default:
                    error = "unknown option '-" + listed_name(arg.substr(k, 1)) + "'";
                    return false;
                }
            }
        }
    }
    return true;
}

// A directory of the command line: false, with the reason told, when it is
// not one.
bool check_dir(const char *which, const std::string &path)
{
    struct stat st;
    int error = 0;
    if (path.empty())
        error = ENOENT;
    else if (stat(path.c_str(), &st) != 0)
        error = errno;
    else if (!S_ISDIR(st.st_mode))
        error = ENOTDIR;
    if (error == 0)
        return true;
    complain(std::string(which) + " '" + listed_name(path) + "': " + strerror(error));
    return false;
}

const char *reason_text(not_compared_reason why)
{
    switch (why) {
    case NOT_OPENED_SRC_DIR: return "cannot open the Src directory";
    case NOT_READ_SRC_DIR: return "cannot read the Src directory to its end";
    case NOT_EXAMINED_SRC: return "cannot examine the Src item";
    case NOT_EXAMINED_DST: return "cannot examine the Dst item";
    case NOT_SEARCHED_DST: return "cannot reach the Dst directory";
    }
    return "cannot compare";
}

// The notices of the scan on standard error, one line each: the screen's
// texts, the count of items not compared followed by every one of them
// with its reason.
void write_notices(const scan_result &found)
{
    fd_writer err(STDERR_FILENO);
    std::string &out = err.buffer();
    std::vector<std::string> texts = scan_notices(found);
    size_t next = 0;
    if (found.not_compared > 0 && next < texts.size()) {
        append_listed_name(out, texts[next++]);
        out += '\n';
        for (const not_compared_item &i : found.not_compared_items) {
            out += "Not compared: ";
            append_listed_name(out, i.path);
            out += ": ";
            out += reason_text(i.reason);
            out += ": ";
            out += strerror(i.error);
            out += '\n';
            err.maybe_flush();
        }
    }
    for (; next < texts.size(); ++next) {
        append_listed_name(out, texts[next]);
        out += '\n';
    }
    err.flush();
}

// Entries [from, to) of the report's runs, as one line each, appended to out.
void format_entries(const std::vector<entry_run> &runs, size_t from, size_t to, bool null_ended,
                    std::string &out)
{
    size_t k = 0, start = 0;
    while (k < runs.size() && start + runs[k].count <= from)
        start += runs[k++].count;
    for (size_t i = from; i < to; ++i) {
        while (i - start >= runs[k].count)
            start += runs[k++].count;
        const list_entry &e = runs[k].first[i - start];
        out += static_cast<char>('0' + e.diff_code);
        out += '\t';
        if (null_ended)
            out.append(e.name.data(), e.name.size());
        else
            append_listed_name(out, e.name.view());
        if (S_ISDIR(e.src_stat.mode))
            out += '/';
        out += null_ended ? '\0' : '\n';
    }
}

// Lines formatted at a time: the whole report never lies in memory twice.
constexpr size_t LINES_AT_ONCE = 1 << 16;
// Below this many lines a batch is formatted by the main thread alone.
constexpr size_t LINES_PER_HELPER = 2048;

// Formats lines [from, to) in `parts`, one contiguous share each, the first
// by the calling thread and the others by threads of their own (each entry
// and name is a cache miss of its own: they lie scattered over the memory
// of the workers that found them). A share whose thread could not be
// started, or ran out of memory, is formatted by the calling thread.
void format_batch(const std::vector<entry_run> &runs, size_t from, size_t to, bool null_ended,
                  std::vector<std::string> &parts)
{
    const size_t n = to - from, count = parts.size();
    auto share = [&](size_t p) { return from + n * p / count; };
    std::unique_ptr<bool[]> formatted(new bool[count]());
    std::vector<std::thread> helpers;
    helpers.reserve(count - 1);
    // Every helper started is joined, also when the calling thread's own
    // share runs out of memory (a thread left joinable would end the program).
    struct joined_at_end {
        std::vector<std::thread> &threads;
        ~joined_at_end()
        {
            for (std::thread &t : threads)
                if (t.joinable())
                    t.join();
        }
    } join_all{helpers};
    for (size_t p = 1; p < count; ++p) {
        auto format_share = [&, p]() noexcept {
            try {
                format_entries(runs, share(p), share(p + 1), null_ended, parts[p]);
                formatted[p] = true;
            } catch (const std::bad_alloc &) {
                std::string().swap(parts[p]);
            }
        };
        try {
            helpers.emplace_back(format_share);
        } catch (const std::system_error &) {
            break;
        }
    }
    format_entries(runs, share(0), share(1), null_ended, parts[0]);
    formatted[0] = true;
    for (std::thread &t : helpers)
        t.join();
    for (size_t p = 1; p < count; ++p)
        if (!formatted[p])
            format_entries(runs, share(p), share(p + 1), null_ended, parts[p]);
}

// Writes the entries to standard output. Returns the errno of a failed
// write, 0 when all of them were written.
int write_entries(const entry_list &list, bool null_ended)
{
    std::vector<entry_run> runs;
    list.entries.for_each_run(
        [&](const list_entry *first, size_t count) { runs.push_back({first, count}); });
    const size_t total = list.entries.size();
    fd_writer out(STDOUT_FILENO);
    const size_t most = static_cast<size_t>(processors_allowed());
    for (size_t from = 0; from < total && out.error() == 0; from += LINES_AT_ONCE) {
        const size_t to = total - from > LINES_AT_ONCE ? from + LINES_AT_ONCE : total;
        const size_t helpers = std::min(most, (to - from) / LINES_PER_HELPER);
        if (helpers <= 1) {
            format_entries(runs, from, to, null_ended, out.buffer());
            out.flush();
            continue;
        }
        std::vector<std::string> parts(helpers);
        format_batch(runs, from, to, null_ended, parts);
        for (std::string &part : parts) {
            out.buffer().swap(part);
            out.flush();
        }
    }
    out.flush();
    return out.error();
}

}  // namespace

void append_listed_name(std::string &out, std::string_view name)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name.data());
    const size_t n = name.size();
    size_t i = 0;
    while (i < n) {
        // A run of printable ASCII goes in at once.
        const size_t plain = plain_end(p, i, n);
        if (plain > i) {
            out.append(name.data() + i, plain - i);
            i = plain;
            continue;
        }
        const unsigned char c = p[i];
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x80) {
            append_hex(out, c);  // the other C0 controls and DEL
            ++i;
        } else if (size_t len = utf8_length(p + i, n - i)) {
            // U+0080..U+009F, the C1 controls, are escaped byte by byte.
            if (c == 0xC2 && p[i + 1] < 0xA0) {
                append_hex(out, p[i]);
                append_hex(out, p[i + 1]);
            } else {
                out.append(name.data() + i, len);
            }
            i += len;
        } else {
            append_hex(out, c);
            ++i;
        }
    }
}

std::string listed_name(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    append_listed_name(out, name);
    return out;
}

int run_list(int argc, char **argv)
{
    // A reader that closes the pipe ends the run at once and silently, as
    // it ends find or ls, whatever the disposition handed down.
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
    tune_allocator();

    list_request req;
    std::string error;
    if (!parse_list_args(argc, argv, req, error))
        return usage_error(error);
    if (req.dirs.size() != 2)
        return usage_error(req.dirs.size() < 2 ? "--list needs SRC and DST" : "too many arguments");
    const std::string &src = req.dirs[0], &dst = req.dirs[1];
    const bool src_ok = check_dir("Src", src);
    if (!check_dir("Dst", dst) || !src_ok)
        return LIST_TROUBLE;
    if (src == dst) {
        complain("Src and Dst are the same!");
        return LIST_TROUBLE;
    }

    // The scan and the order of F7. The report stays until the process
    // ends: its blocks and chunks go back with the whole address space at
    // exit rather than one unmapping at a time, each of which interrupts
    // every processor that ran a worker (4 ms for the 500,000-file tree of
    // the benchmarks on 15 processors).
    static entry_list *const kept = new entry_list;
    entry_list &list = *kept;
    scan_options opt;
    opt.src_dir = src;
    opt.dst_dir = dst;
    opt.subdirs = req.subdirs;
    opt.include_hidden = req.hidden;
    opt.threads = 0;
    opt.keep_not_compared = true;
    scan_result found = scan_tree(list, opt, scan_reporter());
    sort_entries(list.entries, req.by_code);

    write_notices(found);
    int write_error = write_entries(list, req.null_ended);
    // A file system that reports a failed write only when the file is
    // closed is asked here.
    if (write_error == 0 && close(STDOUT_FILENO) != 0 && errno != EINTR)
        write_error = errno;
    if (write_error != 0) {
        complain(std::string("write error on standard output: ") + strerror(write_error) +
                 "; the list is not whole");
        return LIST_TROUBLE;
    }
    const bool trouble = found.not_compared > 0 || found.too_deep > 0 ||
                         found.alloc_failed.kind != scan_result::ALLOC_NONE;
    if (trouble)
        return LIST_TROUBLE;
    return entry_count(list) > 0 ? LIST_DIFFERENT : LIST_SAME;
}
