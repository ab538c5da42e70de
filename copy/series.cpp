// The copy series: which names share a Dst item, which must not run at
// once, and the outcome assembled in list order.
#include "copy/series.h"

#include "copy/cp_args.h"
#include "copy/name_fold.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

// True when one of the two directories is the other or lies inside it (or
// when that cannot be told): then a copy can read what another writes.
bool trees_overlap(const std::string &a, const std::string &b)
{
    char *ra = realpath(a.c_str(), nullptr);
    char *rb = realpath(b.c_str(), nullptr);
    bool overlap = true;
    if (ra && rb) {
        std::string x = ra, y = rb;
        auto inside = [](const std::string &inner, const std::string &outer) {
            return inner == outer || outer == "/" ||
                   (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                    inner[outer.size()] == '/');
        };
        overlap = inside(x, y) || inside(y, x);
    }
    free(ra);
    free(rb);
    return overlap;
}

// The Dst item of a name: its parent directory (device, inode) and bare
// name (a view into the name, which outlives the series).
struct dst_item {
    dev_t dev;
    ino_t ino;
    std::string_view bare;
    bool operator==(const dst_item &o) const { return dev == o.dev && ino == o.ino && bare == o.bare; }
};

// Hashes of the two keys the series looks names up by, once per name.
size_t mix(size_t h, size_t v)
{
    return h ^ (v + static_cast<size_t>(0x9e3779b97f4a7c15ULL) + (h << 6) + (h >> 2));
}

struct dst_item_hash {
    size_t operator()(const dst_item &d) const
    {
        return mix(mix(std::hash<std::string_view>()(d.bare), static_cast<size_t>(d.dev)),
                   static_cast<size_t>(d.ino));
    }
};

bool dst_item_of(const std::string &dst_dir, const std::string &name, dst_item &item)
{
    size_t slash = name.rfind('/');
    std::string parent = slash == std::string::npos ? dst_dir : item_path(dst_dir, name.substr(0, slash));
    struct stat st;
    if (stat(parent.c_str(), &st) != 0)
        return false;
    item.dev = st.st_dev;
    item.ino = st.st_ino;
    item.bare = std::string_view(name);
    if (slash != std::string::npos)
        item.bare.remove_prefix(slash + 1);
    return true;
}

