#include "folder_match.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace vfp::folder {

using format2::Step;

namespace {

// A file matched alone is matched again together when at least one in
// kFoundShare of the new bytes it was left with are found in other
// sources, counting those that hold at least kFoundLeast of them (a few
// blocks in common are chance).
constexpr std::int64_t kFoundShare = 4;
constexpr std::int64_t kFoundLeast = 1024;

// Stretches of one buffer taken one after the other as if they were one:
// a match sees the joined bytes, its steps are mapped back. Stretches that
// follow each other in the buffer are one.
class Pieces {
public:
    void Add(std::int64_t pos, std::int64_t size) {
        if (size <= 0) return;
        if (!pos_.empty() && pos_.back() + size_.back() == pos) {
            size_.back() += size;
        } else {
            pos_.push_back(pos);
            size_.push_back(size);
            start_.push_back(total_);
        }
        total_ += size;
    }
    std::int64_t Total() const { return total_; }
    bool Whole() const { return pos_.size() <= 1; }
    // The joined bytes: the buffer itself when there is one stretch, else
    // a copy in `copy`.
    const std::uint8_t* Join(const std::uint8_t* base, std::string& copy) const {
        if (Whole()) return pos_.empty() ? base : base + pos_[0];
        copy.reserve(static_cast<std::size_t>(total_));
        for (std::size_t k = 0; k < pos_.size(); ++k)
            copy.append(reinterpret_cast<const char*>(base + pos_[k]),
                        static_cast<std::size_t>(size_[k]));
        return reinterpret_cast<const std::uint8_t*>(copy.data());
    }
    // Where joined offset `at` lies in the buffer, and how many bytes from
    // there stay in the same stretch.
    std::pair<std::int64_t, std::int64_t> Map(std::int64_t at) const {
        const auto k = static_cast<std::size_t>(
            std::upper_bound(start_.begin(), start_.end(), at) - start_.begin() - 1);
        return {pos_[k] + (at - start_[k]), start_[k] + size_[k] - at};
    }

private:
    std::vector<std::int64_t> pos_, size_, start_;
    std::int64_t total_ = 0;
};

// One match: some new files against some sources.
struct Job {
    Pieces olds, news;
    std::vector<std::size_t> files;
    std::vector<Step> steps;  // in the joined bytes
    format2::MatchControl control;
    std::exception_ptr failed;
    std::atomic<bool> done{false};
};

// The bytes a job joined, held for as long as an abandoned sort needs them.
struct Held {
    std::shared_ptr<const void> outer;
    std::string old, fresh;
};

void Run(Job& job, const std::uint8_t* older, const std::uint8_t* newer,
         const FolderMatchControl& control) {
    auto held = std::make_shared<Held>();
    held->outer = control.keepalive;
    const std::uint8_t* o = job.olds.Join(older, held->old);
    const std::uint8_t* n = job.news.Join(newer, held->fresh);
    if (control.keepalive || !job.olds.Whole()) job.control.keepalive = held;
    if (job.olds.Total() == 0) {
        job.steps.push_back({0, 0, 0, job.news.Total()});
        return;
    }
    job.steps = format2::MatchApproximate(o, job.olds.Total(), n, job.news.Total(), job.control);
}

// Runs the jobs on up to control.threads threads, largest first, while this
// thread passes a cancel on and adds up the progress.
void RunAll(std::vector<std::unique_ptr<Job>>& jobs, const std::uint8_t* older,
            const std::uint8_t* newer, FolderMatchControl& control, std::int64_t before) {
    if (jobs.empty()) return;
    std::vector<Job*> queue;
    for (auto& j : jobs) {
        j->control.threads = control.threads;
        queue.push_back(j.get());
    }
    std::stable_sort(queue.begin(), queue.end(),
                     [](const Job* a, const Job* b) { return a->news.Total() > b->news.Total(); });
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;
    auto work = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < queue.size();) {
            Job& job = *queue[k];
            if (!control.cancel.load()) {
                try {
                    Run(job, older, newer, control);
                } catch (...) {
                    job.failed = std::current_exception();
                    control.cancel.store(true);
                }
            }
            job.done.store(true);
        }
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.notify_all();
    };
    std::vector<std::thread> threads;
    const int want = static_cast<int>(std::min<std::size_t>(
        queue.size(), static_cast<std::size_t>(std::max(1, control.threads))));
    running = static_cast<std::size_t>(want);
    for (int t = 1; t < want; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> lock(mutex);
            --running;  // no thread to be had: the others take its jobs
        }
    }
    // This thread watches; the first worker is a thread too, so that a
    // cancel reaches the jobs while they run.
    std::thread first;
    try {
        first = std::thread(work);
    } catch (const std::system_error&) {
        work();
    }
    std::unique_lock<std::mutex> lock(mutex);
    while (running > 0) {
        finished.wait_for(lock, std::chrono::milliseconds(10));
        if (control.cancel.load())
            for (auto& j : jobs) j->control.cancel.store(true);
        std::int64_t scanned = before;
        for (auto& j : jobs)
            scanned += j->done.load() ? j->news.Total()
                                      : std::min(j->control.scanned.load(), j->news.Total());
        control.scanned.store(scanned);
    }
    lock.unlock();
    if (first.joinable()) first.join();
    for (auto& t : threads) t.join();
    for (auto& j : jobs)
        if (j->failed) std::rethrow_exception(j->failed);
}

