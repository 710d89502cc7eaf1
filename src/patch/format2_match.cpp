#include "format2_match.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include <divsufsort.h>

namespace vfp::format2 {

namespace {

// Bytes a and b have in common from their start, at most n.
std::int64_t CommonPrefix(const std::uint8_t* a, const std::uint8_t* b, std::int64_t n) {
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return i + (__builtin_ctzll(x ^ y) >> 3);
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Past this length, part of an exact match that is not taken is passed
// over unsearched (kSkipShare: one position in so many of the rest).
constexpr std::int64_t kSkipFrom = 32;
constexpr std::int64_t kSkipShare = 2;
// From MatchControl::coarsefrom (64 MiB) of the new file on, a search that finds nothing better
// than the current alignment is followed by the next only kCoarse
// positions on, and searches that keep failing are spaced ever wider apart
// (one more position per 2^kBackoffShift failures, at most kBackoffMax);
// a match found late is still stretched backwards. On a browser
// library (180 MB) searching every position takes many minutes, while on
// files below this size the patch would grow (qemu, 18 MB: 437,090 ->
// 465,138 bytes) for little time (5.1 -> 3.9 s of processor time).
// The runs alone match a new file when the new bytes they leave are at
// most one in kQuickShare of its bytes, or at most one in kQuickLong in few
// stretches (one step per kQuickRun bytes or fewer): long stretches of new
// bytes beside long runs are new content, which a search would not place
// (a file that shares less with the original is searched: a rebuild with
// other compiler options shares few whole blocks). Compiled code changed
// throughout leaves short stretches everywhere (qemu: 121,019 runs in
// 18 MB, 38 % new bytes), where the search's approximate matches pay.
constexpr std::int64_t kQuickShare = 64;
constexpr std::int64_t kQuickRun = 64 << 10;
constexpr std::int64_t kQuickLong = 8;
// The most bytes a part's first alignment (a guess) may miss before a match
// that goes on with it, for that match to count as going on.
constexpr std::int64_t kGapMisfits = 8;
constexpr int kBackoffShift = 6;
constexpr std::int64_t kCoarse = 8;  // at most one search in so many positions there
constexpr std::int64_t kBackoffMax = 64;

// Where the suffixes that begin with each run of `width` bytes start in the
// suffix array, so that a search starts from a range of a few entries
// instead of the whole array: on a large original each search step is a
// cache miss, and this saves most of them. Built by counting, in one
// sequential pass over the original. Suffixes shorter than `width` bytes
// count as padded with zeros, which keeps every range contiguous (a
// shorter suffix sorts first among those it is a prefix of).
class Buckets {
public:
    Buckets(const std::uint8_t* older, std::int64_t oldsize, std::int64_t widefrom)
        : width_(oldsize >= widefrom ? 3 : 2),
          start_((std::size_t{1} << (8 * width_)) + 1, 0) {
        for (std::int64_t i = 0; i < oldsize; ++i) ++start_[Key(older + i, oldsize - i) + 1];
        for (std::size_t k = 1; k < start_.size(); ++k) start_[k] += start_[k - 1];
    }
    int Width() const { return width_; }
    std::uint32_t Key(const std::uint8_t* p, std::int64_t n) const {
        std::uint32_t key = 0;
        for (int i = 0; i < width_; ++i) key = key << 8 | (i < n ? p[i] : 0);
        return key;
    }
    // First and one past the last index of the suffixes with this key.
    std::int64_t Begin(std::uint32_t key) const { return start_[key]; }
    std::int64_t End(std::uint32_t key) const { return start_[key + 1]; }

private:
    int width_;
    std::vector<std::uint32_t> start_;
};

class Matcher {
public:
    Matcher(const std::uint8_t* older, std::int64_t oldsize, const std::uint8_t* newer,
            const saidx_t* sa, const Buckets* buckets, bool backoff, MatchControl& control)
        : old_(older), oldsize_(oldsize), new_(newer), sa_(sa), buckets_(buckets),
          backoff_(backoff), control_(control) {}

    // The longest prefix of p[0, n) that occurs in the original; its
    // length, and in pos where. A binary search over the sorted suffixes
    // that never compares again what both ends of the range already share
    // with p, so long matches cost their length once per step, not more.
    std::int64_t Search(const std::uint8_t* p, std::int64_t n, std::int64_t& pos) const {
        if (oldsize_ == 0 || n == 0) {
            pos = 0;
            return 0;
        }
        std::int64_t lo = 0, hi = oldsize_ - 1;
        if (buckets_ && n >= buckets_->Width()) {
            const std::uint32_t key = buckets_->Key(p, n);
            if (buckets_->Begin(key) < buckets_->End(key)) {
                lo = buckets_->Begin(key);
                hi = buckets_->End(key) - 1;
            }
        }
        auto lcp = [&](std::int64_t i, std::int64_t from) {
            const std::int64_t at = sa_[i];
            const std::int64_t m = std::min(oldsize_ - at, n);
            return from + CommonPrefix(old_ + at + from, p + from, m - from);
        };
        std::int64_t llo = lcp(lo, 0), lhi = lcp(hi, 0);
        while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            const std::int64_t at = sa_[mid];
            const std::int64_t l = lcp(mid, std::min(llo, lhi));
            // The suffix sorts before p when it is a proper prefix of p or
            // its first differing byte is smaller.
            const bool before = l < n && (at + l == oldsize_ || old_[at + l] < p[l]);
            if (before) {
                lo = mid;
                llo = l;
            } else {
                hi = mid;
                lhi = l;
            }
        }
        if (llo >= lhi) {
            pos = sa_[lo];
            return llo;
        }
        pos = sa_[hi];
        return lhi;
    }

    // The steps for new[begin, end). Each part starts as if the previous
    // step had ended in place (original offset = new position), the guess
    // that holds for identical stretches and bytes changed in place, so
    // parts are independent. The current alignment is one fact, where the
    // last step starts in both files: its offset is derived from those two,
    // never kept beside them (a part once started with the offset saying
    // "in place" and the position saying "offset 0", and every part but the
    // first stored its unchanged bytes as new ones).
    void Scan(std::int64_t begin, std::int64_t end, std::vector<Step>& steps) {
        std::int64_t scan = begin, len = 0, pos = 0;
        std::int64_t lastscan = begin, lastpos = begin;
        bool guess = true;  // the alignment is the part's starting guess
        std::int64_t reported = begin;
        // How many bytes of [lastscan, reach) agree under the alignment:
        // counted once each as reach moves on, afresh from each step.
        std::int64_t reach = begin, agree = 0;
        while (scan < end) {
            if (control_.cancel.load(std::memory_order_relaxed)) return;
            if (scan - reported >= (1 << 16)) {
                control_.scanned.fetch_add(scan - reported, std::memory_order_relaxed);
                reported = scan;
            }
            std::int64_t oldscore = 0, misses = 0;
            const std::int64_t lastoffset = lastpos - lastscan;
            std::int64_t scsc = scan += len;
            const std::int64_t held = scan;  // the alignment is known to hold up to here
            // Look for a place where an exact match beats continuing the
            // current alignment by more than a few bytes.
            while (scan < end) {
                if (scan - reported >= (1 << 16)) {
                    if (control_.cancel.load(std::memory_order_relaxed)) return;
                    control_.scanned.fetch_add(scan - reported, std::memory_order_relaxed);
                    reported = scan;
                }
                len = Search(new_ + scan, end - scan, pos);
                for (; scsc < scan + len; ++scsc)
                    if (scsc + lastoffset < oldsize_ && old_[scsc + lastoffset] == new_[scsc])
                        ++oldscore;
                if ((len == oldscore && len != 0) || len > oldscore + 8) break;
                // Not enough better than the current alignment. The positions
                // just after a long exact match mostly find the rest of that
                // same match: part of it is passed over unsearched.
                ++misses;
                const std::int64_t skip = std::max(
                    len > kSkipFrom ? (len - kSkipFrom) / kSkipShare + 1 : 1,
                    backoff_ ? std::max(kCoarse, std::min(misses >> kBackoffShift, kBackoffMax))
                             : 1);
                // oldscore counts the alignment's matches in [scan, scsc).
                for (std::int64_t k = 0; k < skip && scan < end; ++k, ++scan)
                    if (scan < scsc && scan + lastoffset < oldsize_ &&
                        old_[scan + lastoffset] == new_[scan])
                        --oldscore;
                scsc = std::max(scsc, scan);
            }
            // The match found is the current alignment going on: it carries
            // on. Not so a part's first alignment, a guess no byte has
            // confirmed: after new bytes at the part's start the stretch
            // forward from there could not reach the match, and everything
            // up to the next step would be stored as new bytes. Elsewhere
            // the bytes passed over are kept as differences (in compiled
            // code mostly changed addresses, which compress far better as
            // differences than as new bytes: a step at every such gap made
            // libcrypto's patch 28 % larger).
            // Carried on only while the alignment holds for at least half of
            // what it has covered since the last step: the stretch forward
            // below reaches no further. Where it holds more sparsely (a
            // gzip stream that falls back into step now and then), the
            // exact match found gets a step of its own, or it would be
            // stored as new bytes.
            if (len == oldscore && scan != end && (!guess || Fits(held, scan, lastoffset))) {
                for (; reach < scan; ++reach)
                    agree += reach + lastoffset < oldsize_ && old_[reach + lastoffset] == new_[reach];
                if (3 * agree >= scan - lastscan) continue;
            }
            guess = false;

            // Stretch the previous match forward and the new one backward
            // as long as more than half the bytes agree.
            std::int64_t s = 0, best = 0, lenf = 0;
            for (std::int64_t i = 0; lastscan + i < scan && lastpos + i < oldsize_;) {
                if (old_[lastpos + i] == new_[lastscan + i]) ++s;
                ++i;
                if (s * 2 - i > best * 2 - lenf) {
                    best = s;
                    lenf = i;
                }
            }
            std::int64_t lenb = 0;
            if (scan < end) {
                s = 0;
                best = 0;
                for (std::int64_t i = 1; scan >= lastscan + i && pos >= i; ++i) {
                    if (old_[pos - i] == new_[scan - i]) ++s;
                    if (s * 2 - i > best * 2 - lenb) {
                        best = s;
                        lenb = i;
                    }
                }
            }
            // Where the two stretches overlap, split at the best point.
            if (lastscan + lenf > scan - lenb) {
                const std::int64_t overlap = (lastscan + lenf) - (scan - lenb);
                s = 0;
                best = 0;
                std::int64_t lens = 0;
                for (std::int64_t i = 0; i < overlap; ++i) {
                    if (new_[lastscan + lenf - overlap + i] == old_[lastpos + lenf - overlap + i])
                        ++s;
                    if (new_[scan - lenb + i] == old_[pos - lenb + i]) --s;
                    if (s > best) {
                        best = s;
                        lens = i + 1;
                    }
                }
                lenf += lens - overlap;
                lenb -= lens;
            }
            steps.push_back({lastscan, lastpos, lenf, (scan - lenb) - (lastscan + lenf)});
            lastscan = scan - lenb;
            lastpos = pos - lenb;
            reach = lastscan;
            agree = 0;
        }
        control_.scanned.fetch_add(end - reported, std::memory_order_relaxed);
    }

private:
    // At most kGapMisfits bytes of new[from, to) differ from the original
    // under this offset (bytes past the original's end all differ).
    bool Fits(std::int64_t from, std::int64_t to, std::int64_t offset) const {
        std::int64_t misfits = 0;
        for (std::int64_t i = from; i < to; ++i)
            if ((i + offset >= oldsize_ || old_[i + offset] != new_[i]) && ++misfits > kGapMisfits)
                return false;
        return true;
    }

    const std::uint8_t* old_;
    std::int64_t oldsize_;
    const std::uint8_t* new_;
    const saidx_t* sa_;
    const Buckets* buckets_;  // may be null
    bool backoff_;
    MatchControl& control_;
};

// Long runs the new file shares with the original, found without the
// suffix sort: the original's blocks of kBlock bytes at multiples of kBlock
// are hashed into a table, the new file is walked with a rolling hash of
// the same width, and a block found is stretched both ways. While a run's
// alignment holds, the walk only compares (words at a time), so identical
// stretches cost about what reading them does. A run carries on over a few
// changed bytes (kept as differences) when the alignment holds again right
// after them.
class AlignedRuns {
public:
    static constexpr std::int64_t kBlock = 32;

