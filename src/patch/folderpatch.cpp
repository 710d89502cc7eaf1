#include "folderpatch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <lzma.h>
#include <ftw.h>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <unistd.h>

#include "digest.h"
#include "file.h"
#include "folder_match.h"
#include "foldercontainer.h"
#include "format2.h"
#include "helpers.h"
#include "host.h"
#include "patchutil.h"

namespace vfp {

using folder::Entry;
using folder::Table;

namespace {

constexpr std::int64_t kMaxBody = 2147483647;          // the matcher's 32-bit index
constexpr std::int64_t kUnchangedSourceBudget = 256 << 20;  // unchanged files offered to the matcher
// Bytes an unchanged source must give (that agree, beyond twice its name's
// length) to be worth its table entry: text taken from it would mostly
// compress to a quarter as new bytes (ca-certificates, 32 -> 128: 25,148 ->
// 24,532 bytes; python's library -256; tzdata +28).
constexpr std::int64_t kSourceWorth = 128;
// A changed file from this size on is matched against its old version
// alone when that is at least a quarter of its size (folder_match.h).
constexpr std::int64_t kAloneFrom = 256 << 10;
constexpr char kJournalName[] = "journal";
constexpr char kJournalMagic[4] = {'V', 'L', 'F', 'J'};

// Descriptors: a folder 1,000 levels deep keeps one open per level.
void RaiseDescriptorLimit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

int OpenFolderAt(int dir, const char* name) {
    return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

using patchutil::ReadAt;

std::string Num(std::int64_t v) { return FormatNumber(static_cast<double>(v), 0); }

bool WriteAll(int fd, const void* buf, std::size_t n) {
    auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// MD5 of what fd holds from its start; "" on a read error. expect: the
// size the file had when looked at; a read that stops short exactly there
// is its end (a regular file reads short only at its end), which spares a
// second read on a small file.
std::string DigestFd(int fd, std::int64_t& size, std::int64_t expect = -1) {
    thread_local std::unique_ptr<char[]> buf(new char[kIoBlock]);
    Md5 md5;
    size = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buf.get(), kIoBlock, size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {};
        if (got == 0) break;
        md5.Update(buf.get(), static_cast<std::size_t>(got));
        size += got;
        if (static_cast<std::size_t>(got) < kIoBlock && size == expect) break;
    }
    return md5.Final();
}

bool ReadLinkAt(int dir, const char* name, std::string& target) {
    char buf[folder::kMaxLinkTarget + 2];
    const ssize_t n = ::readlinkat(dir, name, buf, sizeof buf);
    if (n < 0) return false;
    target.assign(buf, static_cast<std::size_t>(n));
    return true;
}

std::string JoinRel(const std::string& a, std::string_view b) {
    return a.empty() ? std::string(b) : a + "/" + std::string(b);
}

// The folders of one tree by entry index (0: the tree's top), opened one
// component at a time from the top's descriptor, never through a link.
// Opened folders are kept (up to a bound), so that a folder is reached
// from its nearest open ancestor: entries come level by level, and two
// deep branches side by side cost one open per level each.
class Chain {
public:
    // make: folders missing on the way are made (mode 0700), as for the
    // backup folder's layout.
    Chain(int top, const Table& t, bool make = false) : top_(top), t_(t), make_(make) {}
    // -1 with errno set when a component is missing or no folder.
    int Folder(std::uint32_t f) {
        path_.clear();
        int base = top_;
        for (std::uint32_t i = f; i != 0; i = t_.entries[i - 1].parent) {
            auto it = open_.find(i);
            if (it != open_.end()) {
                base = it->second.get();
                break;
            }
            path_.push_back(i);
        }
        if (open_.size() + path_.size() > kKeep) {
            // Kept: the ancestors of this one are about to be reopened anyway.
            open_.clear();
            return Folder(f);
        }
        for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
            const std::string name(t_.Name(t_.entries[*it - 1]));
            if (make_) ::mkdirat(base, name.c_str(), 0700);
            const int fd = OpenFolderAt(base, name.c_str());
            if (fd < 0) return -1;
            base = fd;
            open_.emplace(*it, Fd(fd));
        }
        return base;
    }
    void Forget() { open_.clear(); }

private:
    static constexpr std::size_t kKeep = 4096;
    int top_;
    const Table& t_;
    bool make_;
    std::unordered_map<std::uint32_t, Fd> open_;
    std::vector<std::uint32_t> path_;
};

FolderFileReport ReportOf(const Table& t, std::size_t i) {
    const Entry& e = t.entries[i];
    FolderFileReport r;
    r.path = t.Path(i);
    r.change = folder::ChangeWord(folder::ChangeOf(t, i));
    if (e.oldkind == folder::kFile) r.oldsize = e.oldsize;
    if (e.newkind == folder::kFile) r.newsize = e.newsize;
    if (e.newkind == folder::kFile && e.from != 0 && e.from != i + 1) {
        // A rename or copy: its old size is its source's.
        r.from = t.Path(e.from - 1);
        if (e.oldkind == folder::kNone) r.oldsize = t.entries[e.from - 1].oldsize;
    }
    return r;
}

const char* KindWord(int k) {
    switch (k) {
        case folder::kFile: return "a file";
        case folder::kLink: return "a link";
        case folder::kFolder: return "a folder";
        default: return "nothing";
    }
}

// ---------------------------------------------------------------- create

struct Node {
    std::uint32_t parent = 0;
    std::string name;
    std::uint8_t kind[2] = {0, 0};  // old, new
    bool exec[2] = {false, false};
    std::int64_t size[2] = {0, 0};
    std::string link[2];
    std::string md5[2];
    std::vector<std::uint32_t> children;
    std::int64_t at[2] = {-1, -1};  // the content in Scan::kept, or -1
    // Filled while classifying.
    std::int64_t rank = -1;
    std::uint32_t from = 0;  // node index + 1
    bool body = false, source = false, included = false, named = false;
};

struct Scan {
    std::vector<Node> nodes;  // 0: the top
    std::string failure;
    // Small files' contents as the walk read them (Node::at), so that the
    // files that change are not read a second time.
    std::string kept[2];
    int top[2] = {-1, -1};
    // The folder the last file read outside kept was in, per tree.
    mutable std::uint32_t openparent[2] = {UINT32_MAX, UINT32_MAX};
    mutable Fd openfolder[2];
};

// ------- reading one tree
//
// Each tree is read on a thread of its own (the old one beside the new
// one), into a compact list where a folder's entries sit side by side in
// name order; the two lists are then merged into the nodes by name.

constexpr std::int64_t kKeepFile = 64 << 10;     // a file this small is kept as read
constexpr std::int64_t kKeepBudget = 64 << 20;   // and so many bytes of them per tree

struct Item {
    std::uint32_t name = 0;  // in Tree::text
    std::uint32_t link = 0;  // in Tree::text
    std::uint16_t namelen = 0;
    std::uint16_t linklen = 0;
    std::uint8_t kind = folder::kNone;
    bool exec = false;
    std::uint32_t first = 0, count = 0;  // a folder's entries in Tree::items
    std::int64_t size = 0;
    std::int64_t at = -1;  // the content in Tree::kept, or -1
    char md5[16] = {};
};

struct Tree {
    std::vector<Item> items;  // 0: the top
    std::string text;         // names and link targets
    std::string kept;
    std::string failure;
    std::atomic<std::int64_t> files{0};
    const std::atomic<bool>* stop = nullptr;
    std::string_view Name(const Item& it) const { return {text.data() + it.name, it.namelen}; }
};

// Reads the folder dirfd (item self, at rel) and everything below it.
bool WalkTree(Tree& t, int dirfd, std::uint32_t self, const std::string& rel) {
    Fd dup(::dup(dirfd));
    DIR* d = dup ? ::fdopendir(dup.get()) : nullptr;
    if (!d) {
        t.failure = WithReason("Could not read the folder " + (rel.empty() ? "." : rel), errno);
        return false;
    }
    dup.Release();  // d owns it now
    std::vector<std::string> names;
    while (dirent* de = ::readdir(d)) {
        const std::string_view n = de->d_name;
        if (n == "." || n == "..") continue;
        if (self == 0 && n.starts_with(folder::kWorkPrefix)) continue;  // a run's work folder
        names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    const auto first = static_cast<std::uint32_t>(t.items.size());
    t.items[self].first = first;
    t.items[self].count = static_cast<std::uint32_t>(names.size());
    t.items.resize(t.items.size() + names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (t.stop->load(std::memory_order_relaxed)) return false;
        const std::string& n = names[k];
        Item& item = t.items[first + k];
        struct stat st{};
        if (::fstatat(dirfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            t.failure = WithReason("Could not look at " + JoinRel(rel, n), errno);
            return false;
        }
        if (n.size() > folder::kMaxName) {
            t.failure = "The name is too long: " + JoinRel(rel, n);
            return false;
        }
        item.name = static_cast<std::uint32_t>(t.text.size());
        item.namelen = static_cast<std::uint16_t>(n.size());
        t.text += n;
        if (S_ISDIR(st.st_mode)) {
            item.kind = folder::kFolder;
        } else if (S_ISLNK(st.st_mode)) {
            std::string target;
            if (!ReadLinkAt(dirfd, n.c_str(), target) || target.size() > folder::kMaxLinkTarget) {
                t.failure = WithReason("Could not read the link " + JoinRel(rel, n), errno);
                return false;
            }
            item.kind = folder::kLink;
            item.link = static_cast<std::uint32_t>(t.text.size());
            item.linklen = static_cast<std::uint16_t>(target.size());
            t.text += target;
        } else if (S_ISREG(st.st_mode)) {
            Fd f(::openat(dirfd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
            if (!f) {
                t.failure = WithReason("Could not read " + JoinRel(rel, n), errno);
                return false;
            }
            std::int64_t size = -1;
            std::string md5;
            if (st.st_size <= kKeepFile &&
                static_cast<std::int64_t>(t.kept.size()) + st.st_size <= kKeepBudget) {
                // One read of a byte more than the size: a short one is the whole file.
                const std::size_t at = t.kept.size();
                const auto want = static_cast<std::size_t>(st.st_size) + 1;
                t.kept.resize(at + want);
                ssize_t got;
                do got = ::pread(f.get(), t.kept.data() + at, want, 0);
                while (got < 0 && errno == EINTR);
                if (got == st.st_size) {
                    t.kept.resize(at + static_cast<std::size_t>(got));
                    Md5 m;
                    m.Update(t.kept.data() + at, static_cast<std::size_t>(got));
                    md5 = m.Final();
                    size = got;
                    item.at = static_cast<std::int64_t>(at);
                } else {
                    t.kept.resize(at);  // it changed meanwhile: read the usual way
                }
            }
            if (size < 0) md5 = DigestFd(f.get(), size, st.st_size);
            if (md5.empty()) {
                t.failure = WithReason("Could not read " + JoinRel(rel, n), errno);
                return false;
            }
            item.kind = folder::kFile;
            item.exec = (st.st_mode & S_IXUSR) != 0;
            item.size = size;
            std::memcpy(item.md5, md5.data(), 16);
            t.files.fetch_add(1, std::memory_order_relaxed);
        } else {
            t.failure = "Neither a file, a link nor a folder: " + JoinRel(rel, n);
            return false;
        }
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (t.items[first + k].kind != folder::kFolder) continue;
        const std::string path = JoinRel(rel, names[k]);
        Fd sub(OpenFolderAt(dirfd, names[k].c_str()));
        if (!sub) {
            t.failure = WithReason("Could not open the folder " + path, errno);
            return false;
        }
        if (!WalkTree(t, sub.get(), static_cast<std::uint32_t>(first + k), path)) return false;
    }
    return true;
}

// Merges folder a of the old tree and folder b of the new one (item + 1,
// 0 where that side has no folder) into node `node`.
void MergeTrees(Scan& scan, const Tree (&t)[2], std::uint32_t node, std::uint32_t a, std::uint32_t b) {
    const std::uint32_t folder[2] = {a, b};
    std::uint32_t pos[2] = {0, 0}, end[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
        if (folder[side] == 0) continue;
        const Item& f = t[side].items[folder[side] - 1];
        pos[side] = f.first;
        end[side] = f.first + f.count;
    }
    while (pos[0] < end[0] || pos[1] < end[1]) {
        const Item* it[2] = {pos[0] < end[0] ? &t[0].items[pos[0]] : nullptr,
                             pos[1] < end[1] ? &t[1].items[pos[1]] : nullptr};
        if (it[0] && it[1]) {
            const int c = t[0].Name(*it[0]).compare(t[1].Name(*it[1]));
            if (c < 0) it[1] = nullptr;
            else if (c > 0) it[0] = nullptr;
        }
        const auto idx = static_cast<std::uint32_t>(scan.nodes.size());
        scan.nodes[node].children.push_back(idx);
        scan.nodes.emplace_back();
        Node& nd = scan.nodes.back();
        nd.parent = node;
        std::uint32_t down[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
            if (!it[side]) continue;
            const Item& item = *it[side];
            if (nd.name.empty()) nd.name = t[side].Name(item);
            nd.kind[side] = item.kind;
            if (item.kind == folder::kFile) {
                nd.exec[side] = item.exec;
                nd.size[side] = item.size;
                nd.md5[side].assign(item.md5, 16);
                nd.at[side] = item.at;
            } else if (item.kind == folder::kLink) {
                nd.link[side].assign(t[side].text, item.link, item.linklen);
            } else if (item.kind == folder::kFolder) {
                down[side] = pos[side] + 1;
            }
            ++pos[side];
        }
        if (down[0] || down[1]) MergeTrees(scan, t, idx, down[0], down[1]);
    }
}

std::string NodePath(const Scan& s, std::uint32_t i) {
    std::vector<const std::string*> parts;
    for (; i != 0; i = s.nodes[i].parent) parts.push_back(&s.nodes[i].name);
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) out = JoinRel(out, **it);
    return out;
}

// Reads a whole file of one tree (top: that tree's descriptor) by its node:
// from what the walk kept, else from the disk, its folder reached from the
// top once for a run of files in the same folder.
bool ReadNode(const Scan& s, int top, std::uint32_t i, std::string& out, std::int64_t expect) {
    const int side = top == s.top[1] ? 1 : 0;
    const Node& nd = s.nodes[i];
    if (nd.at[side] >= 0 && nd.size[side] == expect) {
        out.append(s.kept[side], static_cast<std::size_t>(nd.at[side]), static_cast<std::size_t>(expect));
        return true;
    }
    if (s.openparent[side] != nd.parent) {
        s.openparent[side] = UINT32_MAX;
        std::vector<std::uint32_t> path;
        for (std::uint32_t k = nd.parent; k != 0; k = s.nodes[k].parent) path.push_back(k);
        Fd cur(::dup(top));
        if (!cur) return false;
        for (auto k = path.rbegin(); k != path.rend(); ++k) {
            cur.Reset(OpenFolderAt(cur.get(), s.nodes[*k].name.c_str()));
            if (!cur) return false;
        }
        s.openfolder[side] = std::move(cur);
        s.openparent[side] = nd.parent;
    }
    Fd f(::openat(s.openfolder[side].get(), nd.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!f) return false;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(expect));
    int err = 0;
    if (expect > 0 && !ReadAt(f.get(), out.data() + at, static_cast<std::size_t>(expect), 0, err))
        return false;
    return true;
}

// The table as one xz stream. A table over 1 MiB (hundreds of thousands of
// entries) is packed at preset 0 with that preset's own 256 KiB dictionary:
// in a fifth of preset 6's time on a table of 100,000 changed files with a
// whole MD5 each (5.3 MB: 0.5 s against 2.3 s), 1.5 % larger; a dictionary
// as large as the table made preset 0 both slower and larger there.
std::string PackTable(const std::string& raw) {
    constexpr std::size_t kFastTable = 1 << 20;
    if (raw.size() <= kFastTable) return format2::CompressStream(raw, 6);
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, 0)) throw std::invalid_argument("compression level");
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::string out(lzma_stream_buffer_bound(raw.size()), '\0');
    std::size_t pos = 0;
    const lzma_ret r = lzma_stream_buffer_encode(
        filters, LZMA_CHECK_NONE, nullptr, reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size(),
        reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
    if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (r != LZMA_OK) throw std::runtime_error("Compression failed (" + std::to_string(r) + ").");
    out.resize(pos);
    return out;
}

// A file's content as create pairs files by it: its MD5 and size. The
// digest's own bytes are the hash (a tree of 100,000 files spent 5 % of
// create in an ordered map's string comparisons).
using ContentKey = std::pair<std::string, std::int64_t>;
struct ContentKeyHash {
    std::size_t operator()(const ContentKey& k) const {
        std::uint64_t h = 0;
        std::memcpy(&h, k.first.data(), std::min<std::size_t>(sizeof h, k.first.size()));
        return static_cast<std::size_t>(h ^ (static_cast<std::uint64_t>(k.second) * 0x9E3779B97F4A7C15ull));
    }
};

std::string DefaultPatchName(const std::string& newdir, int n) {
    std::string d = newdir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    const std::size_t slash = d.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : d.substr(0, slash));
    return JoinPath(parent, n == 0 ? "generatedpatchfile.patch"
                                   : "generatedpatchfile" + ZeroPad(n, 4) + ".patch");
}

}  // namespace

CreateFolderResult CreateFolderPatch(Host& host, const std::string& olddir,
                                     const std::string& newdir, const std::string& patchname,
                                     bool overwrite) {
    CreateFolderResult res;
    BusyGuard busy(host);
    RaiseDescriptorLimit();
    auto fail = [&](std::string message, std::string detail = {}) {
        host.logline(message + (detail.empty() ? "" : " " + detail));
        res.message = std::move(message);
        res.detail = std::move(detail);
        return res;
    };
    auto stopped = [&] {
        res.outcome = Outcome::Stopped;
        res.message = "Stopped. No patch file was written.";
        return res;
    };
    Fd top[2] = {Fd(::open(olddir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                 Fd(::open(newdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
    if (!top[0]) return fail(WithReason("Could not open the original folder.", errno), olddir);
    if (!top[1]) return fail(WithReason("Could not open the new folder.", errno), newdir);

    // 1. Both trees: names, kinds, sizes, digests, link targets; the old
    // one on a thread of its own beside the new one (the host is only
    // called from here).
    Scan scan;
    scan.top[0] = top[0].get();
    scan.top[1] = top[1].get();
    {
        std::atomic<bool> stop{false};
        Tree trees[2];
        for (Tree& t : trees) {
            t.stop = &stop;
            t.items.emplace_back();
            t.items[0].kind = folder::kFolder;
        }
        host.logline("Reading the original folder " + olddir);
        host.logline("Reading the new folder " + newdir);
        // A walk that fails ends the other: its message is the one shown
        // (the original folder's, when both have one).
        auto walk = [&](int side) {
            const bool ok = WalkTree(trees[side], top[side].get(), 0, "");
            if (!ok) stop.store(true);
            return ok;
        };
        bool userstop = false;
        std::future<bool> jobs[2];
        for (int side = 0; side < 2; ++side) {
            try {
                jobs[side] = std::async(std::launch::async, walk, side);
            } catch (const std::system_error&) {
                // No thread to be had: here, one after the other.
            }
        }
        for (int side = 0; side < 2; ++side) {
            if (!jobs[side].valid()) {
                walk(side);
                continue;
            }
            while (jobs[side].wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
                if (host.StopRequested()) userstop = true, stop.store(true);
                host.Progress("Reading files", trees[0].files.load() + trees[1].files.load(), 0);
            }
            jobs[side].get();
        }
        if (userstop || host.StopRequested()) return stopped();
        for (const Tree& t : trees)
            if (!t.failure.empty()) return fail(t.failure);
        scan.nodes.reserve(trees[0].items.size() + trees[1].items.size() / 8);
        scan.nodes.emplace_back();
        scan.nodes[0].kind[0] = scan.nodes[0].kind[1] = folder::kFolder;
        MergeTrees(scan, trees, 0, 1, 1);
        scan.kept[0] = std::move(trees[0].kept);
        scan.kept[1] = std::move(trees[1].kept);
    }
    std::vector<Node>& nodes = scan.nodes;
    const std::size_t n = nodes.size();

    // 2. The order of the table: level by level, each folder's children by
    // name (which makes the entries sorted by folder, then name).
    std::vector<std::uint32_t> order;
    order.reserve(n);
    order.push_back(0);
    for (std::size_t q = 0; q < order.size(); ++q) {
        auto& ch = nodes[order[q]].children;
        std::sort(ch.begin(), ch.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return nodes[a].name < nodes[b].name; });
        for (std::uint32_t c : ch) order.push_back(c);
    }
    for (std::size_t r = 0; r < order.size(); ++r) nodes[order[r]].rank = static_cast<std::int64_t>(r);

    // 3. What changes, and where each new file's content comes from.
    std::unordered_map<ContentKey, std::uint32_t, ContentKeyHash> oldbycontent;
    for (std::uint32_t i : order) {
        const Node& nd = nodes[i];
        if (nd.kind[0] != folder::kFile) continue;
        const auto key = std::make_pair(nd.md5[0], nd.size[0]);
        auto it = oldbycontent.find(key);
        // A file that goes away is the better origin: the new one is then its rename.
        const bool goes = !(nd.kind[1] == folder::kFile && nd.md5[1] == nd.md5[0]);
        if (it == oldbycontent.end()) oldbycontent.emplace(key, i);
        else if (goes) {
            const Node& prev = nodes[it->second];
            if (prev.kind[1] == folder::kFile && prev.md5[1] == prev.md5[0]) it->second = i;
        }
    }
    std::int64_t bodylen = 0;
    for (std::uint32_t i : order) {
        if (i == 0) continue;
        Node& nd = nodes[i];
        const bool samefile = nd.kind[0] == folder::kFile && nd.kind[1] == folder::kFile &&
                              nd.size[0] == nd.size[1] && nd.md5[0] == nd.md5[1];
        if (nd.kind[0] == nd.kind[1]) {
            if (nd.kind[0] == folder::kFolder) continue;
            if (nd.kind[0] == folder::kLink && nd.link[0] == nd.link[1]) continue;
            if (samefile && nd.exec[0] == nd.exec[1]) continue;
        }
        nd.named = true;
        if (nd.kind[1] != folder::kFile) continue;
        if (samefile) {
            nd.from = i + 1;
            continue;
        }
        auto it = oldbycontent.find({nd.md5[1], nd.size[1]});
        if (it != oldbycontent.end()) {
            nd.from = it->second + 1;
            continue;
        }
        nd.body = true;
        bodylen += nd.size[1];
    }
    if (bodylen > kMaxBody)
        return fail("The new files are too large for one folder patch (more than 2 GiB of new content).");

    // 4. Sources, and what each new file is matched against. A large file
    // whose path held an old file is matched against that one alone, a
    // file equal to an earlier one takes its steps (folder_match.h); the
    // others are matched together against every old file that is replaced
    // or removed and against unchanged ones while these fit a budget.
    std::vector<std::uint32_t> copyof(n, 0);  // node -> the earlier node with its bytes + 1
    std::vector<char> alone(n, 0);
    std::int64_t togetherlen = 0, matchlen = 0;  // what the files matched together / at all make
    {
        std::unordered_map<ContentKey, std::uint32_t, ContentKeyHash> firstof;
        for (std::uint32_t i : order) {
            const Node& nd = nodes[i];
            if (!nd.body) continue;
            const auto [it, fresh] = firstof.try_emplace({nd.md5[1], nd.size[1]}, i);
            if (!fresh) {
                copyof[i] = it->second + 1;
                continue;
            }
            matchlen += nd.size[1];
            if (nd.kind[0] == folder::kFile && nd.size[1] >= kAloneFrom && nd.size[0] >= nd.size[1] / 4)
                alone[i] = 1;
            else
                togetherlen += nd.size[1];
        }
    }
    std::vector<std::uint32_t> cands;
    std::vector<folder::Offer> offer(n, folder::Offer::Shared);
    std::int64_t candlen = 0;
    for (std::uint32_t i : order)
        if (nodes[i].kind[0] == folder::kFile && nodes[i].named) {
            cands.push_back(i);
            candlen += nodes[i].size[0];
            if (alone[i] || copyof[i] != 0) offer[i] = folder::Offer::Reserve;
        }
    if (candlen > kMaxBody) return fail("The original files are too large for one folder patch.");
    if (bodylen > 0) {
        // Unchanged files cost the matcher time whether it uses them or
        // not: no more of them than a few times what is matched together
        // are shared, and no more than a few times all that is matched are
        // read, the rest of them kept in reserve. The old versions of the
        // files matched alone count as unchanged here (they are read anyway).
        const auto budget = [](std::int64_t len) {
            return len > 0 ? std::min<std::int64_t>(kUnchangedSourceBudget, 4 * len + (1 << 20)) : 0;
        };
        const std::int64_t sharebudget = budget(togetherlen), readbudget = budget(matchlen);
        std::int64_t sharedlen = 0, readlen = 0;
        for (std::uint32_t i : order) {
            const Node& nd = nodes[i];
            const bool apart = alone[i] || copyof[i] != 0;
            if (nd.kind[0] != folder::kFile || (nd.named && !apart) || nd.size[0] == 0) continue;
            const bool share = sharedlen + nd.size[0] <= sharebudget;
            if (!apart) {
                if ((!share && readlen + nd.size[0] > readbudget) || candlen + nd.size[0] > kMaxBody)
                    continue;
                cands.push_back(i);
                candlen += nd.size[0];
                readlen += nd.size[0];
            }
            if (share) sharedlen += nd.size[0];
            offer[i] = share ? folder::Offer::Shared : folder::Offer::Reserve;
        }
    }
    std::sort(cands.begin(), cands.end(),
              [&](std::uint32_t a, std::uint32_t b) { return nodes[a].rank < nodes[b].rank; });

    // 5. The body: the new files it makes against the sources.
    format2::Body body;
    std::int64_t oldlen = 0;
    {
        // Held by a match a Stop abandons until its sort is done.
        const auto bytes = std::make_shared<std::pair<std::string, std::string>>();
        std::string& older = bytes->first;
        std::string& newer = bytes->second;
        host.logline("Reading the files that change.");
        if (bodylen > 0) {
            older.reserve(static_cast<std::size_t>(candlen));
            for (std::uint32_t i : cands) {
                if (host.StopRequested()) return stopped();
                if (!ReadNode(scan, top[0].get(), i, older, nodes[i].size[0]))
                    return fail(WithReason("Could not read " + NodePath(scan, i), errno));
                host.Progress("Reading the files that change", static_cast<std::int64_t>(older.size()),
                              candlen + bodylen);
            }
        }
        newer.reserve(static_cast<std::size_t>(bodylen));
        std::vector<folder::MatchFile> files;
        std::vector<std::int64_t> fileof(n, -1);
        std::vector<std::int64_t> start(cands.size() + 1, 0);
        std::vector<std::int64_t> candof(n, -1);
        for (std::size_t k = 0; k < cands.size(); ++k) {
            start[k + 1] = start[k] + nodes[cands[k]].size[0];
            candof[cands[k]] = static_cast<std::int64_t>(k);
        }
        for (std::uint32_t i : order) {
            if (!nodes[i].body) continue;
            if (host.StopRequested()) return stopped();
            folder::MatchFile f;
            f.pos = static_cast<std::int64_t>(newer.size());
            f.size = nodes[i].size[1];
            if (alone[i]) f.own = candof[i];
            if (copyof[i]) f.sameas = fileof[copyof[i] - 1];
            fileof[i] = static_cast<std::int64_t>(files.size());
            files.push_back(f);
            if (!ReadNode(scan, top[1].get(), i, newer, nodes[i].size[1]))
                return fail(WithReason("Could not read " + NodePath(scan, i), errno));
            host.Progress("Reading the files that change",
                          static_cast<std::int64_t>(older.size() + newer.size()), candlen + bodylen);
        }
        std::vector<format2::Step> steps;
        if (!newer.empty()) {
            if (older.empty()) {
                steps.push_back({0, 0, 0, static_cast<std::int64_t>(newer.size())});
            } else {
                std::vector<folder::MatchSource> sources(cands.size());
                std::int64_t sharedlen = 0;
                std::size_t sharedcount = 0, apart = 0;
                for (std::size_t k = 0; k < cands.size(); ++k) {
                    sources[k] = {start[k], nodes[cands[k]].size[0], offer[cands[k]]};
                    if (offer[cands[k]] == folder::Offer::Shared) {
                        sharedlen += sources[k].size;
                        ++sharedcount;
                    }
                }
                for (const folder::MatchFile& f : files) apart += f.own >= 0;
                host.logline("Matching " + Num(static_cast<std::int64_t>(newer.size())) +
                             " new bytes against " + Num(sharedlen) + " bytes of " +
                             std::to_string(sharedcount) + " original files" +
                             (apart == 0 ? std::string(".")
                                         : ", " + std::to_string(apart) +
                                               " large files each against its own original."));
                folder::FolderMatchControl control;
                control.threads = 2;
                control.keepalive = bytes;
                auto match = [&] {
                    return folder::MatchFolder(reinterpret_cast<const std::uint8_t*>(older.data()),
                                               sources,
                                               reinterpret_cast<const std::uint8_t*>(newer.data()),
                                               files, control);
                };
                std::future<std::vector<format2::Step>> job = std::async(std::launch::async, match);
                while (job.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                    host.Progress("Comparing", control.scanned.load(), bodylen);
                    host.ProcessEvents();
                    if (host.StopRequested()) control.cancel.store(true);
                }
                try {
                    steps = job.get();
                } catch (const std::bad_alloc&) {
                    return fail("Not enough memory to compare the folders.");
                }
                if (control.cancel.load()) return stopped();
                if (control.again > 0)
                    host.logline(std::to_string(control.again) +
                                 " of the large files were matched again with the others: "
                                 "much of what their own original lacks is in other files.");
            }
        }
        // An unchanged file that steps read for a few bytes costs more as a
        // table entry (its name, size and check) than those bytes would as
        // new ones: its steps store their bytes as new, and it is left out
        // (ca-certificates: 90 unchanged certificates, each read for a few
        // bytes of base64 that happen to agree).
        if (!steps.empty()) {
            std::vector<std::int64_t> agree(cands.size(), 0);
            auto sourceat = [&](std::int64_t pos) {
                return static_cast<std::size_t>(std::upper_bound(start.begin(), start.end(), pos) - start.begin() - 1);
            };
            for (const format2::Step& st : steps) {
                for (std::int64_t i = 0; i < st.addlen;) {
                    const std::size_t k = sourceat(st.oldpos + i);
                    const std::int64_t upto = std::min(st.addlen, start[k + 1] - st.oldpos);
                    std::int64_t same = 0;
                    for (; i < upto; ++i)
                        same += older[static_cast<std::size_t>(st.oldpos + i)] == newer[static_cast<std::size_t>(st.newpos + i)];
                    agree[k] += same;
                }
            }
            std::vector<char> worthless(cands.size(), 0);
            for (std::size_t k = 0; k < cands.size(); ++k) {
                const Node& nd = nodes[cands[k]];
                worthless[k] = !nd.named && agree[k] < kSourceWorth + 2 * static_cast<std::int64_t>(nd.name.size()) &&
                         agree[k] * 2 < nd.size[0];
            }
            // Each step cut where its bytes leave one source for the next;
            // the pieces read from a worthless one become new bytes, joined
            // to the step before where they follow it.
            std::vector<format2::Step> cut;
            cut.reserve(steps.size());
            auto put = [&cut](const format2::Step& st) {
                if (!cut.empty() && st.addlen == 0) {
                    format2::Step& prev = cut.back();
                    if (prev.newpos + prev.addlen + prev.extralen == st.newpos) {
                        prev.extralen += st.extralen;
                        return;
                    }
                }
                cut.push_back(st);
            };
            for (const format2::Step& st : steps) {
                bool touches = false;
                for (std::size_t k = st.addlen > 0 ? sourceat(st.oldpos) : cands.size();
                     k < cands.size() && start[k] < st.oldpos + st.addlen; ++k)
                    touches = touches || worthless[k];
                if (!touches) {
                    put(st);
                    continue;
                }
                for (std::int64_t i = 0; i < st.addlen;) {
                    const std::size_t k = sourceat(st.oldpos + i);
                    const std::int64_t len = std::min(st.addlen, start[k + 1] - st.oldpos) - i;
                    if (worthless[k]) put({st.newpos + i, 0, 0, len});
                    else put({st.newpos + i, st.oldpos + i, len, 0});
                    i += len;
                }
                if (st.extralen > 0) put({st.newpos + st.addlen, 0, 0, st.extralen});
            }
            steps = std::move(cut);
        }
        // Sources no step reads are dropped (unchanged ones only: the others
        // are in the table anyway), and the steps' offsets closed up.
        std::vector<char> used(cands.size(), 0);
        for (const format2::Step& st : steps) {
            if (st.addlen <= 0) continue;
            auto k = static_cast<std::size_t>(
                std::upper_bound(start.begin(), start.end(), st.oldpos) - start.begin() - 1);
            for (; k < cands.size() && start[k] < st.oldpos + st.addlen; ++k) used[k] = 1;
        }
        std::vector<std::int64_t> dropped(cands.size() + 1, 0);
        std::string kept;
        for (std::size_t k = 0; k < cands.size(); ++k) {
            Node& nd = nodes[cands[k]];
            const bool keep = nd.named || used[k];
            dropped[k + 1] = dropped[k] + (keep ? 0 : nd.size[0]);
            if (!keep) continue;
            nd.source = true;
            if (bodylen > 0)
                kept.append(older, static_cast<std::size_t>(start[k]),
                            static_cast<std::size_t>(nd.size[0]));
            oldlen += nd.size[0];
        }
        if (bodylen == 0) {
            // Nothing to rebuild: no sources.
            for (std::uint32_t i : cands) nodes[i].source = false;
            oldlen = 0;
        }
        for (format2::Step& st : steps) {
            if (st.addlen <= 0) continue;
            const auto k = static_cast<std::size_t>(
                std::upper_bound(start.begin(), start.end(), st.oldpos) - start.begin() - 1);
            st.oldpos -= dropped[k];
        }
        older.clear();
        older.shrink_to_fit();
        host.logline("Compressing.");
        // With progress and Stop; a stream that does not compress (a
        // changed .gz file) is stored rather than crawled over.
        bool halted = false;
        try {
            body = format2::CompressWatched(
                host,
                [&] {
                    return format2::EncodeSteps(steps, reinterpret_cast<const std::uint8_t*>(kept.data()),
                                                reinterpret_cast<const std::uint8_t*>(newer.data()));
                },
                "Compressing", halted);
        } catch (const std::exception& e) {
            return fail(std::string("Could not compress the patch: ") + e.what());
        }
        if (halted || host.StopRequested()) return stopped();
    }

    // 6. The table: what changes, what is read, and the folders on the way.
    for (std::uint32_t i : order) {
        Node& nd = nodes[i];
        if (nd.named || nd.source) nd.included = true;
        if (nd.from != 0 && nd.from != i + 1) nodes[nd.from - 1].included = true;
    }
    for (std::size_t r = order.size(); r-- > 1;) {
        const Node& nd = nodes[order[r]];
        if (nd.included) nodes[nd.parent].included = true;
    }
    Table table;
    std::vector<std::uint32_t> entryof(n, 0);  // node -> entry index + 1
    for (std::uint32_t i : order) {
        if (i == 0 || !nodes[i].included) continue;
        entryof[i] = static_cast<std::uint32_t>(table.entries.size()) + 1;
        table.entries.emplace_back();
    }
    for (std::uint32_t i : order) {
        if (entryof[i] == 0) continue;
        const Node& nd = nodes[i];
        Entry& e = table.entries[entryof[i] - 1];
        e.parent = entryof[nd.parent];
        e.name = table.arena.size();
        e.namelen = static_cast<std::uint16_t>(nd.name.size());
        table.arena += nd.name;
        e.oldkind = nd.kind[0];
        e.newkind = nd.kind[1];
        // An unnamed old file that is only read keeps its state in the new tree.
        const bool readonly = !nd.named;
        if (e.oldkind == folder::kFile) {
            e.oldsize = nd.size[0];
            std::memcpy(e.oldmd5, nd.md5[0].data(), 16);
            if (nd.exec[0]) e.flags |= folder::kOldExecutable;
            if (nd.source) e.flags |= folder::kSource;
        } else if (e.oldkind == folder::kLink) {
            e.oldlink = table.arena.size();
            e.oldlinklen = static_cast<std::uint16_t>(nd.link[0].size());
            table.arena += nd.link[0];
        }
        if (e.newkind == folder::kFile) {
            e.newsize = nd.size[1];
            std::memcpy(e.newmd5, nd.md5[1].data(), 16);
            if (nd.exec[1]) e.flags |= folder::kNewExecutable;
            e.from = readonly ? entryof[i] : (nd.from ? entryof[nd.from - 1] : 0);
        } else if (e.newkind == folder::kLink) {
            e.newlink = table.arena.size();
            e.newlinklen = static_cast<std::uint16_t>(nd.link[1].size());
            table.arena += nd.link[1];
        }
    }
    const std::string rawtable = folder::EncodeTable(table);
    folder::Header h;
    h.checklen = table.checklen;
    {
        Md5 olds, news;
        for (std::uint32_t i : order) {
            if (entryof[i] == 0) continue;
            const std::size_t k = entryof[i] - 1;
            if (folder::InOldDigest(table, k)) olds.Update(nodes[i].md5[0].data(), 16);
            if (folder::InNewDigest(table, k)) news.Update(nodes[i].md5[1].data(), 16);
        }
        h.olddigest = olds.Final();
        h.newdigest = news.Final();
    }
    h.entries = static_cast<std::int64_t>(table.entries.size());
    h.tablelen = static_cast<std::int64_t>(rawtable.size());
    h.oldlen = oldlen;
    h.newlen = bodylen;
    {
        // What a reader would refuse is refused here, before a patch exists
        // (names that differ only in letter case, above all).
        Table check;
        if (std::string why = folder::DecodeTable(rawtable, h.entries, h, check); !why.empty())
            return fail("The folders cannot be put in one patch.", why);
    }
    const std::string packedtable = PackTable(rawtable);
    h.tablesize = static_cast<std::int64_t>(packedtable.size());
    h.oldlen = oldlen;
    h.newlen = bodylen;
    const std::string pre = body.preamble.Encode();
    h.patchsize = h.Size() + h.tablesize + static_cast<std::int64_t>(pre.size()) +
                  static_cast<std::int64_t>(body.ctrl.size() + body.runs.size() + body.bytes.size() +
                                            body.extra.size());
    {
        Md5 md5;
        const std::string head = h.Encode();  // digest still zero
        for (const std::string* part : std::initializer_list<const std::string*>{
                 &head, &packedtable, &pre, &body.ctrl, &body.runs, &body.bytes, &body.extra})
            md5.Update(part->data(), part->size());
        h.digest = md5.Final();
    }

    // 7. The file: written unnamed (or under a name of its own) beside
    // where it goes, named once complete and on the disk.
    std::string target = patchname.empty() ? DefaultPatchName(newdir, 0) : patchname;
    const std::string where = ExtractFilePath(target).empty() ? "." : ExtractFilePath(target);
    CreatedFile out(host.Files());
    if (!out.CreateInFolder(where, [&](int k) { return GeneratedNameAt(where, k); }))
        return fail(WithReason("Could not create patch file.", out.Error()), target);
    {
        const std::string head = h.Encode();
        FileWriter w(out.file(), false);
        for (const std::string* part : std::initializer_list<const std::string*>{
                 &head, &packedtable, &pre, &body.ctrl, &body.runs, &body.bytes, &body.extra})
            if (!w.Write(part->data(), part->size()))
                return fail(WithReason("Could not write patch file.", w.Error()), target);
        if (!w.Finish() || ::fchmod(out.file().fd(), DefaultFileMode()) != 0 || !out.file().Sync())
            return fail(WithReason("Could not write patch file.", out.file().Error()), target);
    }
    bool named = false;
    if (patchname.empty()) {
        named = out.NameFirstFree([&](int k) { return DefaultPatchName(newdir, k); });
        if (named) target = out.name();
    } else if (NameTaken(target)) {
        if (!overwrite) return fail("The patch file exists already.", target);
        named = out.NameFirstFree([&](int k) { return GeneratedNameAt(where, k); }) &&
                host.Files().Replace(out.name(), target);
    } else {
        named = out.NameAs(target);
    }
    if (!named) return fail(WithReason("Could not name patch file.", errno), target);
    dev_t madedev = 0;
    ino_t madeino = 0;
    out.file().Identity(madedev, madeino);
    out.Keep();
    SyncFolder(where);
    res.patch = target;
    res.patchsize = h.patchsize;
    for (std::size_t i = 0; i < table.entries.size(); ++i)
        if (Touched(table, i)) res.files.push_back(ReportOf(table, i));
    host.logline("Patch file written: " + target + " (" + Num(h.patchsize) + " bytes, " +
                 std::to_string(res.files.size()) + " entries change).");

    // 8. Proved at once against the original folder.
    ApplyFolderOptions test;
    test.test = true;
    test.onfile = [](const FolderFileReport&) {};  // res.files lists them already
    const ApplyFolderResult tested = ApplyFolderPatch(host, olddir, target, test);
    if (tested.outcome == Outcome::Stopped) {
        // What the run made goes with it: the patch, while it is still ours.
        struct stat now{};
        if (::lstat(target.c_str(), &now) == 0 && now.st_ino == madeino && now.st_dev == madedev)
            ::unlink(target.c_str());
        res.outcome = Outcome::Stopped;
        res.patch.clear();
        res.message = "Stopped. No patch file was written.";
        return res;
    }
    const bool nochange = res.files.empty() && tested.outcome == Outcome::NothingToDo;
    if (tested.outcome != Outcome::Done && !nochange) {
        res.message = "Failed to successfully apply the patch and generate a new file.";
        res.detail = tested.message + (tested.detail.empty() ? "" : " " + tested.detail);
        return res;
    }
    res.outcome = Outcome::Done;
    res.message = "Patch file successfully generated and tested.";
    return res;
}

// ----------------------------------------------------------------- apply

bool FolderOps::Rename(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
    return ::renameat2(fromdir, from, todir, to, flags) == 0;
}
bool FolderOps::MakeFolder(int dir, const char* name, mode_t mode) {
    return ::mkdirat(dir, name, mode) == 0;
}
bool FolderOps::RemoveFolder(int dir, const char* name) {
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
}
FolderOps& RealFolderOps() {
    static FolderOps ops;
    return ops;
}

bool IsFolderPatch(const std::string& patch) {
    Fd f(::open(patch.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    char sig[4];
    int err = 0;
    return f && ReadAt(f.get(), sig, 4, 0, err) && std::memcmp(sig, folder::kSignature, 4) == 0;
}

namespace {

// The steps of a swap, in the order they run.
enum OpKind : std::uint8_t {
    kExchange = 1,      // a changed file or link: the staged one and the old one trade names
    kSetAside = 2,      // a removed file or link goes into the work folder
    kSetAsideDir = 3,   // a removed folder (emptied by now) goes into the work folder
    kMakeFolder = 4,    // an added folder
    kPutInPlace = 5,    // an added file or link takes its name
};

struct Op {
    std::uint8_t kind = 0;
    std::uint32_t entry = 0;
    std::uint64_t staged = 0;  // inode of the staged new file or link
    std::uint64_t old = 0;     // inode of the verified old entry
};

std::string StagedName(std::uint32_t entry) { return "n" + std::to_string(entry); }
std::string AsideName(std::uint32_t entry) { return "o" + std::to_string(entry); }

struct OldState {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

class Applier {
public:
    // nobackup: the folder is a copy this run made; old versions are dropped.
    Applier(Host& host, const ApplyFolderOptions& opt, ApplyFolderResult& res, bool nobackup = false)
        : host_(host), opt_(opt), ops_(opt.ops ? *opt.ops : RealFolderOps()), res_(res),
          nobackup_(nobackup) {}

    void Run(const std::string& dir, const std::string& patch);

private:
    // -------- reporting
    void Fail(std::string message, std::string detail = {}) {
        host_.logline(message + (detail.empty() ? "" : " " + detail) + " ***");
        res_.outcome = Outcome::Failed;
        res_.message = std::move(message);
        res_.detail = std::move(detail);
    }
    void Refuse(Outcome o, std::string message, std::string detail) {
        host_.logline(message + " " + detail);
        res_.outcome = o;
        res_.message = std::move(message);
        res_.detail = std::move(detail);
    }

    bool OpenPatch(const std::string& patch);
    bool Verify();
    std::string Describe(std::size_t i, int kind, const struct stat& st, std::int64_t size,
                         const std::string& md5, const std::string& link) const;
    bool Rebuild(bool write);
    bool StageCopiesAndLinks();
    bool FinishStagedFile(std::uint32_t i, int fd, const std::string& md5);
    // The digest over the MD5s of the old files as found, of the new files
    // as found (a folder patched already), or of the new files as made.
    enum class Found { Old, NewInPlace, Made };
    std::string WholeDigest(Found which) const;
    // Version 2: the new files together against the header's digest.
    bool MadeAsStated();
    bool WriteJournal(char state);
    bool SetJournalState(char state);
    bool Swap();
    bool DoOp(const Op& op, bool undo);
    // partly: also half of a two-step exchange.
    bool OpDone(const Op& op, bool partly = false);
    void Undo(std::size_t upto);
    bool Commit();
    void Cleanup(bool keepbackup, bool committed);
    bool killed_ = false;
    bool Recover(const std::string& workname);
    bool MakeBackupFolder();
    bool CopyOut(int fromdir, const char* from, int todir, const char* to);

    Host& host_;
    const ApplyFolderOptions& opt_;
    FolderOps& ops_;
    ApplyFolderResult& res_;
    const bool nobackup_;

    File patch_;
    folder::Header header_;
    Table table_;
    format2::Preamble pre_;
    std::int64_t streams_ = 0;
    std::string patchdigest_;

    std::string dirpath_;  // the folder, links resolved
    Fd dir_, parent_, work_;
    std::string workname_, backupname_;
    Fd journal_;
    std::unique_ptr<Chain> chain_;
    std::vector<OldState> seen_;
    // Per entry: the MD5 of the file found in its place, and of the new
    // file the body made.
    std::vector<std::array<std::uint8_t, 16>> seenmd5_, mademd5_;
    bool whole_ = false;  // the header holds digests over all files (version 2)
    std::vector<Op> plan_;
    std::vector<char> keptfolder_;  // per entry: a removed folder that still holds others' entries
    // Small sources as Verify read them (at per entry, or -1): the rebuild
    // reads these very bytes and opens no file for them.
    std::string kept_;
    std::vector<std::int64_t> keptat_;
    std::string DigestAndKeep(std::size_t i, int fd, std::int64_t& size, std::int64_t expect);
    // The permission bits a staged file ends with: the old file's (an
    // added one: the default), the executable bits as the patch says.
    mode_t StagedMode(std::uint32_t i);
    mode_t defaultmode_ = 0;             // S_IFREG | bits, once looked up
    std::vector<std::uint64_t> stagedino_;  // per entry: the staged file's inode, once made
    bool swapping_ = false;  // a first run through the plan: nothing of it is made yet
};

bool Applier::OpenPatch(const std::string& patch) {
    host_.logline("Opening patch file.");
    if (!patch_.Open(patch, File::Mode::Read)) {
        Fail(WithReason("Could not open patch file.", patch_.Error()), patch);
        return false;
    }
    const std::int64_t size = patch_.Size();
    host_.logline("Size of patch file is " + std::to_string(size));
    if (std::string why = folder::ReadHeader(patch_.fd(), size, header_); !why.empty()) {
        Fail("Invalid header in patch file.", why);
        return false;
    }
    host_.logline("Confirming MD5 hash of patch file");
    patchdigest_ = folder::ComputeDigest(patch_.fd(), size);
    if (patchdigest_ != header_.digest) {
        Fail("The patch file is not the original patch file.  It may be corrupt.", patch);
        return false;
    }
    if (std::string why = folder::ReadTable(patch_.fd(), header_, table_); !why.empty()) {
        Fail("The patch cannot be used.", why);
        return false;
    }
    if (std::string why = folder::ReadBody(patch_.fd(), header_, pre_, streams_); !why.empty()) {
        Fail("Invalid header in patch file.", why);
        return false;
    }
    host_.logline("The patch names " + std::to_string(table_.entries.size()) + " entries.");
    return true;
}

std::string Applier::Describe(std::size_t i, int kind, const struct stat& st, std::int64_t size,
                              const std::string& md5, const std::string& link) const {
    const Entry& e = table_.entries[i];
    if (kind != e.oldkind) {
        if (kind == folder::kNone) return "is missing";
        if (e.oldkind == folder::kNone) return std::string("is there (") + KindWord(kind) +
                                               ") where the patch expects nothing";
        return std::string("is ") + KindWord(kind) + " where the patch expects " + KindWord(e.oldkind);
    }
    if (kind == folder::kLink)
        return "is a link to '" + link + "' where the patch expects '" + std::string(table_.OldLink(e)) + "'";
    if (kind == folder::kFile) {
        if (size != e.oldsize)
            return "has " + std::to_string(size) + " bytes where the patch expects " +
                   std::to_string(e.oldsize);
        if (!table_.OldMatches(e, md5))
            return "has other content than the patch expects (MD5 " + HashToHex(md5) + ")";
        (void)st;
        return "has its executable bit set otherwise than the patch expects";
    }
    return "differs";
}

std::string Applier::DigestAndKeep(std::size_t i, int fd, std::int64_t& size, std::int64_t expect) {
    constexpr std::int64_t kKeepFile = 64 << 10;
    constexpr std::int64_t kKeepBudget = 8 << 20;
    const Entry& e = table_.entries[i];
    if (!(e.flags & folder::kSource) || expect != e.oldsize || expect > kKeepFile ||
        static_cast<std::int64_t>(kept_.size()) + expect > kKeepBudget)
        return DigestFd(fd, size, expect);
    // One read of a byte more than the size: a short one is the whole file.
    const std::size_t at = kept_.size();
    const auto want = static_cast<std::size_t>(expect) + 1;
    kept_.resize(at + want);
    ssize_t got;
    do got = ::pread(fd, kept_.data() + at, want, 0);
    while (got < 0 && errno == EINTR);
    if (got != expect) {
        kept_.resize(at);
        return DigestFd(fd, size, expect);
    }
    kept_.resize(at + static_cast<std::size_t>(got));
    keptat_[i] = static_cast<std::int64_t>(at);
    size = got;
    Md5 md5;
    md5.Update(kept_.data() + at, static_cast<std::size_t>(got));
    return md5.Final();
}

bool Applier::Verify() {
    host_.logline("Checking every file the patch reads, replaces or removes.");
    const std::size_t n = table_.entries.size();
    seen_.assign(n, OldState{});
    seenmd5_.assign(n, {});
    mademd5_.assign(n, {});
    whole_ = header_.version != 1;
    keptfolder_.assign(n, 0);
    keptat_.assign(n, -1);
    std::int64_t firstnotold = -1, firstneither = -1;
    std::string notoldhow, neitherhow;
    bool allnew = true;
    std::int64_t checked = 0, tocheck = 0;
    for (const Entry& e : table_.entries) tocheck += e.oldkind == folder::kFile;
    for (std::size_t i = 0; i < n; ++i) {
        if (host_.StopRequested()) return false;
        const Entry& e = table_.entries[i];
        const folder::Change change = folder::ChangeOf(table_, i);
        const bool touched = Touched(table_, i);
        const int pfd = chain_->Folder(e.parent);
        int kind = folder::kNone;
        struct stat st{};
        const std::string name(table_.Name(e));
        if (pfd < 0) {
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
                Fail(WithReason("Could not open the folder of", errno), table_.Path(i));
                return false;
            }
            // No folder there (or a link or file in its way): nothing under it.
        } else if (::fstatat(pfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            kind = S_ISREG(st.st_mode) ? folder::kFile
                   : S_ISLNK(st.st_mode) ? folder::kLink
                   : S_ISDIR(st.st_mode) ? folder::kFolder
                                         : 9;
        } else if (errno != ENOENT) {
            Fail(WithReason("Could not look at", errno), table_.Path(i));
            return false;
        }
        std::int64_t size = -1;
        std::string md5, link;
        bool matchold = kind == e.oldkind, matchnew = kind == e.newkind;
        if (kind == folder::kFile && (matchold || matchnew)) {
            size = st.st_size;
            const bool sizeold = matchold && size == e.oldsize;
            const bool sizenew = matchnew && size == e.newsize;
            if (sizeold || sizenew) {
                Fd f(::openat(pfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
                struct stat again{};
                if (!f || ::fstat(f.get(), &again) != 0 || !S_ISREG(again.st_mode) ||
                    again.st_ino != st.st_ino) {
                    Fail(WithReason("Could not read", errno), table_.Path(i));
                    return false;
                }
                md5 = DigestAndKeep(i, f.get(), size, again.st_size);
                if (md5.empty()) {
                    Fail(WithReason("Could not read", errno), table_.Path(i));
                    return false;
                }
                ++checked;
                host_.Progress("Checking files", checked, tocheck);
            }
            if (!md5.empty()) std::memcpy(seenmd5_[i].data(), md5.data(), 16);
            matchold = matchold && size == e.oldsize && table_.OldMatches(e, md5);
            matchnew = matchnew && size == e.newsize && table_.NewMatches(e, md5);
            if (e.oldkind == folder::kFile && e.newkind == folder::kFile && e.from == i + 1 &&
                change == folder::Change::Changed) {
                // Only the executable bit changes: it tells the states apart.
                const bool x = (st.st_mode & S_IXUSR) != 0;
                matchold = matchold && x == ((e.flags & folder::kOldExecutable) != 0);
                matchnew = matchnew && x == ((e.flags & folder::kNewExecutable) != 0);
            }
        } else if (kind == folder::kLink) {
            if (!ReadLinkAt(pfd, name.c_str(), link)) {
                Fail(WithReason("Could not read the link", errno), table_.Path(i));
                return false;
            }
            matchold = matchold && link == table_.OldLink(e);
            matchnew = matchnew && link == table_.NewLink(e);
        }
        // A folder the patch removes but that still holds entries of
        // others is left alone: it counts as done.
        if (e.oldkind == folder::kFolder && e.newkind == folder::kNone && kind == folder::kFolder)
            matchnew = true;
        if (matchold) {
            OldState& s = seen_[i];
            s.dev = st.st_dev, s.ino = st.st_ino, s.mode = st.st_mode, s.uid = st.st_uid, s.gid = st.st_gid;
        }
        if (!touched && change != folder::Change::Source) {
            // A folder on the way: it must be one (in the old state) for
            // anything under it to be found; the entries under it say what
            // is missing.
            continue;
        }
        if (!matchold && firstnotold < 0) {
            firstnotold = static_cast<std::int64_t>(i);
            // A file the body makes is known by its size alone until the
            // digest over all of them is taken.
            const bool surelynew = matchnew && !(e.newkind == folder::kFile && e.from == 0 && table_.newchecklen == 0);
            notoldhow = surelynew ? "is already the new version" : Describe(i, kind, st, size, md5, link);
        }
        if (touched && !matchnew) {
            allnew = false;
            if (!matchold && firstneither < 0) {
                firstneither = static_cast<std::int64_t>(i);
                neitherhow = Describe(i, kind, st, size, md5, link);
            }
        }
        if (change == folder::Change::Source && !matchold) allnew = false;
        // A folder that goes away but holds entries the patch does not
        // name stays, with them; one that another entry must replace cannot.
        if (matchold && e.oldkind == folder::kFolder && e.newkind != folder::kFolder) {
            Fd sub(OpenFolderAt(pfd, name.c_str()));
            DIR* d = sub ? ::fdopendir(::dup(sub.get())) : nullptr;
            if (!d) {
                Fail(WithReason("Could not read the folder", errno), table_.Path(i));
                return false;
            }
            bool others = false;
            while (dirent* de = ::readdir(d)) {
                const std::string_view c = de->d_name;
                if (c == "." || c == "..") continue;
                if (table_.Child(static_cast<std::uint32_t>(i + 1), c) < 0) others = true;
            }
            ::closedir(d);
            if (others) {
                if (e.newkind != folder::kNone) {
                    Refuse(Outcome::NotApplicable,
                           "The folder is not the patch's original.",
                           table_.Path(i) + " holds entries the patch does not name, but the patch replaces it with " +
                               KindWord(e.newkind) + ".");
                    return false;
                }
                keptfolder_[i] = 1;
            }
        }
    }
    host_.Progress("Checking files", checked, checked);
    // A kept folder keeps the removed folders around it (children come
    // after their folders in the table).
    for (std::size_t i = n; i-- > 0;) {
        const Entry& e = table_.entries[i];
        if (!keptfolder_[i] || e.parent == 0) continue;
        const Entry& p = table_.entries[e.parent - 1];
        if (p.oldkind != folder::kFolder || p.newkind == folder::kFolder) continue;
        if (p.newkind != folder::kNone) {
            Refuse(Outcome::NotApplicable, "The folder is not the patch's original.",
                   table_.Path(e.parent - 1) + " holds entries the patch does not name, but the patch replaces it with " +
                       KindWord(p.newkind) + ".");
            return false;
        }
        keptfolder_[e.parent - 1] = 1;
    }
    bool any = false;
    for (std::size_t i = 0; i < n && !any; ++i) any = Touched(table_, i);
    if (!any) {
        Refuse(Outcome::NothingToDo, "The folder you are trying to patch has already been patched.",
               "The patch changes nothing.");
        return false;
    }
    if (firstnotold < 0) {
        if (whole_ && WholeDigest(Found::Old) != header_.olddigest) {
            Refuse(Outcome::NotApplicable, "The folder is not the patch's original.",
                   "A file the patch reads or replaces has other content than the original (each file passes "
                   "the patch's short check, but the digest over all of them differs).");
            return false;
        }
        host_.logline("Every file the patch reads, replaces or removes is the original.");
        return true;
    }
    if (allnew && whole_ && WholeDigest(Found::NewInPlace) != header_.newdigest) {
        Refuse(Outcome::NotApplicable, "The folder is not the patch's original.",
               "Its files have the sizes of the new version, but not all of them its content.");
        return false;
    }
    if (allnew) {
        Refuse(Outcome::NothingToDo, "The folder you are trying to patch has already been patched.",
               "Every file the patch names is already the new version.");
        return false;
    }
    const auto first = static_cast<std::size_t>(firstneither >= 0 ? firstneither : firstnotold);
    Refuse(Outcome::NotApplicable, "The folder is not the patch's original.",
           table_.Path(first) + " " + (firstneither >= 0 ? neitherhow : notoldhow) + ".");
    return false;
}

// The backup folder's name is in the journal before the folder exists, so
// that a run killed at any moment leaves no folder the next run cannot
// find: the first free name is written down, then made; taken meanwhile,
// the next one.
bool Applier::MakeBackupFolder() {
    const std::size_t slash = dirpath_.rfind('/');
    const std::string base = dirpath_.substr(slash + 1);
    for (int k = 0; k < kMaxNameCounter; ++k) {
        const std::string name = base + "_patchbakup_" + ZeroPad(k, 4);
        struct stat st{};
        if (::fstatat(parent_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        backupname_ = name;
        if (!WriteJournal('S')) return false;
        if (ops_.MakeFolder(parent_.get(), name.c_str(), 0700)) return true;
        if (errno != EEXIST) break;
    }
    const int err = errno;
    backupname_.clear();
    Fail(WithReason("Could not create the backup folder beside the folder", err), dirpath_);
    return false;
}

bool Applier::FinishStagedFile(std::uint32_t i, int fd, const std::string& md5) {
    const Entry& e = table_.entries[i];
    // A copy is held to the whole digest its source had when verified.
    if (!table_.NewMatches(e, md5) ||
        (e.from != 0 && std::memcmp(md5.data(), seenmd5_[e.from - 1].data(), 16) != 0)) {
        Fail("The newly generated (patched) file does not have the correct hash.", table_.Path(i));
        return false;
    }
    if (e.from == 0) std::memcpy(mademd5_[i].data(), md5.data(), 16);
    if (fd < 0) return true;  // a test: nothing was written
    // Made with its mode already (umask and inherited ACLs permitting):
    // owner and mode are only set where they are not what they must be.
    mode_t mode = StagedMode(i);
    const OldState& s = seen_[i];
    struct stat made{};
    if (::fstat(fd, &made) != 0) {
        Fail(WithReason("Could not set the permissions of the new file", errno), table_.Path(i));
        return false;
    }
    stagedino_[i] = made.st_ino;
    bool ownerkept = made.st_uid == s.uid && made.st_gid == s.gid;
    if (e.oldkind == folder::kFile && !ownerkept) {
        // Not ours to give where this fails: the file stays the runner's.
        ownerkept = ::fchown(fd, s.uid, s.gid) == 0;
    }
    // The set-ID bits of a program stay with its new version, as a
    // preserving copy keeps them: only under the same owner and group, and
    // only on a file that can still be run; never before its bytes are in.
    if (e.oldkind == folder::kFile && ownerkept && (e.flags & folder::kNewExecutable))
        mode |= s.mode & (S_ISUID | S_ISGID);
    if ((made.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
        Fail(WithReason("Could not set the permissions of the new file", errno), table_.Path(i));
        return false;
    }
    return true;
}

mode_t Applier::StagedMode(std::uint32_t i) {
    const Entry& e = table_.entries[i];
    if (e.oldkind != folder::kFile && defaultmode_ == 0) defaultmode_ = DefaultFileMode() | S_IFREG;
    mode_t mode = e.oldkind == folder::kFile ? seen_[i].mode & 0777 : defaultmode_ & 0777;
    if (e.flags & folder::kNewExecutable) mode |= (mode & 0444) >> 2;
    else mode &= ~static_cast<mode_t>(0111);
    return mode;
}

// Rebuilds the body's files, in table order, into the work folder (or
// into digests only).
bool Applier::Rebuild(bool write) {
    std::vector<std::uint32_t> files, sources;
    std::vector<std::int64_t> at;  // where each source starts in the body's original
    std::int64_t pos = 0;
    for (std::size_t i = 0; i < table_.entries.size(); ++i) {
        const Entry& e = table_.entries[i];
        if (e.newkind == folder::kFile && e.from == 0) files.push_back(static_cast<std::uint32_t>(i));
        if (e.flags & folder::kSource) {
            sources.push_back(static_cast<std::uint32_t>(i));
            at.push_back(pos);
            pos += e.oldsize;
        }
    }
    if (files.empty()) return MadeAsStated();
    host_.logline(write ? "Writing new files . . ." : "Rebuilding the new files to check them (nothing is written) . . .");
    // The original: the sources one after the other, read at the offsets
    // the steps name; one source open at a time.
    std::int64_t opensource = -1;
    Fd sourcefd;
    const format2::Source original = [&](void* buf, std::size_t n, std::int64_t off, int& err) {
        auto* p = static_cast<char*>(buf);
        while (n > 0) {
            const auto k = static_cast<std::size_t>(std::upper_bound(at.begin(), at.end(), off) - at.begin() - 1);
            const Entry& e = table_.entries[sources[k]];
            const std::int64_t inkept = keptat_.empty() ? -1 : keptat_[sources[k]];
            if (inkept >= 0) {
                const std::int64_t inside = off - at[k];
                const auto take = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), e.oldsize - inside));
                std::memcpy(p, kept_.data() + inkept + inside, take);
                p += take;
                n -= take;
                off += static_cast<std::int64_t>(take);
                continue;
            }
            if (static_cast<std::int64_t>(k) != opensource) {
                const int pfd = chain_->Folder(e.parent);
                const std::string name(table_.Name(e));
                sourcefd.Reset(pfd < 0 ? -1 : ::openat(pfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
                if (!sourcefd) {
                    err = errno;
                    opensource = -1;
                    return false;
                }
                opensource = static_cast<std::int64_t>(k);
            }
            const std::int64_t inside = off - at[k];
            const auto take = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), e.oldsize - inside));
            if (!ReadAt(sourcefd.get(), p, take, inside, err)) return false;
            p += take;
            n -= take;
            off += static_cast<std::int64_t>(take);
        }
        return true;
    };
    // The result: cut into the files in order.
    std::size_t cur = 0;
    std::int64_t left = 0;
    Fd out;
    std::unique_ptr<Md5> md5;
    std::string failure;
    // A file's bytes go out in one write when it is small (the steps hand
    // them over a few at a time).
    std::string pending;
    auto flush = [&]() -> bool {
        if (pending.empty()) return true;
        if (!WriteAll(out.get(), pending.data(), pending.size())) {
            failure = WithReason("Failed writing to new file", errno);
            return false;
        }
        pending.clear();
        return true;
    };
    auto open = [&]() -> bool {
        const std::uint32_t i = files[cur];
        md5 = std::make_unique<Md5>();
        left = table_.entries[i].newsize;
        if (write) {
            const std::string name = StagedName(i);
            out.Reset(::openat(work_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               StagedMode(i)));
            if (!out) {
                failure = WithReason("Could not create new file.", errno);
                return false;
            }
        }
        return true;
    };
    auto close = [&]() -> bool {
        const std::uint32_t i = files[cur];
        if (write && !flush()) return false;
        if (!FinishStagedFile(i, write ? out.get() : -1, md5->Final())) return false;
        out.Reset();
        ++cur;
        return true;
    };
    // Opens the next file that takes bytes; files of no bytes are made and
    // finished on the way.
    auto startnext = [&]() -> bool {
        while (!md5 && cur < files.size()) {
            if (!open()) return false;
            if (left > 0) return true;
            if (!close()) return false;
            md5.reset();
        }
        return true;
    };
    bool failed = false;
    const format2::Sink sink = [&](const char* p, std::size_t n) {
        while (n > 0) {
            if (!md5 && (!startnext() || cur >= files.size())) return !(failed = true);
            const auto take = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(n)));
            md5->Update(p, take);
            if (write) {
                pending.append(p, take);
                if (pending.size() >= kIoBlock && !flush()) return !(failed = true);
            }
            p += take;
            n -= take;
            left -= static_cast<std::int64_t>(take);
            if (left == 0) {
                if (!close()) return !(failed = true);
                md5.reset();
            }
            if (host_.StopRequested()) return !(failed = true);
        }
        return true;
    };
    const format2::RebuildOutcome r = format2::RebuildBody(&host_, patch_.fd(), streams_, header_.oldlen,
                                                           header_.newlen, pre_, original, sink);
    if (r.stopped || host_.StopRequested()) return false;
    if (!res_.message.empty()) return false;  // a file failed its digest
    const std::string where = cur < files.size() ? table_.Path(files[cur]) : std::string();
    if (!r.failure.empty() || failed) {
        Fail(failure.empty() ? "The new files could not be rebuilt." : failure,
             r.failure.empty() ? where : where + ": " + r.failure);
        return false;
    }
    if (!startnext()) {
        if (res_.message.empty()) Fail(failure, where);
        return false;
    }
    if (cur != files.size() || md5) {
        Fail("The new files could not be rebuilt.", "The patch makes fewer bytes than its files need.");
        return false;
    }
    return MadeAsStated();
}

std::string Applier::WholeDigest(Found which) const {
    Md5 md5;
    for (std::size_t i = 0; i < table_.entries.size(); ++i) {
        const Entry& e = table_.entries[i];
        if (which == Found::Old ? !folder::InOldDigest(table_, i) : !folder::InNewDigest(table_, i)) continue;
        // A copy's content is its source's, verified before.
        const auto& d = which != Found::Made ? seenmd5_[i] : e.from != 0 ? seenmd5_[e.from - 1] : mademd5_[i];
        md5.Update(d.data(), d.size());
    }
    return md5.Final();
}

bool Applier::MadeAsStated() {
    if (!whole_ || WholeDigest(Found::Made) == header_.newdigest) return true;
    Fail("The newly generated (patched) file does not have the correct hash.",
         "The new files together do not have the digest the patch states.");
    return false;
}

bool Applier::StageCopiesAndLinks() {
    for (std::size_t i = 0; i < table_.entries.size(); ++i) {
        if (host_.StopRequested()) return false;
        const Entry& e = table_.entries[i];
        if (!Touched(table_, i)) continue;
        const std::string staged = StagedName(static_cast<std::uint32_t>(i));
        if (e.newkind == folder::kLink) {
            const std::string target(table_.NewLink(e));
            if (::symlinkat(target.c_str(), work_.get(), staged.c_str()) != 0) {
                Fail(WithReason("Could not create the link", errno), table_.Path(i));
                return false;
            }
        } else if (e.newkind == folder::kFile && e.from != 0) {
            const Entry& s = table_.entries[e.from - 1];
            const int pfd = chain_->Folder(s.parent);
            const std::string name(table_.Name(s));
            Fd in(pfd < 0 ? -1 : ::openat(pfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
            Fd out(::openat(work_.get(), staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            StagedMode(static_cast<std::uint32_t>(i))));
            if (!in || !out) {
                Fail(WithReason("Could not copy", errno), table_.Path(e.from - 1) + " to " + table_.Path(i));
                return false;
            }
            Md5 md5;
            std::unique_ptr<char[]> buf(new char[kIoBlock]);
            std::int64_t off = 0;
            for (;;) {
                const ssize_t got = ::pread(in.get(), buf.get(), kIoBlock, off);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0 || (got > 0 && !WriteAll(out.get(), buf.get(), static_cast<std::size_t>(got)))) {
                    Fail(WithReason("Could not copy", errno), table_.Path(e.from - 1) + " to " + table_.Path(i));
                    return false;
                }
                if (got == 0) break;
                md5.Update(buf.get(), static_cast<std::size_t>(got));
                off += got;
            }
            if (!FinishStagedFile(static_cast<std::uint32_t>(i), out.get(), md5.Final())) return false;
        }
    }
    return true;
}

// The journal: "VLFJ", the state ('S' staging, 'P' every file staged and the
// plan below complete, 'C' every swap made), 3 zero bytes, the patch's
// digest, the backup folder's name (length, bytes), the number of steps
// and the steps (kind, entry, staged inode, old inode).
bool Applier::WriteJournal(char state) {
    std::string j(kJournalMagic, 4);
    j.push_back(state);
    j.append(3, '\0');
    j += patchdigest_;
    auto put = [&j](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) j.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(backupname_.size(), 4);
    j += backupname_;
    put(plan_.size(), 8);
    for (const Op& op : plan_) {
        put(op.kind, 1);
        put(op.entry, 4);
        put(op.staged, 8);
        put(op.old, 8);
    }
    const std::string tmp = std::string(kJournalName) + ".new";
    Fd f(::openat(work_.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!f || !WriteAll(f.get(), j.data(), j.size()) || ::fsync(f.get()) != 0 ||
        ::renameat(work_.get(), tmp.c_str(), work_.get(), kJournalName) != 0 || ::fsync(work_.get()) != 0) {
        Fail(WithReason("Could not write the journal of the run", errno), workname_);
        ::unlinkat(work_.get(), tmp.c_str(), 0);
        return false;
    }
    journal_ = std::move(f);
    return true;
}

bool Applier::SetJournalState(char state) {
    if (::pwrite(journal_.get(), &state, 1, 4) != 1 || ::fsync(journal_.get()) != 0) {
        Fail(WithReason("Could not write the journal of the run", errno), workname_);
        return false;
    }
    return true;
}

bool Applier::OpDone(const Op& op, bool partly) {
    const Entry& e = table_.entries[op.entry];
    const int pfd = chain_->Folder(e.parent);
    const std::string name(table_.Name(e));
    struct stat st{};
    const bool there = pfd >= 0 && ::fstatat(pfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    switch (op.kind) {
        case kExchange:
            if (partly) {
                // Half of a two-step exchange is something to undo too.
                struct stat w{};
                if (::fstatat(work_.get(), AsideName(op.entry).c_str(), &w, AT_SYMLINK_NOFOLLOW) == 0)
                    return true;
            }
            return there && st.st_ino == op.staged;
        case kPutInPlace: return there && st.st_ino == op.staged;
        case kSetAside:
        case kSetAsideDir: {
            struct stat w{};
            return ::fstatat(work_.get(), AsideName(op.entry).c_str(), &w, AT_SYMLINK_NOFOLLOW) == 0;
        }
        case kMakeFolder: return there && S_ISDIR(st.st_mode);
    }
    return false;
}

bool Applier::DoOp(const Op& op, bool undo) {
    const Entry& e = table_.entries[op.entry];
    const int pfd = chain_->Folder(e.parent);
    if (pfd < 0) return false;
    const std::string name(table_.Name(e));
    const std::string staged = StagedName(op.entry), aside = AsideName(op.entry);
    bool ok = false;
    switch (op.kind) {
        case kExchange: {
            // Where the file system cannot exchange two names, the old entry
            // is set aside and the new one then takes the name: two steps,
            // each of which the journal tells apart (the aside name).
            struct stat a{};
            const bool twostep = !(swapping_ && !undo) &&
                                 ::fstatat(work_.get(), aside.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0;
            if (undo) {
                if (!twostep) {
                    ok = ops_.Rename(work_.get(), staged.c_str(), pfd, name.c_str(), RENAME_EXCHANGE);
                    break;
                }
                struct stat p{};
                const bool there = ::fstatat(pfd, name.c_str(), &p, AT_SYMLINK_NOFOLLOW) == 0;
                ok = !there || (p.st_ino == op.staged &&
                                ops_.Rename(pfd, name.c_str(), work_.get(), staged.c_str(), RENAME_NOREPLACE));
                ok = ok && ops_.Rename(work_.get(), aside.c_str(), pfd, name.c_str(), RENAME_NOREPLACE);
                break;
            }
            if (!twostep) {
                ok = ops_.Rename(work_.get(), staged.c_str(), pfd, name.c_str(), RENAME_EXCHANGE);
                if (ok) {
                    // What came out must be the file that was verified.
                    struct stat st{};
                    if (::fstatat(work_.get(), staged.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                        st.st_ino != op.old) {
                        ops_.Rename(work_.get(), staged.c_str(), pfd, name.c_str(), RENAME_EXCHANGE);
                        errno = ESTALE;
                        return false;
                    }
                    break;
                }
                if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) break;
                if (!ops_.Rename(pfd, name.c_str(), work_.get(), aside.c_str(), RENAME_NOREPLACE)) break;
                if (::fstatat(work_.get(), aside.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0 || a.st_ino != op.old) {
                    ops_.Rename(work_.get(), aside.c_str(), pfd, name.c_str(), RENAME_NOREPLACE);
                    errno = ESTALE;
                    return false;
                }
            } else if (a.st_ino != op.old) {
                errno = ESTALE;
                return false;
            }
            ok = ops_.Rename(work_.get(), staged.c_str(), pfd, name.c_str(), RENAME_NOREPLACE);
            if (!ok) {
                const int err = errno;
                ops_.Rename(work_.get(), aside.c_str(), pfd, name.c_str(), RENAME_NOREPLACE);
                errno = err;
            }
            break;
        }
        case kSetAside:
        case kSetAsideDir:
            ok = undo ? ops_.Rename(work_.get(), aside.c_str(), pfd, name.c_str(), RENAME_NOREPLACE)
                      : ops_.Rename(pfd, name.c_str(), work_.get(), aside.c_str(), RENAME_NOREPLACE);
            if (ok && !undo && op.kind == kSetAside) {
                struct stat st{};
                if (::fstatat(work_.get(), aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != op.old) {
                    ops_.Rename(work_.get(), aside.c_str(), pfd, name.c_str(), RENAME_NOREPLACE);
                    errno = ESTALE;
                    return false;
                }
            }
            if (op.kind == kSetAsideDir) chain_->Forget();  // a folder moved: descriptors below it lead elsewhere
            break;
        case kMakeFolder:
            ok = undo ? ops_.RemoveFolder(pfd, name.c_str()) : ops_.MakeFolder(pfd, name.c_str(), 0777);
            chain_->Forget();
            break;
        case kPutInPlace:
            ok = undo ? ops_.Rename(pfd, name.c_str(), work_.get(), staged.c_str(), RENAME_NOREPLACE)
                      : ops_.Rename(work_.get(), staged.c_str(), pfd, name.c_str(), RENAME_NOREPLACE);
            break;
    }
    return ok;
}

void Applier::Undo(std::size_t upto) {
    for (std::size_t k = upto; k-- > 0;) {
        if (!OpDone(plan_[k], true)) continue;
        if (!DoOp(plan_[k], true))
            host_.logline(WithReason("Could not undo the step for", errno) + " " +
                          table_.Path(plan_[k].entry) + " ***");
    }
}

bool Applier::Swap() {
    host_.logline("Putting the new files in place.");
    struct Swapping {
        bool& flag;
        explicit Swapping(bool& f) : flag(f) { flag = true; }
        ~Swapping() { flag = false; }
    } swapping(swapping_);
    for (std::size_t k = 0; k < plan_.size(); ++k) {
        if (host_.StopRequested()) {
            Undo(k);
            return false;
        }
        if (!DoOp(plan_[k], false)) {
            const int err = errno;
            const std::string path = table_.Path(plan_[k].entry);
            Undo(k);
            Fail(err == ESTALE ? std::string(kChangedMeanwhile) : WithReason("Could not put the new version in place", err),
                 path);
            res_.detail = path + (res_.detail == path ? "" : "") + ". Every change made was undone.";
            return false;
        }
        // The first step, every 256th and the last: a host's own throttle
        // costs more than a step on a tree of small files.
        if (k == 0 || (k + 1) % 256 == 0 || k + 1 == plan_.size())
            host_.Progress("Putting files in place", static_cast<std::int64_t>(k + 1),
                           static_cast<std::int64_t>(plan_.size()));
        if (opt_.killat && opt_.killat(static_cast<std::int64_t>(k))) {
            killed_ = true;
            return false;
        }
    }
    return true;
}

bool Applier::CopyOut(int fromdir, const char* from, int todir, const char* to) {
    // After the commit: no seam, nothing here can undo the patch.
    if (::renameat2(fromdir, from, todir, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EXDEV) return false;
    // The backup folder is on another file system: copied, then removed here.
    struct stat st{};
    if (::fstatat(fromdir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        std::string target;
        if (!ReadLinkAt(fromdir, from, target) || ::symlinkat(target.c_str(), todir, to) != 0) return false;
    } else if (S_ISDIR(st.st_mode)) {
        if (::mkdirat(todir, to, st.st_mode & 07777) != 0 && errno != EEXIST) return false;
        return ::unlinkat(fromdir, from, AT_REMOVEDIR) == 0;
    } else {
        Fd in(::openat(fromdir, from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        Fd out(::openat(todir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
        if (!in || !out) return false;
        std::unique_ptr<char[]> buf(new char[kIoBlock]);
        for (;;) {
            const ssize_t got = ::read(in.get(), buf.get(), kIoBlock);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) break;
            if (!WriteAll(out.get(), buf.get(), static_cast<std::size_t>(got))) return false;
        }
        if (::fsync(out.get()) != 0) return false;
    }
    return ::unlinkat(fromdir, from, 0) == 0;
}

// Every swap is made: the old entries go from the work folder to the
// backup folder, in the folder's layout, and the work folder goes.
bool Applier::Commit() {
    if (!SetJournalState('C')) return false;
    if (opt_.killat && opt_.killat(-2)) {
        killed_ = true;
        return false;
    }
    ::syncfs(dir_.get());
    bool kept = false;
    if (!backupname_.empty()) {
        Fd backup(OpenFolderAt(parent_.get(), backupname_.c_str()));
        if (backup) {
            Chain layout(backup.get(), table_, true);
            for (const Op& op : plan_) {
                const char* held = nullptr;
                std::string name;
                if (op.kind == kExchange) name = StagedName(op.entry);
                else if (op.kind == kSetAside || op.kind == kSetAsideDir) name = AsideName(op.entry);
                else continue;
                if (op.kind == kExchange) {
                    // Never a folder: moved at once, from the name it has
                    // (the aside name after an exchange made in two steps).
                    const Entry& e = table_.entries[op.entry];
                    const int base = layout.Folder(e.parent);
                    const std::string target(table_.Name(e));
                    if (base >= 0) {
                        bool moved = CopyOut(work_.get(), name.c_str(), base, target.c_str());
                        if (!moved && errno == ENOENT)
                            moved = CopyOut(work_.get(), AsideName(op.entry).c_str(), base, target.c_str());
                        if (!moved && errno == ENOENT) continue;  // moved already
                        if (moved) {
                            kept = true;
                            continue;
                        }
                    }
                    host_.logline(WithReason("Could not move the old version into the backup folder", errno) + " " +
                                  table_.Path(op.entry) + " ***");
                    kept = true;
                    continue;
                }
                struct stat st{};
                bool there = ::fstatat(work_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
                // An exchange made in two steps left the old one under the aside name.
                if (!there && op.kind == kExchange) {
                    name = AsideName(op.entry);
                    there = ::fstatat(work_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
                }
                if (!there) continue;  // moved already
                held = name.c_str();
                const Entry& e = table_.entries[op.entry];
                // The folders on the way, made as needed.
                const int base = layout.Folder(e.parent);
                const std::string target(table_.Name(e));
                if (base >= 0) {
                    if (S_ISDIR(st.st_mode) &&
                        (::mkdirat(base, target.c_str(), st.st_mode & 07777) == 0 || errno == EEXIST)) {
                        ::unlinkat(work_.get(), held, AT_REMOVEDIR);
                        kept = true;
                        continue;
                    }
                    if (CopyOut(work_.get(), held, base, target.c_str())) {
                        kept = true;
                        continue;
                    }
                }
                host_.logline(WithReason("Could not move the old version into the backup folder", errno) + " " +
                              table_.Path(op.entry) + " ***");
                kept = true;
            }
        }
    }
    Cleanup(kept, true);
    return true;
}

// Removes the work folder and what a run put there that is no one's
// data: before the commit, the staged new files (known by their inodes
// once the plan is made); never an old entry set aside. Whatever old entry
// is still in it keeps the folder and its journal, and is named. The backup
// folder goes too when it holds nothing.
void Applier::Cleanup(bool keepbackup, bool committed) {
    if (work_) {
        std::vector<std::uint64_t> staged(table_.entries.size(), 0);
        for (const Op& op : plan_)
            if (op.kind == kExchange || op.kind == kPutInPlace) staged[op.entry] = op.staged;
        DIR* d = ::fdopendir(::dup(work_.get()));
        std::vector<std::string> names;
        if (d) {
            while (dirent* de = ::readdir(d)) {
                const std::string c = de->d_name;
                if (c != "." && c != "..") names.push_back(c);
            }
            ::closedir(d);
        }
        bool left = false;
        for (const std::string& c : names) {
            if (c == kJournalName) continue;  // last: it is what tells an unfinished run
            if (c == std::string(kJournalName) + ".new") {
                ::unlinkat(work_.get(), c.c_str(), 0);
                continue;
            }
            const bool number = c.size() > 1 && c.size() < 12 &&
                                c.find_first_not_of("0123456789", 1) == std::string::npos;
            const std::uint64_t entry = number ? std::stoull(c.substr(1)) : UINT64_MAX;
            bool ours = false;
            if (committed && nobackup_ && number) {
                // Old versions in a copy this run made: no one's to keep.
                if (::unlinkat(work_.get(), c.c_str(), 0) == 0 ||
                    (errno == EISDIR && ::unlinkat(work_.get(), c.c_str(), AT_REMOVEDIR) == 0))
                    continue;
            }
            if (!committed && number && c[0] == 'n' && entry < staged.size()) {
                struct stat st{};
                ours = plan_.empty() ||
                       (::fstatat(work_.get(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        (staged[entry] == 0 || st.st_ino == staged[entry]));
            }
            if (ours && ::unlinkat(work_.get(), c.c_str(), 0) == 0) continue;
            left = true;
        }
        ::fsync(work_.get());
        if (left) {
            res_.detail = "Old versions are still in " + JoinPath(dirpath_, workname_) + ".";
            host_.logline(res_.detail + " ***");
            work_.Reset();
            journal_.Reset();
        } else {
            ::unlinkat(work_.get(), kJournalName, 0);
            journal_.Reset();
            work_.Reset();
            ::unlinkat(dir_.get(), workname_.c_str(), AT_REMOVEDIR);
        }
    }
    if (!backupname_.empty()) {
        if (!keepbackup && ::unlinkat(parent_.get(), backupname_.c_str(), AT_REMOVEDIR) == 0)
            backupname_.clear();
        else
            res_.backup = JoinPath(ExtractFilePath(dirpath_), backupname_);
    }
    ::syncfs(dir_.get());
}

bool Applier::Recover(const std::string& workname) {
    workname_ = workname;
    work_.Reset(OpenFolderAt(dir_.get(), workname.c_str()));
    if (!work_) {
        Fail(WithReason("Could not open the work folder of an interrupted run", errno), workname);
        return false;
    }
    Fd j(::openat(work_.get(), kJournalName, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    std::string bytes;
    if (j) {
        char buf[1 << 16];
        for (;;) {
            const ssize_t got = ::read(j.get(), buf, sizeof buf);
            if (got <= 0) break;
            bytes.append(buf, static_cast<std::size_t>(got));
        }
    }
    // No journal: the run ended before it staged anything.
    char state = 'S';
    if (bytes.size() >= 8 + 16 + 4 && std::memcmp(bytes.data(), kJournalMagic, 4) == 0) {
        state = bytes[4];
        if (bytes.compare(8, 16, patchdigest_) != 0) {
            Fail("An interrupted run of another patch is in the folder: apply that patch to finish it.",
                 JoinPath(dirpath_, workname));
            work_.Reset();
            return false;
        }
        std::size_t pos = 24;
        auto get = [&](int n, std::uint64_t& v) {
            if (bytes.size() - pos < static_cast<std::size_t>(n)) return false;
            v = 0;
            for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[pos + i])) << (8 * i);
            pos += static_cast<std::size_t>(n);
            return true;
        };
        std::uint64_t len = 0, count = 0;
        bool ok = get(4, len) && bytes.size() - pos >= len;
        if (ok) {
            backupname_ = bytes.substr(pos, len);
            pos += len;
            ok = backupname_.find('/') == std::string::npos && get(8, count) && count <= table_.entries.size() * 2;
        }
        for (std::uint64_t k = 0; ok && k < count; ++k) {
            Op op;
            std::uint64_t kind = 0, entry = 0;
            ok = get(1, kind) && get(4, entry) && get(8, op.staged) && get(8, op.old) && kind >= 1 && kind <= 5 &&
                 entry < table_.entries.size();
            op.kind = static_cast<std::uint8_t>(kind);
            op.entry = static_cast<std::uint32_t>(entry);
            if (ok) plan_.push_back(op);
        }
        if (!ok) {
            if (state != 'S') {
                Fail("The journal of an interrupted run is damaged.", JoinPath(dirpath_, workname));
                work_.Reset();
                return false;
            }
            plan_.clear();
        }
        journal_ = std::move(j);
    } else {
        state = 'S';
    }
    if (backupname_.find('/') != std::string::npos || backupname_ == "." || backupname_ == "..") backupname_.clear();
    if (state == 'C') {
        host_.logline("An interrupted run had put every new file in place: finishing it.");
        Commit();
        res_.recovered = "finished";
        return true;
    }
    if (state == 'P') {
        // Finish when every step not made can still be made: the staged
        // files are there and the old entries unchanged.
        bool canfinish = true;
        for (const Op& op : plan_) {
            if (OpDone(op)) continue;
            struct stat st{};
            const Entry& e = table_.entries[op.entry];
            const int pfd = chain_->Folder(e.parent);
            const std::string name(table_.Name(e));
            const bool there = pfd >= 0 && ::fstatat(pfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            struct stat w{};
            const bool staged = ::fstatat(work_.get(), StagedName(op.entry).c_str(), &w, AT_SYMLINK_NOFOLLOW) == 0;
            // The old entry must be the one verified, content and all.
            auto unchanged = [&] {
                if (!there || st.st_ino != op.old) return false;
                if (e.oldkind == folder::kLink) {
                    std::string link;
                    return ReadLinkAt(pfd, name.c_str(), link) && link == table_.OldLink(e);
                }
                if (st.st_size != e.oldsize) return false;
                Fd f(::openat(pfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
                std::int64_t size = 0;
                return f && table_.OldMatches(e, DigestFd(f.get(), size));
            };
            switch (op.kind) {
                case kExchange: {
                    // Or half done in two steps: the old one already aside.
                    struct stat a{};
                    const bool aside = ::fstatat(work_.get(), AsideName(op.entry).c_str(), &a,
                                                 AT_SYMLINK_NOFOLLOW) == 0 && a.st_ino == op.old;
                    canfinish = staged && w.st_ino == op.staged && (aside ? !there : unchanged());
                    break;
                }
                case kSetAside: canfinish = unchanged(); break;
                case kSetAsideDir: canfinish = there && S_ISDIR(st.st_mode); break;
                // The name may still hold the entry an earlier step sets aside.
                case kMakeFolder: canfinish = true; break;
                case kPutInPlace: canfinish = staged && w.st_ino == op.staged; break;
            }
            if (!canfinish) break;
        }
        if (canfinish) {
            host_.logline("An interrupted run had staged every new file: finishing it.");
            for (std::size_t k = 0; k < plan_.size(); ++k) {
                if (OpDone(plan_[k])) continue;
                if (!DoOp(plan_[k], false)) {
                    const int err = errno;
                    Undo(k);
                    res_.recovered = "rolled back";
                    host_.logline(WithReason("Could not finish the interrupted run", err) + " " +
                                  table_.Path(plan_[k].entry) + "; rolled it back ***");
                    Cleanup(false, false);
                    return true;
                }
            }
            Commit();
            res_.recovered = "finished";
            return true;
        }
        host_.logline("An interrupted run cannot be finished (its files changed since): rolling it back.");
        Undo(plan_.size());
    } else {
        host_.logline("An interrupted run had not staged every new file: rolling it back.");
    }
    Cleanup(false, false);
    res_.recovered = "rolled back";
    return true;
}

void Applier::Run(const std::string& dir, const std::string& patch) {
    RaiseDescriptorLimit();
    if (!OpenPatch(patch)) return;
    // The folder: a link to it is followed once, as the user named it.
    char* real = ::realpath(dir.c_str(), nullptr);
    if (!real) {
        Fail(WithReason("Folder not found (folder to be patched)", errno), dir);
        return;
    }
    dirpath_ = real;
    std::free(real);
    dir_.Reset(::open(dirpath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) {
        Fail(WithReason("Could not open the folder", errno), dir);
        return;
    }
    const bool writes = !opt_.test;
    if (writes) {
        if (dirpath_ == "/") {
            Fail("The top folder of the system cannot be patched in place.", dir);
            return;
        }
        parent_.Reset(::open(ExtractFilePath(dirpath_).empty() ? "/" : ExtractFilePath(dirpath_).c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent_ || ::flock(dir_.get(), LOCK_EX | LOCK_NB) != 0) {
            Fail(parent_ ? "Another run is patching this folder." : WithReason("Could not open the folder's parent", errno),
                 dir);
            return;
        }
    }
    chain_ = std::make_unique<Chain>(dir_.get(), table_);
    // A run that was killed: finish it or roll it back first.
    {
        DIR* d = ::fdopendir(::dup(dir_.get()));
        std::vector<std::string> found;
        if (d) {
            while (dirent* de = ::readdir(d))
                if (std::string_view(de->d_name).starts_with(folder::kWorkPrefix)) found.push_back(de->d_name);
            ::closedir(d);
        }
        std::sort(found.begin(), found.end());
        for (const std::string& w : found) {
            if (!writes) {
                Fail("An interrupted run is in the folder: apply the patch to finish it first.",
                     JoinPath(dirpath_, w));
                return;
            }
            if (!Recover(w)) return;
            plan_.clear();
            backupname_.clear();
            host_.logline("The interrupted run was " + res_.recovered + ".");
            if (res_.recovered == "finished") {
                res_.outcome = Outcome::Done;
                res_.message = "An interrupted run of this patch was finished: the folder is patched.";
                return;
            }
        }
    }
    if (!Verify()) {
        if (host_.StopRequested()) res_.outcome = Outcome::Stopped, res_.message = "Stopped. Nothing was changed.";
        return;
    }
    // One entry at a time to the log and the caller: a list of every entry
    // would be the largest thing in memory on a tree of small files.
    for (std::size_t i = 0; i < table_.entries.size(); ++i) {
        if (!Touched(table_, i)) continue;
        ++res_.changed;
        const FolderFileReport f = ReportOf(table_, i);
        host_.logline(f.change + ": " + f.path + (f.from.empty() ? "" : " (from " + f.from + ")"));
        if (opt_.onfile) opt_.onfile(f);
        else res_.files.push_back(f);
    }
    if (!writes) {
        if (!Rebuild(false)) {
            if (host_.StopRequested()) res_.outcome = Outcome::Stopped, res_.message = "Stopped. Nothing was changed.";
            return;
        }
        res_.outcome = Outcome::Done;
        res_.message = "The patch applies: every new file was rebuilt and verified.";
        host_.logline(res_.message);
        return;
    }

    // Staging: a work folder of our own inside the folder, the backup folder
    // beside it, then the journal.
    for (int k = 0; k < kMaxNameCounter; ++k) {
        const std::string name = std::string(folder::kWorkPrefix) + ZeroPad(k, 4);
        if (ops_.MakeFolder(dir_.get(), name.c_str(), 0700)) {
            workname_ = name;
            break;
        }
        if (errno != EEXIST) break;
    }
    work_.Reset(workname_.empty() ? -1 : OpenFolderAt(dir_.get(), workname_.c_str()));
    if (!work_) {
        Fail(WithReason("Could not create a work folder inside the folder", errno), dir);
        return;
    }
    auto abandon = [&] {
        Cleanup(false, false);
        if (host_.StopRequested()) {
            res_.outcome = Outcome::Stopped;
            res_.message = "Stopped. Nothing was changed.";
        }
    };
    if (nobackup_ ? !WriteJournal('S') : !MakeBackupFolder()) return abandon();
    stagedino_.assign(table_.entries.size(), 0);
    if (!Rebuild(true)) return abandon();
    std::string().swap(kept_);  // read by the rebuild only
    std::vector<std::int64_t>().swap(keptat_);
    if (!StageCopiesAndLinks()) return abandon();
    if (host_.StopRequested()) return abandon();
    // The plan, with the inodes that tell a step made from one not made.
    auto inode = [&](std::uint32_t entry) -> std::uint64_t {
        if (stagedino_[entry] != 0) return stagedino_[entry];  // a file: looked at when it was made
        struct stat st{};
        return ::fstatat(work_.get(), StagedName(entry).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0;
    };
    const std::size_t n = table_.entries.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Entry& e = table_.entries[i];
        if (!Touched(table_, i)) continue;
        const auto idx = static_cast<std::uint32_t>(i);
        if (e.oldkind == e.newkind && e.oldkind != folder::kFolder)
            plan_.push_back({kExchange, idx, inode(idx), seen_[i].ino});
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Entry& e = table_.entries[i];
        if (Touched(table_, i) && (e.oldkind == folder::kFile || e.oldkind == folder::kLink) && e.oldkind != e.newkind)
            plan_.push_back({kSetAside, static_cast<std::uint32_t>(i), 0, seen_[i].ino});
    }
    for (std::size_t i = n; i-- > 0;) {  // the deepest first
        const Entry& e = table_.entries[i];
        if (e.oldkind == folder::kFolder && e.newkind != folder::kFolder && !keptfolder_[i])
            plan_.push_back({kSetAsideDir, static_cast<std::uint32_t>(i), 0, seen_[i].ino});
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Entry& e = table_.entries[i];
        if (e.newkind == folder::kFolder && e.oldkind != folder::kFolder)
            plan_.push_back({kMakeFolder, static_cast<std::uint32_t>(i), 0, 0});
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Entry& e = table_.entries[i];
        if (Touched(table_, i) && (e.newkind == folder::kFile || e.newkind == folder::kLink) && e.oldkind != e.newkind)
            plan_.push_back({kPutInPlace, static_cast<std::uint32_t>(i), inode(static_cast<std::uint32_t>(i)), 0});
    }
    // Staged files on the disk before the plan that uses them.
    ::syncfs(work_.get());
    if (!WriteJournal('P')) return abandon();
    if (opt_.killat && opt_.killat(-1)) return;
    if (!Swap()) {
        if (killed_) return;  // the seam's kill: everything stays for the next run
        return abandon();
    }
    res_.swaps = static_cast<std::int64_t>(plan_.size());
    if (!Commit() && killed_) return;
    for (std::size_t i = 0; i < n; ++i)
        if (keptfolder_[i])
            host_.logline("Kept the folder " + table_.Path(i) + ": it holds entries the patch does not name.");
    res_.outcome = Outcome::Done;
    res_.message = "The folder was patched: " + std::to_string(res_.changed) + " entries changed.";
    host_.logline(res_.message);
    if (!res_.backup.empty()) host_.logline("The old versions are kept in " + res_.backup);
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

// Copies every entry of from into to: files with their permission bits,
// links as links, folders; a run's work folder at the top is left out.
bool CopyTree(Host& host, int from, int to, bool top) {
    DIR* d = ::fdopendir(::dup(from));
    if (!d) return false;
    std::vector<std::string> names;
    while (dirent* de = ::readdir(d)) {
        const std::string n = de->d_name;
        if (n == "." || n == ".." || (top && n.starts_with(folder::kWorkPrefix))) continue;
        names.push_back(n);
    }
    ::closedir(d);
    for (const std::string& n : names) {
        if (host.StopRequested()) return false;
        struct stat st{};
        if (::fstatat(from, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISDIR(st.st_mode)) {
            if (::mkdirat(to, n.c_str(), 0700) != 0) return false;
            Fd a(OpenFolderAt(from, n.c_str())), b(OpenFolderAt(to, n.c_str()));
            if (!a || !b || !CopyTree(host, a.get(), b.get(), false) || ::fchmod(b.get(), st.st_mode & 07777) != 0)
                return false;
        } else if (S_ISLNK(st.st_mode)) {
            std::string target;
            if (!ReadLinkAt(from, n.c_str(), target) || ::symlinkat(target.c_str(), to, n.c_str()) != 0)
                return false;
        } else if (S_ISREG(st.st_mode)) {
            Fd a(::openat(from, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
            Fd b(::openat(to, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!a || !b) return false;
            std::unique_ptr<char[]> buf(new char[kIoBlock]);
            for (;;) {
                const ssize_t got = ::read(a.get(), buf.get(), kIoBlock);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return false;
                if (got == 0) break;
                if (!WriteAll(b.get(), buf.get(), static_cast<std::size_t>(got))) return false;
            }
            if (::fchmod(b.get(), st.st_mode & 0777) != 0) return false;
        }
        // Devices, pipes and sockets are not part of a patched tree.
    }
    return true;
}

}  // namespace

ApplyFolderResult ApplyFolderPatch(Host& host, const std::string& dir, const std::string& patch,
                                   const ApplyFolderOptions& options) {
    ApplyFolderResult res;
    BusyGuard busy(host);
    if (options.output.empty()) {
        Applier a(host, options, res);
        a.Run(dir, patch);
        return res;
    }
    // Into a new folder: the folder is verified and rebuilt into digests
    // first, then copied whole into the new folder, which is patched in
    // place without a backup. The folder itself is only read.
    ApplyFolderOptions test = options;
    test.test = true;
    test.output.clear();
    test.onfile = nullptr;  // listed once, by the run that writes
    {
        Applier t(host, test, res);
        t.Run(dir, patch);
    }
    if (res.outcome != Outcome::Done) return res;
    res = ApplyFolderResult{};
    if (::mkdir(options.output.c_str(), 0777) != 0) {
        res.message = WithReason("Could not create the new folder.", errno);
        res.detail = options.output;
        host.logline(res.message + " " + res.detail + " ***");
        return res;
    }
    bool copied = false;
    {
        Fd from(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        Fd to(::open(options.output.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        host.logline("Copying the folder into " + options.output);
        copied = from && to && CopyTree(host, from.get(), to.get(), true);
    }
    if (copied) {
        ApplyFolderOptions inplace = options;
        inplace.output.clear();
        Applier a(host, inplace, res, true);
        a.Run(options.output, patch);
    } else if (res.message.empty()) {
        res.outcome = host.StopRequested() ? Outcome::Stopped : Outcome::Failed;
        res.message = host.StopRequested() ? "Stopped. Nothing was changed."
                                           : WithReason("Could not copy the folder.", errno);
        res.detail = options.output;
    }
    if (res.outcome != Outcome::Done) {
        // The new folder is this run's own: nothing of it is kept.
        ::nftw(options.output.c_str(), RemoveOne, 64, FTW_DEPTH | FTW_PHYS);
    }
    return res;
}

FolderPatchInfo ReadFolderPatchInfo(const std::string& patch) {
    FolderPatchInfo info;
    File f;
    if (!f.Open(patch, File::Mode::Read)) {
        info.failure = WithReason("Could not open patch file.", f.Error());
        return info;
    }
    const std::int64_t size = f.Size();
    folder::Header h;
    if (std::string why = folder::ReadHeader(f.fd(), size, h); !why.empty()) {
        info.failure = why;
        return info;
    }
    info.patchsize = h.patchsize;
    info.entries = h.entries;
    info.oldlen = h.oldlen;
    info.newlen = h.newlen;
    info.digest = HashToHex(h.digest);
    info.digestok = folder::ComputeDigest(f.fd(), size) == h.digest;
    if (!info.digestok) {
        info.failure = "The patch file is not the original patch file.  It may be corrupt.";
        return info;
    }
    Table t;
    if (std::string why = folder::ReadTable(f.fd(), h, t); !why.empty()) {
        info.failure = why;
        return info;
    }
    for (std::size_t i = 0; i < t.entries.size(); ++i)
        if (Touched(t, i)) info.files.push_back(ReportOf(t, i));
    format2::Preamble pre;
    std::int64_t streams = 0;
    if (std::string why = folder::ReadBody(f.fd(), h, pre, streams); !why.empty()) {
        info.failure = why;
        return info;
    }
    format2::BodySummary summary;
    if (!format2::SummarizeBodyAt(f.fd(), streams, h.oldlen, h.newlen, pre, summary))
        info.failure = summary.failure;
    return info;
}

}  // namespace vfp