// A job's steps in the whole buffers, cut where a stretch of either ends.
void MapBack(const Job& job, std::vector<Step>& out) {
    for (const Step& st : job.steps) {
        std::int64_t n = st.newpos, o = st.oldpos;
        for (std::int64_t add = st.addlen; add > 0;) {
            const auto [gn, nroom] = job.news.Map(n);
            const auto [go, oroom] = job.olds.Map(o);
            const std::int64_t cut = std::min({add, nroom, oroom});
            out.push_back({gn, go, cut, 0});
            n += cut;
            o += cut;
            add -= cut;
        }
        for (std::int64_t extra = st.extralen; extra > 0;) {
            const auto [gn, nroom] = job.news.Map(n);
            const std::int64_t cut = std::min(extra, nroom);
            if (!out.empty() && out.back().newpos + out.back().addlen + out.back().extralen == gn)
                out.back().extralen += cut;
            else
                out.push_back({gn, 0, 0, cut});
            n += cut;
            extra -= cut;
        }
    }
}

// Where the bytes a file matched alone left as new may be found among the
// sources, cheaply: each source's blocks of kBlock bytes, one after the
// other from its start, are hashed into a table (made only when a file leaves too many
// new bytes), and the new bytes are walked with a rolling hash of the same
// width. A block of one repeated byte (padding, zeros) is in every binary
// and says nothing of where content came from: it is left out.
class BlockIndex {
public:
    static constexpr std::int64_t kBlock = 32;

    BlockIndex(const std::uint8_t* older, const std::vector<MatchSource>& sources)
        : old_(older) {
        std::int64_t blocks = 0;
        for (const MatchSource& src : sources) blocks += src.size / kBlock;
        // At most 2^24 slots (64 MiB): past some 8 M blocks (256 MB of
        // sources) later blocks with a taken slot are left out, and a
        // stretch found is then found at fewer of its positions.
        int bits = 10;
        while ((std::int64_t{1} << bits) < blocks * 2 && bits < 24) ++bits;
        shift_ = 64 - bits;
        table_.assign(std::size_t{1} << bits, 0);
        for (std::size_t k = 0; k < sources.size(); ++k) {
            for (std::int64_t at = sources[k].pos; at + kBlock <= sources[k].pos + sources[k].size;
                 at += kBlock) {
                if (Flat(old_ + at)) continue;
                std::uint32_t& slot = table_[Slot(Hash(old_ + at))];
                if (slot == 0) slot = static_cast<std::uint32_t>(at + 1);  // at most 2^31 - 1
            }
            starts_.push_back(sources[k].pos);
        }
        power_ = 1;
        for (int i = 1; i < kBlock; ++i) power_ *= kMul;
    }

    // Adds to found[k] the bytes of p[0, n) found in source k (sources in
    // order of position, as given).
    void Find(const std::uint8_t* p, std::int64_t n, std::vector<std::int64_t>& found) const {
        std::int64_t i = 0;
        std::uint64_t h = n >= kBlock ? Hash(p) : 0;
        while (i + kBlock <= n) {
            const std::uint32_t slot = table_[Slot(h)];
            if (slot != 0) {
                const std::int64_t at = static_cast<std::int64_t>(slot) - 1;
                if (std::memcmp(old_ + at, p + i, kBlock) == 0) {
                    const auto k = static_cast<std::size_t>(
                        std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin() - 1);
                    found[k] += kBlock;
                    i += kBlock;
                    if (i + kBlock <= n) h = Hash(p + i);
                    continue;
                }
            }
            if (i + kBlock < n) h = (h - p[i] * power_) * kMul + p[i + kBlock];
            ++i;
        }
    }

private:
    static constexpr std::uint64_t kMul = 0x100000001B3ULL;
    static std::uint64_t Hash(const std::uint8_t* p) {
        std::uint64_t h = 0;
        for (int i = 0; i < kBlock; ++i) h = h * kMul + p[i];
        return h;
    }
    static bool Flat(const std::uint8_t* p) {
        for (int i = 1; i < kBlock; ++i)
            if (p[i] != p[0]) return false;
        return true;
    }
    std::size_t Slot(std::uint64_t h) const {
        return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ULL) >> shift_);
    }

    const std::uint8_t* old_;
    std::vector<std::uint32_t> table_;
    std::vector<std::int64_t> starts_;
    int shift_ = 54;
    std::uint64_t power_ = 1;
};