    AlignedRuns(const std::uint8_t* older, std::int64_t oldsize, const std::uint8_t* newer,
                std::int64_t newsize, MatchControl& control)
        : old_(older), oldsize_(oldsize), new_(newer), newsize_(newsize), control_(control) {}

private:
    // The table, made when first needed: identical files and a tail cut
    // off never need it.
    void Index() {
        const std::int64_t blocks = oldsize_ / kBlock;
        int bits = 10;
        while ((std::int64_t{1} << bits) < blocks * 2 && bits < 31) ++bits;
        shift_ = 64 - bits;
        table_.assign(std::size_t{1} << bits, 0);
        power_ = 1;
        for (int i = 1; i < kBlock; ++i) power_ *= kMul;
        for (std::int64_t b = 0; b < blocks; ++b) {
            std::uint32_t& slot = table_[Slot(Hash(old_ + b * kBlock))];
            if (slot == 0) slot = static_cast<std::uint32_t>(b + 1);  // the first keeps it
        }
    }

public:
    // The steps, or false when cancelled or when they leave too much: more
    // new bytes (gap) than smallgap with more steps than steplimit, or
    // more than biggap at all. Leaving too much ends the walk there.
    bool Find(std::vector<Step>& steps, std::int64_t& gap, std::int64_t smallgap,
              std::int64_t biggap, std::size_t steplimit) {
        auto enough = [&](std::int64_t g) {
            return g <= smallgap || (g <= biggap && steps.size() <= steplimit);
        };
        gap = 0;
        std::int64_t p = 0, reported = 0;
        std::int64_t runstart = 0, offset = 0;  // the run being built: new[runstart, p) at +offset
        bool inrun = newsize_ > 0 && oldsize_ > 0;  // in place from the start, a guess
        std::int64_t lastend = 0;  // where the runs so far end in the new file
        auto close = [&](std::int64_t end) {
            if (end > runstart) {
                if (steps.empty() && runstart > 0) steps.push_back({0, 0, 0, runstart});
                else if (!steps.empty()) steps.back().extralen = runstart - lastend;
                gap += runstart - lastend;
                steps.push_back({runstart, runstart + offset, end - runstart, 0});
                lastend = end;
            }
            inrun = false;
        };
        while (p < newsize_) {
            if (p - reported >= (1 << 20)) {
                if (control_.cancel.load(std::memory_order_relaxed)) return false;
                if (!enough(gap + (inrun ? 0 : p - lastend))) return false;
                control_.scanned.fetch_add(p - reported, std::memory_order_relaxed);
                reported = p;
            }
            if (inrun) {
                const std::int64_t room = std::min(newsize_ - p, oldsize_ - (p + offset));
                p += room > 0 ? CommonPrefix(new_ + p, old_ + p + offset, room) : 0;
                if (p >= newsize_ || p + offset >= oldsize_) {
                    close(p);
                    continue;
                }
                // A few changed bytes, then the alignment again: carry on.
                const std::int64_t again = Resumes(p, offset);
                if (again > 0) {
                    p = again;
                    continue;
                }
                close(p);
                if (p + kBlock > newsize_) break;
                h_ = Hash(new_ + p);
                hashedat_ = p;
            }
            // Look for a block of the original, a position at a time.
            if (p + kBlock > newsize_) break;
            if (hashedat_ != p) {
                h_ = Hash(new_ + p);
                hashedat_ = p;
            }
            const std::int64_t found = Lookup(p);
            if (found >= 0) {
                offset = found - p;
                // Stretch back over the bytes no run took.
                std::int64_t start = p;
                while (start > lastend && start + offset > 0 &&
                       new_[start - 1] == old_[start + offset - 1])
                    --start;
                runstart = start;
                inrun = true;
                p += kBlock;
                continue;
            }
            if (p + kBlock < newsize_) h_ = (h_ - new_[p] * power_) * kMul + new_[p + kBlock];
            ++p;
            hashedat_ = p;
        }
        if (inrun) close(p);
        if (steps.empty()) steps.push_back({0, 0, 0, newsize_});
        else steps.back().extralen = newsize_ - lastend;
        gap += newsize_ - lastend;
        control_.scanned.fetch_add(newsize_ - reported, std::memory_order_relaxed);
        return enough(gap);
    }

private:
    static constexpr std::uint64_t kMul = 0x100000001B3ULL;
    static constexpr std::int64_t kResumeWithin = 16;  // changed bytes a run carries on over
    static constexpr std::int64_t kResumeHold = 16;    // bytes that must agree after them

