// What a hostile environment does to a file being patched: standard
// streams closed, links, another program swapping or appending to the file
// mid-run, readers polling the name, runs killed at random, metadata, huge
// and sparse files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "applypatch.h"
#include "createpatch.h"
#include "file.h"
#include "recording_host.h"
#include "replace.h"
#include "temp_dir.h"

extern char** environ;

namespace vfp {
namespace {

namespace fs = std::filesystem;
using test::RecordingHost;
using test::TempDir;

std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

std::string RandomText(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

// Starts the built velpatch in folder with the given standard descriptors
// closed (the others on /dev/null).
pid_t SpawnVelpatch(const std::vector<std::string>& args, const std::string& folder,
                    const std::set<int>& closed) {
    std::vector<std::string> own(args);
    std::vector<char*> argv{const_cast<char*>(VELPATCH_PATH)};
    for (auto& a : own) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd <= 2; ++fd) {
        if (closed.count(fd))
            posix_spawn_file_actions_addclose(&fa, fd);
        else
            posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                             0);
    }
    posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, VELPATCH_PATH, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int WaitFor(pid_t pid) {
    int ws = 0;
    if (pid < 0 || ::waitpid(pid, &ws, 0) != pid) return -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 1000 + WTERMSIG(ws);
}

// A patch from old to new, made in dir as name.
std::string MakePatch(const TempDir& dir, const std::string& old, const std::string& now,
                      const std::string& name) {
    RecordingHost maker;
    const std::string o = dir.Write(name + ".old", old), n = dir.Write(name + ".new", now);
    const std::string p = dir.File(name);
    createpatchfile(maker, o, n, p);
    fs::remove(o);
    fs::remove(n);
    return p;
}

// ---- closed standard streams ----

struct ClosedCase {
    const char* name;
    std::set<int> closed;
};

class ClosedStreams : public ::testing::TestWithParam<ClosedCase> {};

// No file the run opens may become a standard stream: the file, its backup
// and the patch hold only their own bytes.
TEST_P(ClosedStreams, NoLogTextEndsUpInAFile) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string text = "hello one world one\n";
    dir.Write("f", text);
    EXPECT_EQ(WaitFor(SpawnVelpatch({"replace", "f", "one", "two"}, dir.path(), c.closed)), 0);
    EXPECT_EQ(TempDir::Read(dir.File("f")), "hello two world two\n");
    EXPECT_EQ(TempDir::Read(dir.File("f_patchbakup_0000")), text);

    dir.Write("o", "the original bytes");
    dir.Write("n", "the changed bytes!");
    EXPECT_EQ(WaitFor(SpawnVelpatch({"create", "o", "n", "p.patch"}, dir.path(), c.closed)), 0);
    RecordingHost host;
    std::string backup, produced;
    ASSERT_TRUE(applypatchfile(host, dir.File("o"), dir.File("p.patch"), backup, produced, true))
        << "the patch written with closed streams must be whole";