// The part of st that makes new[lo, hi), moved by delta in the new bytes.
void ClipInto(const Step& st, std::int64_t lo, std::int64_t hi, std::int64_t delta,
              std::vector<Step>& out) {
    const std::int64_t b = std::max(st.newpos, lo);
    const std::int64_t e = std::min(st.newpos + st.addlen + st.extralen, hi);
    if (b >= e) return;
    const std::int64_t addend = st.newpos + st.addlen;
    Step c{b + delta, 0, 0, 0};
    if (b < addend) {
        c.oldpos = st.oldpos + (b - st.newpos);
        c.addlen = std::min(e, addend) - b;
    }
    if (e > addend) c.extralen = e - std::max(b, addend);
    out.push_back(c);
}

}  // namespace

std::vector<Step> MatchFolder(const std::uint8_t* older, const std::vector<MatchSource>& sources,
                              const std::uint8_t* newer, const std::vector<MatchFile>& files,
                              FolderMatchControl& control) {
    // The files with an old file of their own, one job each.
    std::vector<std::unique_ptr<Job>> alone;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const MatchFile& f = files[i];
        if (f.sameas >= 0 || f.own < 0 || f.size == 0) continue;
        auto job = std::make_unique<Job>();
        job->olds.Add(sources[static_cast<std::size_t>(f.own)].pos,
                      sources[static_cast<std::size_t>(f.own)].size);
        job->news.Add(f.pos, f.size);
        job->files.push_back(i);
        alone.push_back(std::move(job));
    }
    std::int64_t copied = 0;  // counted as matched from the start
    for (const MatchFile& f : files) copied += f.sameas >= 0 ? f.size : 0;
    RunAll(alone, older, newer, control, copied);
    if (control.cancel.load()) return {};
    std::int64_t before = copied;
    for (const auto& job : alone) before += job->news.Total();

    // The others together against the shared sources, with the files that
    // their own old file left too many new bytes when a good share of
    // those is found in other sources (which are then offered too).
    std::vector<char> together(files.size(), 0);
    for (std::size_t i = 0; i < files.size(); ++i)
        together[i] = files[i].sameas < 0 && files[i].own < 0 && files[i].size > 0;
    std::vector<char> offered(sources.size(), 0);
    for (std::size_t k = 0; k < sources.size(); ++k) offered[k] = sources[k].offer == Offer::Shared;
    std::unique_ptr<BlockIndex> index;
    std::vector<Step> out;
    for (auto& job : alone) {
        const MatchFile& f = files[job->files[0]];
        const auto own = static_cast<std::size_t>(f.own);
        std::int64_t extra = 0;
        for (const Step& st : job->steps) extra += st.extralen;
        bool again = false;
        if (extra > f.size / kOwnNewShare) {
            if (!index) index = std::make_unique<BlockIndex>(older, sources);
            std::vector<std::int64_t> found(sources.size(), 0);
            for (const Step& st : job->steps)
                if (st.extralen > 0)
                    index->Find(newer + f.pos + st.newpos + st.addlen, st.extralen, found);
            found[own] = 0;
            std::int64_t elsewhere = 0;
            for (std::size_t k = 0; k < sources.size(); ++k)
                if (found[k] >= kFoundLeast) elsewhere += found[k];
            again = elsewhere >= extra / kFoundShare;
            if (again) {
                offered[own] = 1;
                for (std::size_t k = 0; k < sources.size(); ++k)
                    if (found[k] >= kFoundLeast) offered[k] = 1;
            }
        }
        if (again) {
            ++control.again;
            together[job->files[0]] = 1;
            before -= f.size;
        } else {
            MapBack(*job, out);
        }
    }
    alone.clear();
    std::vector<std::unique_ptr<Job>> rest;
    rest.push_back(std::make_unique<Job>());
    Job& pool = *rest.back();
    for (std::size_t k = 0; k < sources.size(); ++k)
        if (offered[k]) pool.olds.Add(sources[k].pos, sources[k].size);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (together[i]) {
            pool.news.Add(files[i].pos, files[i].size);
            pool.files.push_back(i);
        }
    if (pool.news.Total() > 0) {
        RunAll(rest, older, newer, control, before);
        if (control.cancel.load()) return {};
        MapBack(pool, out);
    }
    rest.clear();

    // Copies take their original's steps; then all in the new files' order.
    std::sort(out.begin(), out.end(),
              [](const Step& a, const Step& b) { return a.newpos < b.newpos; });
    std::vector<Step> copies;
    for (const MatchFile& f : files) {
        if (f.sameas < 0 || f.size == 0) continue;
        const MatchFile& first = files[static_cast<std::size_t>(f.sameas)];
        auto it = std::upper_bound(out.begin(), out.end(), first.pos,
                                   [](std::int64_t p, const Step& s) { return p < s.newpos; });
        if (it != out.begin()) --it;
        for (; it != out.end() && it->newpos < first.pos + first.size; ++it)
            ClipInto(*it, first.pos, first.pos + first.size, f.pos - first.pos, copies);
    }
    out.insert(out.end(), copies.begin(), copies.end());
    std::sort(out.begin(), out.end(),
              [](const Step& a, const Step& b) { return a.newpos < b.newpos; });
    return out;
}

}  // namespace vfp::folder