    std::uint64_t Hash(const std::uint8_t* p) const {
        std::uint64_t h = 0;
        for (int i = 0; i < kBlock; ++i) h = h * kMul + p[i];
        return h;
    }
    std::size_t Slot(std::uint64_t h) const {
        return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ULL) >> shift_);
    }
    // The original's offset of the block new[p, p + kBlock), or -1.
    std::int64_t Lookup(std::int64_t p) {
        if (table_.empty()) Index();
        const std::uint32_t slot = table_[Slot(h_)];
        if (slot == 0) return -1;
        const std::int64_t at = (static_cast<std::int64_t>(slot) - 1) * kBlock;
        return std::memcmp(old_ + at, new_ + p, kBlock) == 0 ? at : -1;
    }
    // Where the alignment holds again for kResumeHold bytes within
    // kResumeWithin bytes after the mismatch at p, or 0.
    std::int64_t Resumes(std::int64_t p, std::int64_t offset) const {
        for (std::int64_t q = p + 1; q <= p + kResumeWithin; ++q) {
            if (q + kResumeHold > newsize_ || q + offset + kResumeHold > oldsize_) return 0;
            if (std::memcmp(new_ + q, old_ + q + offset, kResumeHold) == 0) return q;
        }
        return 0;
    }

    const std::uint8_t* old_;
    std::int64_t oldsize_;
    const std::uint8_t* new_;
    std::int64_t newsize_;
    MatchControl& control_;
    std::vector<std::uint32_t> table_;
    int shift_ = 54;
    std::uint64_t power_ = 1, h_ = 0;
    std::int64_t hashedat_ = -1;
};