    dir.Write("t", "the original bytes");
    EXPECT_EQ(WaitFor(SpawnVelpatch({"apply", "t", "p.patch"}, dir.path(), c.closed)), 0);
    EXPECT_EQ(TempDir::Read(dir.File("t")), "the changed bytes!");
    EXPECT_EQ(TempDir::Read(dir.File("t_patchbakup_0000")), "the original bytes");
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedStreams,
                         ::testing::Values(ClosedCase{"in", {0}}, ClosedCase{"out", {1}},
                                           ClosedCase{"err", {2}}, ClosedCase{"outerr", {1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- links ----

enum class LinkKind { Symbolic, Chained, Hard };
struct LinkCase {
    const char* name;
    LinkKind kind;
    bool apply;  // else replace
};

class Links : public ::testing::TestWithParam<LinkCase> {};

// The file a link leads to is patched; the link stays a link; the backup
// lies beside that file. A second hard name keeps the old content, and the
// run says so.
TEST_P(Links, PatchTheFileTheyLeadTo) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string old = "version one of the library", now = "version two of the library";
    const std::string patch = c.apply ? MakePatch(dir, old, now, "p.patch") : std::string();
    const std::string real = dir.Write("libfoo.so.1.2.3", old);
    const std::string name = dir.File("libfoo.so");
    switch (c.kind) {
    case LinkKind::Symbolic: fs::create_symlink("libfoo.so.1.2.3", name); break;
    case LinkKind::Chained:
        fs::create_symlink("libfoo.so.1.2.3", dir.File("libfoo.so.1"));
        fs::create_symlink("libfoo.so.1", name);
        break;
    case LinkKind::Hard: fs::create_hard_link(real, name); break;
    }
    RecordingHost host;
    std::string note;
    if (c.apply) {
        std::string backup, produced;
        ApplyReport report;
        ASSERT_TRUE(applypatchfile(host, name, patch, backup, produced, false,
                                   std::function<std::string()>(), report));
        EXPECT_EQ(report.outcome, Outcome::Done);
        note = report.note;
    } else {
        std::int32_t count = 0;
        ReplaceReport report;
        ASSERT_EQ(findandreplaceinfile(host, "one", "two", name, count, true, false, true, false,
                                       false, false, report),
                  "");
        note = report.note;
    }
    if (c.kind == LinkKind::Hard) {
        EXPECT_EQ(TempDir::Read(name), now);
        EXPECT_EQ(TempDir::Read(real), old) << "the other name keeps the old content";
        EXPECT_NE(note.find("other names keep the old content"), std::string::npos) << note;
        EXPECT_EQ(TempDir::Read(name + "_patchbakup_0000"), old);
    } else {
        EXPECT_TRUE(fs::is_symlink(name));
        EXPECT_EQ(TempDir::Read(real), now);
        EXPECT_EQ(TempDir::Read(real + "_patchbakup_0000"), old);
        EXPECT_FALSE(TempDir::Exists(name + "_patchbakup_0000"));
        EXPECT_TRUE(host.HasLine(" - The file is a symbolic link; patching the file it leads to: " +
                                 fs::canonical(real).string()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Links,
    ::testing::Values(LinkCase{"ApplySymbolic", LinkKind::Symbolic, true},
                      LinkCase{"ApplyChained", LinkKind::Chained, true},
                      LinkCase{"ApplyHard", LinkKind::Hard, true},
                      LinkCase{"ReplaceSymbolic", LinkKind::Symbolic, false},
                      LinkCase{"ReplaceChained", LinkKind::Chained, false},
                      LinkCase{"ReplaceHard", LinkKind::Hard, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- another program at work on the file ----

struct SwapCase {
    const char* name;
    bool exchange;  // the file system exchanges names; else links
    bool apply;
};

class ChangedMeanwhile : public ::testing::TestWithParam<SwapCase> {};

// A host that runs something when a given log line is written.
struct HookHost : RecordingHost {
    std::string atline;
    std::function<void()> at;
    void Log(std::string_view line) override {
        RecordingHost::Log(line);
        if (at && line == atline) at();
    }
};

// Just before the swap another program renames the file away and writes a
// new one under its name: the new one stays, untouched, and the run fails
// saying why, leaving nothing of its own.
TEST_P(ChangedMeanwhile, FileSwappedUnderTheRunIsLeftAlone) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string patch =
        c.apply ? MakePatch(dir, "first words", "second words", "p.patch") : std::string();
    const std::string file = dir.Write("f", "first words");
    bool swapped = false;
    auto other = [&] {
        if (swapped) return;
        swapped = true;
        fs::rename(file, dir.File("moved"));
        dir.Write("f", "another program's file");
    };
    HookHost host;
    host.files.noExchange = !c.exchange;
    if (c.exchange)  // inside the swap itself
        host.files.beforeExchange = [&](const std::string&, const std::string&) { other(); };
    else  // the last line before it
        host.atline = c.apply ? " - Attempting to rename the original file to a backup file."
                              : " - New file is the correct size.";
    if (!c.exchange) host.at = other;
    std::string message;
    if (c.apply) {
        std::string backup, produced;
        EXPECT_FALSE(applypatchfile(host, file, patch, backup, produced, false));
        ASSERT_FALSE(host.messages.empty());
        message = host.messages.back().title;
    } else {
        std::int32_t count = 0;
        message = findandreplaceinfile(host, "first", "third", file, count, true, false, true,
                                       false, false, false);
    }
    EXPECT_TRUE(swapped);
    EXPECT_EQ(message, kChangedMeanwhile);
    EXPECT_EQ(TempDir::Read(file), "another program's file");
    EXPECT_EQ(TempDir::Read(dir.File("moved")), "first words");
    std::set<std::string> expected{"f", "moved"};
    if (c.apply) expected.insert("p.patch");
    EXPECT_EQ(Listing(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedMeanwhile,
                         ::testing::Values(SwapCase{"ApplyExchange", true, true},
                                           SwapCase{"ApplyLink", false, true},
                                           SwapCase{"ReplaceExchange", true, false},
                                           SwapCase{"ReplaceLink", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class WrittenMeanwhile : public ::testing::TestWithParam<SwapCase> {};

// Another program writes into the file (same size, in place, ignoring the
// lock) after the run's last check and just before the name moves on: the
// run notices, puts the file back under its name with the writer's bytes
// and fails saying why, leaving nothing of its own.
TEST_P(WrittenMeanwhile, WriterBytesStayUnderTheName) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string patch =
        c.apply ? MakePatch(dir, "first words", "second words", "p.patch") : std::string();
    const std::string file = dir.Write("f", "first words");
    // Last modified long ago, so that the write shows in its times however
    // coarse the clock.
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), past, 0), 0);
    bool wrote = false;
    auto writer = [&](const std::string&, const std::string&) {
        if (wrote) return;
        wrote = true;
        const int fd = ::open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "WRITER-DATA", 11), 11);
        ::close(fd);
    };
    RecordingHost host;
    if (c.exchange) {
        host.files.beforeExchange = writer;
    } else {
        host.files.noExchange = true;
        host.files.beforeLink = writer;
    }
    std::string message;
    if (c.apply) {
        std::string backup, produced;
        EXPECT_FALSE(applypatchfile(host, file, patch, backup, produced, false));
        ASSERT_FALSE(host.messages.empty());
        message = host.messages.back().title;
    } else {
        std::int32_t count = 0;
        message = findandreplaceinfile(host, "first", "fifth", file, count, true, false, true,
                                       false, false, false);
    }
    EXPECT_TRUE(wrote);
    EXPECT_EQ(message, kChangedMeanwhile);
    EXPECT_EQ(TempDir::Read(file), "WRITER-DATA");
    std::set<std::string> expected{"f"};
    if (c.apply) expected.insert("p.patch");
    EXPECT_EQ(Listing(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrittenMeanwhile,
                         ::testing::Values(SwapCase{"ApplyExchange", true, true},
                                           SwapCase{"ApplyLink", false, true},
                                           SwapCase{"ReplaceExchange", true, false},
                                           SwapCase{"ReplaceLink", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An append by a writer that does not take the lock, while the replace
// runs: the file keeps what was appended and is not swapped.
TEST(ChangedMeanwhileAppend, AppendDuringAReplaceIsNotLost) {
    TempDir dir;
    const std::string file = dir.Write("log.txt", "one line\n");
    struct Hook : RecordingHost {
        std::string file;
        void Log(std::string_view line) override {
            RecordingHost::Log(line);
            if (line == " - Checking that the new file is the correct size.")
                std::ofstream(file, std::ios::app) << "appended\n";
        }
    } hook;
    hook.file = file;
    std::int32_t count = 0;
    EXPECT_EQ(findandreplaceinfile(hook, "one", "two", file, count, true, false, true, false,
                                   false, false),
              kChangedMeanwhile);
    EXPECT_EQ(TempDir::Read(file), "one line\nappended\n");
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"log.txt"});
}

// A reader polling the name while the file is patched over and over never
// finds it missing.
TEST(AtomicSwap, TheNameNeverGoesMissing) {
    TempDir dir;
    const std::string file = dir.Write("f", "state one");
    std::atomic<bool> done{false};
    std::atomic<int> missing{0}, looks{0};
    std::thread poller([&] {
        struct stat st {};
        while (!done.load()) {
            if (::stat(file.c_str(), &st) != 0) ++missing;
            ++looks;
        }
    });
    RecordingHost host;
    std::int32_t count = 0;
    for (int i = 0; i < 150; ++i) {
        const bool even = i % 2 == 0;
        ASSERT_EQ(findandreplaceinfile(host, even ? "one" : "two", even ? "two" : "one", file,
                                       count, true, false, true, false, false, false),
                  "");
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path() != file) fs::remove(e.path());
    }
    done = true;
    poller.join();
    EXPECT_GT(looks.load(), 150);
    EXPECT_EQ(missing.load(), 0);
}

// ---- killed runs ----

// SIGKILL at random moments of a create and an apply: what is left is the
// inputs, the file under its name (old or new bytes), a whole patch or
// none, a backup holding the original; never a half-written file.
TEST(KilledRuns, LeaveNoLeftovers) {
    TempDir dir;
    const std::string old = RandomText(6 << 20, 3);
    std::string now = old;
    for (std::size_t at = 1000; at < now.size(); at += 200000) now[at] ^= 0x20;
    dir.Write("o", old);
    dir.Write("n", now);
    const std::string patch = MakePatch(dir, old, now, "ready.patch");
    std::mt19937 rng(11);
    for (int round = 0; round < 8; ++round) {
        const bool apply = round % 2 == 1;
        if (apply) dir.Write("t", old);
        const auto before = Listing(dir.path());
        const pid_t pid = SpawnVelpatch(apply ? std::vector<std::string>{"apply", "t", "ready.patch"}
                                              : std::vector<std::string>{"create", "o", "n", "k.patch"},
                                        dir.path(), {});
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150000));
        ::kill(pid, SIGKILL);
        WaitFor(pid);
        for (const std::string& name : Listing(dir.path())) {
            if (before.count(name)) continue;
            const std::string content = TempDir::Read(dir.File(name));
            if (name == "k.patch") {
                RecordingHost host;
                std::string b, p;
                EXPECT_TRUE(applypatchfile(host, dir.File("o"), dir.File(name), b, p, true))
                    << "a patch that has its name is whole";
            } else {
                // Only in the microseconds between naming the verified
                // output and the swap: the original moved aside, or the
                // whole new file; never a part of either.
                EXPECT_TRUE(apply && (content == old || content == now)) << "left behind: " << name;
            }
            fs::remove(dir.File(name));
        }
        if (apply) {
            const std::string t = TempDir::Read(dir.File("t"));
            EXPECT_TRUE(t == old || t == now);
        }
    }
}

// ---- metadata ----

TEST(Metadata, SetIdBitsAttributesAndAclAreCarriedOver) {
    TempDir dir;
    const std::string file = dir.Write("tool", "call one");
    ASSERT_EQ(::chmod(file.c_str(), 06755), 0);
    const bool xattrs = ::setxattr(file.c_str(), "user.origin", "lab", 3, 0) == 0;
    const bool acl =
        std::system(("setfacl -m u:nobody:rw '" + file + "' 2>/dev/null").c_str()) == 0;
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    RecordingHost host;
    std::int32_t count = 0;
    ASSERT_EQ(findandreplaceinfile(host, "one", "two", file, count, true, false, true, false,
                                   false, false),
              "");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << "set-ID bits, kept with the owner";
    if (xattrs) {
        char value[8] = {};
        EXPECT_EQ(::getxattr(file.c_str(), "user.origin", value, sizeof value), 3);
        EXPECT_EQ(std::string(value, 3), "lab");
    }
    if (acl) {
        const std::string out = dir.File("acl.txt");
        ASSERT_EQ(std::system(("getfacl -c '" + file + "' > '" + out + "' 2>/dev/null").c_str()), 0);
        EXPECT_NE(TempDir::Read(out).find("user:nobody:rw-"), std::string::npos);
    }
    if (!xattrs || !acl) GTEST_SKIP() << "this file system or machine lacks user attributes or setfacl";
}

// ---- large and sparse files ----

// A file of another size is refused on its size: its digest is never asked
// for, however large it is.
TEST(SizeFirst, WrongSizeIsRefusedUnread) {
    TempDir dir;
    const std::string patch = MakePatch(dir, "twenty bytes of text", "twenty bytes changed", "p");
    const std::string big = dir.File("huge");
    { std::ofstream(big) << ""; }
    ASSERT_EQ(::truncate(big.c_str(), std::int64_t{5} << 30), 0);
    RecordingHost host;
    int digests = 0;
    std::string backup, produced;
    ApplyReport report;
    EXPECT_FALSE(applypatchfile(host, big, patch, backup, produced, false,
                                [&] { ++digests; return std::string(); }, report));
    EXPECT_EQ(digests, 0);
    EXPECT_EQ(report.outcome, Outcome::NotApplicable);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].title, "The file to be patched is not of the correct size.");
}

// Holes stay holes: a 256 MiB file with two short data regions.
TEST(Sparse, ReplaceKeepsHoles) {
    TempDir dir;
    const std::string file = dir.File("disk.img");
    {
        std::ofstream f(file, std::ios::binary);
        f << "boot sector one";
        f.seekp(200 << 20);
        f << "a later block with one word";
    }
    ASSERT_EQ(::truncate(file.c_str(), 256 << 20), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    if (!IsSparse(st)) GTEST_SKIP() << "this file system has no holes";
    RecordingHost host;
    std::int32_t count = 0;
    ASSERT_EQ(findandreplaceinfile(host, "one", "two", file, count, true, false, true, false,
                                   false, false),
              "");
    EXPECT_EQ(count, 2);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 256 << 20);
    EXPECT_LT(st.st_blocks * 512, 4 << 20) << "the output was filled";
    std::ifstream f(file, std::ios::binary);
    f.seekg(200 << 20);
    std::string word(27, '\0');
    f.read(word.data(), 27);
    EXPECT_EQ(word, "a later block with two word");
}

// Apply in both formats: the patched file of a sparse original is sparse,
// its trailing hole included.
TEST(Sparse, ApplyKeepsHoles) {
    TempDir dir;
    auto image = [&](const std::string& name, const char* word) {
        const std::string path = dir.File(name);
        {
            std::ofstream f(path, std::ios::binary);
            f << "boot sector " << word;
            f.seekp(6 << 20);
            f << "a later block";
        }
        EXPECT_EQ(::truncate(path.c_str(), 16 << 20), 0);
        return path;
    };
    const std::string old = image("old.img", "one"), now = image("new.img", "two");
    struct stat st {};
    ASSERT_EQ(::stat(old.c_str(), &st), 0);
    if (!IsSparse(st)) GTEST_SKIP() << "this file system has no holes";
    for (int format : {1, 2}) {
        SCOPED_TRACE(format);
        RecordingHost host;
        CreatePatchOptions options;
        options.format = format;
        const std::string patch = dir.File("p" + std::to_string(format));
        ASSERT_EQ(createpatchfile(host, old, now, patch, options), patch);
        const std::string target = image("t" + std::to_string(format), "one");
        std::string backup, produced;
        ASSERT_TRUE(applypatchfile(host, target, patch, backup, produced, false));
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 16 << 20);
        EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the output was filled";
        EXPECT_EQ(TempDir::Read(target), TempDir::Read(now));
    }
}

}  // namespace
}  // namespace vfp

namespace vfp {
namespace {

// ---- reasons ----

struct ReasonCase {
    const char* name;
    const char* script;   // run by sh in a folder holding o, n, t and p.patch
    const char* reason;   // must appear on standard error
    bool fewdescriptors = false;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class Reasons : public ::testing::TestWithParam<ReasonCase> {};

// A failure of the system is named as the system names it, also under -q,
// and never passed off as a wrong or missing file.
TEST_P(Reasons, AreTheSystemsOwn) {
    const auto& c = GetParam();
    if (c.fewdescriptors && kSanitized)
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
    TempDir dir;
    dir.Write("o", "the original bytes");
    dir.Write("n", "the changed bytes!");
    dir.Write("t", "the original bytes");
    RecordingHost maker;
    createpatchfile(maker, dir.File("o"), dir.File("n"), dir.File("p.patch"));
    const std::string err = dir.File("err.txt");
    // Standard error through a pipe: a file-size limit must not reach it.
    const std::string cmd = "cd '" + dir.path() + "' && V='" + VELPATCH_PATH + "' && L=" +
                            std::string(300, 'x') + " && ( " + c.script +
                            "; echo $? > status ) 2>&1 >/dev/null | cat > '" + err + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_NE(TempDir::Read(dir.File("status")), "0\n");
    const std::string said = TempDir::Read(err);
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_EQ(said.find("wrong file"), std::string::npos) << said;
    EXPECT_EQ(said.find("not found"), std::string::npos) << said;
    EXPECT_EQ(TempDir::Read(dir.File("t")), "the original bytes");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reasons,
    ::testing::Values(
        ReasonCase{"ApplyFewDescriptors", "ulimit -n 5; \"$V\" apply -q t p.patch",
                   "Too many open files", true},
        ReasonCase{"CreateFewDescriptors", "ulimit -n 4; \"$V\" create -q o n q.patch",
                   "Too many open files", true},
        ReasonCase{"ApplyLongName", "\"$V\" apply -q \"$L\" p.patch", "File name too long"},
        ReasonCase{"ReplaceLongName", "\"$V\" replace -q \"$L\" a b", "File name too long"},
        ReasonCase{"CreateFileSizeLimit", "ulimit -f 0; \"$V\" create -q o n q.patch",
                   "File too large"}),
    [](const auto& info) { return std::string(info.param.name); });

// A patch may have any name the file system allows: its temporary name is
// short and of its own.
TEST(Names, PatchNameOfTheFullLengthIsWritten) {
    TempDir dir;
    const std::string o = dir.Write("o", "the original bytes");
    const std::string n = dir.Write("n", "the changed bytes!");
    const std::string patch = dir.File(std::string(255, 'p'));
    RecordingHost host;
    EXPECT_EQ(createpatchfile(host, o, n, patch), patch);
    EXPECT_EQ(host.Titles(), std::vector<std::string>{"Patch file successfully generated and tested."});
}

}  // namespace
}  // namespace vfp
