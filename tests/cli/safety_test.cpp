// The file-system edge: names planted where the operations create files,
// stop signals and closed pipes at every step of the built velpatch, two
// runs at once, and a full disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "applypatch.h"
#include "createpatch.h"
#include "recording_host.h"
#include "replace.h"
#include "selftest.h"
#include "temp_dir.h"

extern char** environ;

namespace vfp {
namespace {

namespace fs = std::filesystem;
using test::RecordingHost;
using test::TempDir;

std::string Bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>('a' + rng() % 20);
    return s;
}

std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// ---- planted names ----

enum class Planted { LinkToFile, LinkToNothing, RegularFile, Folder };

const char* const kPrecious = "precious bytes of someone else";

struct PlantCase {
    const char* name;
    const char* at;  // the name the operation would create
    // Runs the operation in dir; true when it succeeded.
    std::function<bool(const TempDir&, RecordingHost&)> run;
};

// An original and a patch for it, made in dir.
struct Prepared {
    std::string target, patch;
};
Prepared PreparePatch(const TempDir& dir) {
    RecordingHost maker;
    const std::string o = dir.Write("src.bin", "the original text");
    const std::string n = dir.Write("dst.bin", "the changed text!");
    const std::string patch = dir.File("p.patch");
    createpatchfile(maker, o, n, patch);
    return {dir.Write("report.doc", "the original text"), patch};
}

// A tested patch from orig to changed at patch; both inputs are kept in io.
void MakePatch(const TempDir& io, const std::string& orig, const std::string& changed,
               const std::string& patch) {
    const std::string o = io.Write("o", orig), n = io.Write("n", changed);
    RecordingHost maker;
    createpatchfile(maker, o, n, patch);
    ASSERT_EQ(maker.messages.back().title, "Patch file successfully generated and tested.");
}

bool Apply(const TempDir& dir, RecordingHost& host, bool testonly) {
    const Prepared p = PreparePatch(dir);
    std::string b, pr;
    const bool ok = applypatchfile(host, p.target, p.patch, b, pr, testonly);
    return ok && TempDir::Read(p.target) ==
                     (testonly ? "the original text" : "the changed text!");
}

bool Create(const TempDir& dir, RecordingHost& host, const std::string& typed) {
    const std::string o = dir.Write("src.bin", "the original text");
    const std::string n = dir.Write("dst.bin", "the changed text!");
    const std::string written = createpatchfile(host, o, n, typed);
    return !written.empty() &&
           host.messages.back().title == "Patch file successfully generated and tested.";
}

const PlantCase kPlantCases[] = {
    {"Apply", "generatedfile0000.tmp",
     [](const TempDir& d, RecordingHost& h) { return Apply(d, h, false); }},
    {"ApplyTest", "generatedfile0000.tmp",
     [](const TempDir& d, RecordingHost& h) { return Apply(d, h, true); }},
    {"CreateTemporaryPatch", ".out.patch.0000.tmp",
     [](const TempDir& d, RecordingHost& h) { return Create(d, h, d.File("out.patch")); }},
    {"CreateDefaultPatch", "generatedpatchfile.patch",
     [](const TempDir& d, RecordingHost& h) { return Create(d, h, ""); }},
    {"CreateTest", "generatedfile0000.tmp",
     [](const TempDir& d, RecordingHost& h) { return Create(d, h, d.File("out.patch")); }},
    {"SelfTestOriginal", "origfile",
     [](const TempDir& d, RecordingHost& h) {
         SelfTestInputs in{d.path(), 4, 3, 20, 1};
         return !randompatchtest(h, in).patchname.empty();
     }},
    {"SelfTestNewFile", "newfile",
     [](const TempDir& d, RecordingHost& h) {
         SelfTestInputs in{d.path(), 4, 3, 20, 1};
         return !randompatchtest(h, in).patchname.empty();
     }},
    {"ReplaceOutput", "report.doc_patchnewfile",
     [](const TempDir& d, RecordingHost& h) {
         const std::string f = d.Write("report.doc", "one two");
         std::int32_t n = 0;
         return findandreplaceinfile(h, "one", "two", f, n, true, false, true, false, false,
                                     false)
                    .empty() &&
                TempDir::Read(f) == "two two";
     }},
};

struct PlantParam {
    PlantCase op;
    Planted kind;
};

void PrintTo(const PlantParam& p, std::ostream* os) { *os << p.op.name; }

class PlantedNames : public ::testing::TestWithParam<PlantParam> {};

TEST_P(PlantedNames, AreNeverWrittenThroughNorRemoved) {
    const PlantParam& p = GetParam();
    TempDir dir, elsewhere;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // a folder of the user's own
    const std::string victim = elsewhere.Write("victim", kPrecious);
    const std::string at = dir.File(p.op.at);
    switch (p.kind) {
    case Planted::LinkToFile: fs::create_symlink(victim, at); break;
    case Planted::LinkToNothing: fs::create_symlink(elsewhere.File("nothing"), at); break;
    case Planted::RegularFile: dir.Write(p.op.at, kPrecious); break;
    case Planted::Folder: fs::create_directory(at); break;
    }

    RecordingHost host;
    const bool ok = p.op.run(dir, host);

    EXPECT_EQ(TempDir::Read(victim), kPrecious);
    EXPECT_FALSE(fs::exists(elsewhere.File("nothing"))) << "created through a dangling link";
    switch (p.kind) {
    case Planted::LinkToFile:
    case Planted::LinkToNothing:
        EXPECT_TRUE(fs::is_symlink(at));
        break;
    case Planted::RegularFile: EXPECT_EQ(TempDir::Read(at), kPrecious); break;
    case Planted::Folder: EXPECT_TRUE(fs::is_directory(at)); break;
    }
    EXPECT_TRUE(ok) << (host.messages.empty() ? "" : host.messages.back().title);
}

std::vector<PlantParam> PlantParams() {
    std::vector<PlantParam> v;
    for (const auto& op : kPlantCases)
        for (Planted k : {Planted::LinkToFile, Planted::LinkToNothing, Planted::RegularFile,
                          Planted::Folder})
            v.push_back({op, k});
    return v;
}

std::string PlantName(const PlantParam& p) {
    static const char* const kinds[] = {"LinkToFile", "LinkToNothing", "RegularFile", "Folder"};
    return std::string(p.op.name) + "_" + kinds[static_cast<int>(p.kind)];
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedNames, ::testing::ValuesIn(PlantParams()),
                         [](const auto& info) { return PlantName(info.param); });

// The self-test in a folder others may write to works in a private folder
// of its own, and says where.
TEST(SelfTestFolder, SharedFolderGetsAPrivateOne) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    RecordingHost host;
    const SelfTestResult r = randompatchtest(host, {dir.path(), 4, 3, 20, 1});
    ASSERT_FALSE(r.patchname.empty());
    EXPECT_EQ(fs::path(r.folder).parent_path(), fs::path(dir.path()));
    EXPECT_EQ(fs::path(r.origname).parent_path(), fs::path(r.folder));
    struct stat st {};
    ASSERT_EQ(::stat(r.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(Listing(r.folder),
              (std::set<std::string>{"origfile", "newfile", "generatedpatchfile.patch"}));
}

// ---- the built velpatch, stopped or cut off at every log line ----

struct Child {
    pid_t pid = -1;
    int err = -1;  // read end of its standard error
};

// stdinfd, when given, becomes the child's standard input (else /dev/null).
Child Spawn(std::vector<std::string> args, const std::string& outpath, int stdinfd = -1) {
    int fds[2];
    Child c;
    if (::pipe2(fds, O_CLOEXEC) != 0) return c;
    std::vector<char*> argv{const_cast<char*>(VELPATCH_PATH)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdinfd >= 0)
        posix_spawn_file_actions_adddup2(&fa, stdinfd, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    // The test runner may ignore SIGPIPE or block signals; the child must
    // start with the defaults.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&c.pid, VELPATCH_PATH, &fa, &attr, argv.data(), environ) != 0) c.pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    c.err = fds[0];
    return c;
}

// Reads lines from fd until n have arrived or it ends; false at its end.
bool ReadLines(int fd, int n) {
    int seen = 0;
    char ch;
    while (seen < n) {
        const ssize_t r = ::read(fd, &ch, 1);
        if (r <= 0) return false;
        if (ch == '\n') ++seen;
    }
    return true;
}

int Wait(pid_t pid) {
    int ws = 0;
    if (::waitpid(pid, &ws, 0) != pid) return -1;
    if (WIFEXITED(ws)) return WEXITSTATUS(ws);
    return 1000 + WTERMSIG(ws);
}

enum class Cut { Interrupt, ClosedPipe };

struct StopCase {
    const char* name;
    Cut cut;
    bool apply;  // else replace
};

class StoppedAtEveryLine : public ::testing::TestWithParam<StopCase> {};

// Whatever line the run had reached, the file keeps its name and holds the
// original bytes (nothing else of the run left behind), or the new bytes
// with the backup holding the original.
TEST_P(StoppedAtEveryLine, LeavesTheFileWholeUnderItsName) {
    const StopCase& c = GetParam();
    const std::string orig = Bytes(3 << 20, 1);
    std::string changed = orig;
    changed.replace(1000, 4, "WXYZ");
    changed.insert(2 << 20, "inserted");

    TempDir dir, io;
    const std::string patch = dir.File("p.patch");
    if (c.apply) {
        ASSERT_NO_FATAL_FAILURE(MakePatch(io, orig, changed, patch));
    }
    const std::string file = dir.File("data.bin");
    const std::string expected = c.apply ? changed : [&] {
        std::string s = orig;
        for (std::size_t p = 0; (p = s.find("abc", p)) != std::string::npos; p += 3)
            s.replace(p, 3, "ABC");
        return s;
    }();
    for (int line = 0;; ++line) {
        dir.Write("data.bin", orig);
        for (const auto& name : Listing(dir.path()))
            if (name.find("_patchbakup") != std::string::npos) fs::remove(dir.File(name));
        std::vector<std::string> args =
            c.apply ? std::vector<std::string>{"apply", file, patch}
                    : std::vector<std::string>{"replace", "--yes", file, "abc", "ABC"};
        Child child = Spawn(args, io.File("out"));
        ASSERT_GT(child.pid, 0);
        const bool reached = ReadLines(child.err, line);
        if (c.cut == Cut::Interrupt) {
            ::kill(child.pid, SIGINT);
        }
        ::close(child.err);  // the closed pipe: later log lines go nowhere
        const int status = Wait(child.pid);

        const std::string backup = file + "_patchbakup_0000";
        const bool hasbackup = TempDir::Exists(backup);
        ASSERT_TRUE(TempDir::Exists(file)) << "line " << line << ": the file lost its name";
        const std::string now = TempDir::Read(file);
        if (now == orig) {
            EXPECT_FALSE(hasbackup) << "line " << line;
            std::set<std::string> left = Listing(dir.path());
            left.erase("p.patch");
            EXPECT_EQ(left, std::set<std::string>{"data.bin"}) << "line " << line;
            // Stopped, it ends by the signal itself (before its first line
            // the signal may end it before the handlers are in place).
            EXPECT_TRUE(status == 1000 + SIGINT || status == 1)
                << "line " << line << " status " << status;
        } else {
            EXPECT_EQ(now, expected) << "line " << line;
            ASSERT_TRUE(hasbackup) << "line " << line;
            EXPECT_EQ(TempDir::Read(backup), orig) << "line " << line;
            EXPECT_EQ(status, 0) << "line " << line;
        }
        if (c.cut == Cut::ClosedPipe) {
            EXPECT_EQ(now, expected) << "a closed pipe must not stop the run (line " << line << ")";
        }
        if (!reached) break;  // the run had ended before this line
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedAtEveryLine,
                         ::testing::Values(StopCase{"ReplaceInterrupted", Cut::Interrupt, false},
                                           StopCase{"ReplacePipeClosed", Cut::ClosedPipe, false},
                                           StopCase{"ApplyInterrupted", Cut::Interrupt, true},
                                           StopCase{"ApplyPipeClosed", Cut::ClosedPipe, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- every command ends by the signal that stopped it ----

struct SignalCase {
    const char* name;
    std::vector<std::string> args;  // "{dir}" stands for the working folder
    int sig;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class EndsByTheSignal : public ::testing::TestWithParam<SignalCase> {};

// Stopped in the middle of its work (info waits for a patch that never
// ends; the others have megabytes to go through), a command removes what
// it made and then ends by the signal itself, so that a shell's loop,
// make and timeout see an interrupt.
TEST_P(EndsByTheSignal, AndLeavesNothingBehind) {
    const SignalCase& c = GetParam();
    TempDir dir, io;
    if (c.args[0] == "create") {
        dir.Write("o", Bytes(24 << 20, 1));
        dir.Write("n", Bytes(24 << 20, 2));
    }
    const auto before = Listing(dir.path());
    std::vector<std::string> args;
    for (std::string a : c.args) {
        if (a == "{dir}") a = dir.path();
        if (a == "o" || a == "n" || a == "p.patch") a = dir.File(a);
        args.push_back(a);
    }
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::write(in[1], "\x03VL", 3), 3);  // the start of a patch, and no end
    Child child = Spawn(args, io.File("out"), in[0]);
    ::close(in[0]);
    ASSERT_GT(child.pid, 0);
    // Under way: its first log line, or (info writes none) a moment's wait.
    if (c.args[0] == "info")
        ::usleep(300000);
    else
        ASSERT_TRUE(ReadLines(child.err, 1)) << "no first line";
    ::kill(child.pid, c.sig);
    ::close(child.err);
    EXPECT_EQ(Wait(child.pid), 1000 + c.sig);
    ::close(in[1]);
    EXPECT_EQ(Listing(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EndsByTheSignal,
    ::testing::Values(
        SignalCase{"Info", {"info", "-"}, SIGINT},
        SignalCase{"InfoTerminated", {"info", "-"}, SIGTERM},
        SignalCase{"Create", {"create", "--format", "1", "o", "n", "p.patch"}, SIGINT},
        SignalCase{"Selftest", {"selftest", "--size", "65536", "--dir", "{dir}"}, SIGINT}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- two runs at once ----

TEST(TwoRuns, ConcurrentAppliesOnOneFileAreThoseOfOneAfterTheOther) {
    const std::string orig = Bytes(16 << 20, 5);  // long enough for the runs to overlap
    std::string changed = orig;
    changed.replace(100, 3, "XYZ");
    TempDir dir, io;
    const std::string patch = dir.File("p.patch");
    ASSERT_NO_FATAL_FAILURE(MakePatch(io, orig, changed, patch));
    const std::string file = dir.File("data.bin");
    for (int round = 0; round < 5; ++round) {
        dir.Write("data.bin", orig);
        fs::remove(file + "_patchbakup_0000");
        Child a = Spawn({"-q", "apply", file, patch}, io.File("a"));
        Child b = Spawn({"-q", "apply", file, patch}, io.File("b"));
        ::close(a.err);
        ::close(b.err);
        const int sa = Wait(a.pid), sb = Wait(b.pid);
        EXPECT_EQ((sa == 0) + (sb == 0), 1) << "round " << round << ": " << sa << " " << sb;
        EXPECT_EQ(TempDir::Read(file), changed) << "round " << round;
        EXPECT_EQ(TempDir::Read(file + "_patchbakup_0000"), orig) << "round " << round;
        EXPECT_EQ(Listing(dir.path()),
                  (std::set<std::string>{"p.patch", "data.bin", "data.bin_patchbakup_0000"}))
            << "round " << round;
    }
}

// Two files in one folder: each run makes its own rebuilt file, so both
// succeed side by side.
TEST(TwoRuns, ConcurrentAppliesOnTwoFilesInOneFolderBothSucceed) {
    const std::string orig = Bytes(4 << 20, 6);
    std::string changed = orig;
    changed.replace(200, 3, "XYZ");
    TempDir dir, io;
    const std::string patch = dir.File("p.patch");
    ASSERT_NO_FATAL_FAILURE(MakePatch(io, orig, changed, patch));
    for (int round = 0; round < 3; ++round) {
        const std::string one = dir.Write("one.bin", orig), two = dir.Write("two.bin", orig);
        Child a = Spawn({"-q", "apply", one, patch}, io.File("a"));
        Child b = Spawn({"-q", "apply", two, patch}, io.File("b"));
        ::close(a.err);
        ::close(b.err);
        EXPECT_EQ(Wait(a.pid), 0) << "round " << round;
        EXPECT_EQ(Wait(b.pid), 0) << "round " << round;
        for (const std::string* f : {&one, &two}) {
            EXPECT_EQ(TempDir::Read(*f), changed) << "round " << round;
            EXPECT_EQ(TempDir::Read(*f + "_patchbakup_0000"), orig) << "round " << round;
            fs::remove(*f + "_patchbakup_0000");
        }
        EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"p.patch", "one.bin", "two.bin"}));
    }
}

// ---- a full disk ----

// A small file system of its own, where the test may mount one (root, in
// CI); skipped elsewhere.
class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                         << "); the full-disk paths are covered through file-size limits";
        mounted = true;
    }
    void TearDown() override {
        if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
    }
    TempDir dir;
    bool mounted = false;
};

TEST_F(FullDisk, ReplaceSaysSoAndLeavesTheFile) {
    const std::string content = Bytes(200 << 10, 9);
    const std::string file = dir.Write("big.txt", content);
    RecordingHost host;
    std::int32_t n = 0;
    const std::string message =
        findandreplaceinfile(host, "abc", "ABC", file, n, true, false, true, false, false, false);
    EXPECT_EQ(message, "Cannot write output file.\r\rNo space left on device");
    EXPECT_EQ(TempDir::Read(file), content);
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"big.txt"});
}

// The reason is in the message itself, where a quiet run shows it; the
// room the patch states is looked for before the first byte is written.
TEST_F(FullDisk, ApplySaysWhyInItsMessage) {
    TempDir elsewhere;
    const std::string old = Bytes(100 << 10, 4);
    std::string now = old;
    now[5000] ^= 1;
    RecordingHost maker;
    const std::string made = elsewhere.File("p.patch");
    createpatchfile(maker, elsewhere.Write("o", old), elsewhere.Write("n", now), made);
    const std::string target = dir.Write("t", old);
    const std::string patch = dir.Write("p.patch", TempDir::Read(made));
    dir.Write("filler", Bytes(110 << 10, 5));
    RecordingHost host;
    std::string backup, produced;
    EXPECT_FALSE(applypatchfile(host, target, patch, backup, produced, false));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].title, "Could not write the new file.");
    EXPECT_EQ(host.messages[0].detail.rfind("No space left on device: the new file takes ", 0), 0u)
        << host.messages[0].detail;
    EXPECT_EQ(host.files.unnamedopened, 0);
    EXPECT_EQ(TempDir::Read(target), old);
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"t", "p.patch", "filler"}));
}