// The suffix array of the original, sorted on a thread of its own so that
// the caller can report progress and act on a cancel meanwhile.
struct Sort {
    std::unique_ptr<saidx_t[]> sa;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false, ok = false;

    // The sorted array, or null when control.cancel was set first. A sort
    // abandoned that way runs on and frees itself; it needs the original,
    // which control.keepalive holds. Without one the cancel waits for it.
    static std::shared_ptr<Sort> Run(const std::uint8_t* older, std::int64_t oldsize,
                                     MatchControl& control) {
        auto sort = std::make_shared<Sort>();
        sort->sa.reset(new saidx_t[static_cast<std::size_t>(oldsize)]);
        auto work = [sort, older, oldsize, keep = control.keepalive] {
            const bool ok = divsufsort(older, sort->sa.get(), static_cast<saidx_t>(oldsize)) == 0;
            std::lock_guard<std::mutex> lock(sort->mutex);
            sort->ok = ok;
            sort->done = true;
            sort->finished.notify_all();
        };
        std::thread thread;
        try {
            thread = std::thread(work);
        } catch (const std::system_error&) {
            work();  // no thread to be had: here, to the end
        }
        const bool abandonable = control.keepalive != nullptr;
        if (thread.joinable() && abandonable) thread.detach();
        // The estimate: libdivsufsort sorts some 10 MB a second here on
        // compiled code; the figure only moves the bar, never past 95 %.
        constexpr double kSortRate = 10e6;
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(sort->mutex);
        while (!sort->done) {
            sort->finished.wait_for(lock, std::chrono::milliseconds(20));
            if (sort->done) break;
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            control.sorted.store(std::min(static_cast<std::int64_t>(seconds * kSortRate),
                                          oldsize / 20 * 19));
            if (control.cancel.load() && abandonable) return nullptr;
        }
        lock.unlock();
        if (thread.joinable()) thread.join();
        if (!sort->ok) throw std::bad_alloc();
        return sort;
    }
};

}  // namespace