bool same_src_item(const std::string &src_dir, const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return lstat(item_path(src_dir, a).c_str(), &sa) == 0 &&
           lstat(item_path(src_dir, b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

using file_id = std::pair<dev_t, ino_t>;

struct file_id_hash {
    size_t operator()(const file_id &f) const
    {
        return mix(static_cast<size_t>(f.first), static_cast<size_t>(f.second));
    }
};

// A copy that runs, with what a case-insensitive Dst may take for its name
// and the Dst item it found at its destination.
struct running_copy {
    size_t index;
    bool known;  // its Dst parent could be looked at
    dev_t dev;
    ino_t ino;
    std::string key;  // case_fold_key of its bare name
    bool existed;     // its destination existed when it started: as `found`
    file_id found;
};

class series {
public:
    series(const copy_request &req, const std::vector<std::string> &names,
           const std::function<void(size_t, bool)> &done)
        : req_(req),
          names_(names),
          done_(done),
          holder_(names.size(), names.size()),
          refused_(names.size(), false),
          ended_(names.size(), outcome_unknown)
    {
    }

    child_turn prepare(size_t i, std::vector<std::string> &argv);
    void started(size_t i);
    void ended(size_t i, const child_result &r);
    copy_outcome outcome(children_run &run) const;

private:
    // Name i is not run: its Dst item is name h's.
    child_turn held_by(size_t i, size_t h)
    {
        holder_[i] = h;
        refused_[i] = !same_src_item(req_.src_dir, names_[h], names_[i]);
        if (refused_[i])
            tell(i, false);
        else if (ended_[h] != outcome_unknown)
            tell(i, ended_[h] == outcome_copied);
        else
            sharers_.emplace(h, i);  // told when h ends
        return child_turn::skip;
    }

    void tell(size_t i, bool copied)
    {
        if (done_)
            done_(i, copied);
    }

    const copy_request &req_;
    const std::vector<std::string> &names_;
    const std::function<void(size_t, bool)> &done_;
    std::vector<size_t> holder_;  // the earlier name holding each name's Dst item (size: none)
    std::vector<bool> refused_;   // held by an earlier name with another Src item
    enum run_outcome : char { outcome_unknown, outcome_copied, outcome_failed };
    std::vector<run_outcome> ended_;      // how each name's own run ended
    std::multimap<size_t, size_t> sharers_;  // names sharing a running name's outcome
    std::unordered_map<dst_item, size_t, dst_item_hash> first_of_;
    std::unordered_map<file_id, size_t, file_id_hash> made_;  // Dst items that runs made or replaced, by the name that ran
    std::vector<running_copy> running_;
    running_copy prepared_{};  // the copy prepare said to run, until it starts
    std::optional<dst_item> prepared_item_;
};

child_turn series::prepare(size_t i, std::vector<std::string> &argv)
{
    const std::string &name = names_[i];
    dst_item item;
    const bool known = dst_item_of(req_.dst_dir, name, item);
    if (known) {
        auto earlier = first_of_.find(item);
        if (earlier != first_of_.end())
            return held_by(i, earlier->second);
    }
    // A running copy that may write the same Dst item, by a name the file
    // system may fold into this one or by the item found there (a hard
    // link, a name found without regard to case), ends first.
    std::string key = known ? case_fold_key(std::string(item.bare)) : std::string();
    const std::string dst = item_path(req_.dst_dir, name);
    struct stat st;
    const bool exists = lstat(dst.c_str(), &st) == 0;
    const file_id found = exists ? file_id(st.st_dev, st.st_ino) : file_id();
    for (const running_copy &r : running_)
        if ((known && r.known && r.dev == item.dev && r.ino == item.ino && r.key == key) ||
            (exists && r.existed && r.found == found))
            return child_turn::wait;
    if (exists) {
        auto maker = made_.find(found);
        if (maker != made_.end())
            return held_by(i, maker->second);
    }
    argv = cp_command(req_.keep_attr, req_.make_backups, req_.src_dir, req_.dst_dir, name);
    if (exists && S_ISLNK(st.st_mode))
        argv.insert(argv.begin() + 2, "--remove-destination");
    // Kept as the name's own once its copy has started (started).
    prepared_ = {i, known, known ? item.dev : 0, known ? item.ino : 0, std::move(key), exists, found};
    prepared_item_ = known ? std::optional<dst_item>(item) : std::nullopt;
    return child_turn::run;
}

void series::started(size_t i)
{
    if (prepared_.index != i)
        throw std::logic_error("a copy started that was not the one prepared");
    running_.push_back(std::move(prepared_));
    if (prepared_item_)
        first_of_.emplace(*prepared_item_, i);
    prepared_item_.reset();
}

void series::ended(size_t i, const child_result &r)
{
    const bool copied = child_succeeded(r);
    ended_[i] = copied ? outcome_copied : outcome_failed;
    tell(i, copied);
    auto shared = sharers_.equal_range(i);
    for (auto k = shared.first; k != shared.second; ++k)
        tell(k->second, copied);
    sharers_.erase(shared.first, shared.second);
    for (size_t k = 0; k < running_.size(); ++k)
        if (running_[k].index == i) {
            running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(k));
            break;
        }
    struct stat st;
    if (lstat(item_path(req_.dst_dir, names_[i]).c_str(), &st) == 0)
        made_[file_id(st.st_dev, st.st_ino)] = i;
}

copy_outcome series::outcome(children_run &run) const
{
    const size_t n = names_.size();
    copy_outcome out;
    out.results = std::move(run.results);
    for (size_t i = 0; i < n; ++i) {
        size_t h = holder_[i];
        if (h == n)
            continue;
        if (refused_[i]) {
            out.results[i] = child_result();
            out.results[i].reason = "same Dst item as " + names_[h];
        } else {
            out.results[i] = out.results[h];
        }
    }
    for (size_t i = 0; i < run.turns; ++i) {
        const child_result &r = out.results[i];
        if (child_succeeded(r))
            ++out.copied;
        else if (out.failed++ == 0)
            out.first_failure = failure_text("cp", r);
    }
    out.stop = run.stop;
    out.signal = run.signal;
    out.cut = std::move(run.cut);
    out.not_started = n - run.turns;
    return out;
}

}  // namespace

copy_outcome copy_entries(const copy_request &req, const std::vector<std::string> &names,
                          int at_once, const copy_watch &watch, size_t keep)
{
    series s(req, names, watch.done);
    if (trees_overlap(req.src_dir, req.dst_dir))
        at_once = 1;
    child_hooks hooks;
    hooks.prepare = [&](size_t i, std::vector<std::string> &argv) { return s.prepare(i, argv); };
    hooks.started = [&](size_t i) { s.started(i); };
    hooks.ended = [&](size_t i, const child_result &r) { s.ended(i, r); };
    if (watch.running)
        hooks.running = [&](size_t i) { watch.running(names[i]); };
    hooks.pace = watch.pace;
    hooks.watch_fd = watch.watch_fd;
    hooks.on_watch = watch.on_watch;
    children_run run = run_children(names.size(), at_once, hooks, keep);
    return s.outcome(run);
}