TEST_F(FullDisk, CreateKeepsTheEarlierPatch) {
    // The patch holds the 50 KiB appended: more than the room that is left.
    const std::string o = dir.Write("o", Bytes(60 << 10, 1));
    const std::string n = dir.Write("n", Bytes(60 << 10, 1) + Bytes(50 << 10, 2));
    const std::string patch = dir.Write("p.patch", "an earlier patch");
    dir.Write("filler", Bytes(60 << 10, 3));
    RecordingHost host;
    host.answers = {true};
    EXPECT_EQ(createpatchfile(host, o, n, patch), "");
    EXPECT_EQ(TempDir::Read(patch), "an earlier patch");
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"o", "n", "p.patch", "filler"}));
    ASSERT_FALSE(host.messages.empty());
    EXPECT_NE(host.messages.back().detail.find("No space left on device"), std::string::npos)
        << host.messages.back().title;
}

}  // namespace
}  // namespace vfp

namespace vfp {
namespace {

// ---- names on the terminal ----

std::string ReadAll(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t r; (r = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(r));
    return s;
}

TEST(PrintedNames, ControlBytesAreEscaped) {
    TempDir dir, io;
    const std::string o = dir.Write("o", "the original"), n = dir.Write("n", "the new one");
    const std::string patch = dir.File("p\n\x1b[31mred.patch");
    Child c = Spawn({"create", o, n, patch}, io.File("out"));
    ASSERT_GT(c.pid, 0);
    const std::string err = ReadAll(c.err);
    ::close(c.err);
    EXPECT_EQ(Wait(c.pid), 0) << err;
    const std::string out = TempDir::Read(io.File("out"));
    EXPECT_EQ(out, dir.File("p\\n\\033[31mred.patch") + "\n");
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    EXPECT_EQ(TempDir::Read(patch).substr(1, 3), "VL2");
}

}  // namespace
}  // namespace vfp