std::vector<Step> MatchApproximate(const std::uint8_t* older, std::int64_t oldsize,
                                   const std::uint8_t* newer, std::int64_t newsize,
                                   MatchControl& control) {
    std::vector<Step> steps;
    if (newsize <= 0) return steps;
    // Files that are mostly the original's long runs (identical, bytes
    // changed in place, blocks inserted, deleted or moved, a tail added or
    // cut) are matched by the runs alone, at about the speed of reading
    // them: what the runs leave is new bytes, which a search could not
    // place better. Compiled code changed throughout leaves far more, and
    // is searched (the runs' progress is then counted again from zero).
    if (oldsize >= AlignedRuns::kBlock && newsize >= control.quickfrom) {
        AlignedRuns runs(older, oldsize, newer, newsize, control);
        std::int64_t gap = 0;
        const bool quick = runs.Find(steps, gap, newsize / kQuickShare, newsize / kQuickLong,
                                     static_cast<std::size_t>(newsize / kQuickRun));
        if (control.cancel.load()) return {};
        if (quick) return steps;
        steps.clear();
        control.scanned.store(0);
    }
    std::shared_ptr<Sort> sort;
    if (oldsize > 0) {
        sort = Sort::Run(older, oldsize, control);
        if (!sort) return steps;  // cancelled
        control.sorted.store(oldsize);
    }
    const saidx_t* sa = sort ? sort->sa.get() : nullptr;
    std::unique_ptr<Buckets> buckets;
    if (oldsize > 0) buckets = std::make_unique<Buckets>(older, oldsize, control.widekeysfrom);
    Matcher matcher(older, oldsize, newer, sa, buckets.get(),
                    newsize >= control.coarsefrom, control);
    // Parts of the new file are matched on threads of their own; each part
    // costs one fresh start, nothing on small files, where one part is used.
    const int parts = static_cast<int>(std::clamp<std::int64_t>(
        newsize / std::max<std::int64_t>(1, control.partsize), 1, std::max(1, control.threads)));
    std::vector<std::vector<Step>> found(static_cast<std::size_t>(parts));
    std::vector<std::exception_ptr> failed(static_cast<std::size_t>(parts));
    auto bound = [&](int k) { return newsize * k / parts; };
    auto scanpart = [&](int k) {
        try {
            matcher.Scan(bound(k), bound(k + 1), found[k]);
        } catch (...) {
            failed[k] = std::current_exception();
            control.cancel.store(true);
        }
    };
    std::vector<std::thread> threads;
    for (int k = 1; k < parts; ++k) {
        try {
            threads.emplace_back(scanpart, k);
        } catch (const std::system_error&) {
            scanpart(k);  // no thread to be had: in turn on this one
        }
    }
    scanpart(0);
    for (auto& t : threads) t.join();
    for (const auto& e : failed)
        if (e) std::rethrow_exception(e);
    for (auto& part : found) steps.insert(steps.end(), part.begin(), part.end());
    return steps;
}

}  // namespace vfp::format2
