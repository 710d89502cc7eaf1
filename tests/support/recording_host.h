// A host for tests: records every line, message and question, answers
// questions from a script, and can make renames and deletions fail.
#pragma once

#include <cerrno>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"
#include "host.h"

namespace vfp::test {

struct RecordedMessage {
    std::string kind;  // "message" or "verify"
    std::string title;
    std::string detail;
};

// Renames and deletions that fail on demand; everything else is real.
// Every call that moves or links a name (rename, exchange, link, replace)
// counts as one rename, in the order made.
class FaultyFileOps : public FileOps {
public:
    int failRenamesFrom = -1;  // fail the n-th rename (0-based) and every later one
    int failRenameAt = -1;     // fail the n-th rename (0-based) only
    bool failRemoves = false;
    bool noExchange = false;   // a file system that cannot exchange names
    bool noLink = false;       // ... nor give a file a second name
    bool noUnnamed = false;    // ... nor make unnamed files
    int renames = 0;
    // Runs just before an exchange, e.g. another program swapping the file.
    std::function<void(const std::string& a, const std::string& b)> beforeExchange;
    // Runs just before a second name is made for a file.
    std::function<void(const std::string& from, const std::string& to)> beforeLink;

    bool Rename(const std::string& from, const std::string& to) override {
        return !Fails() && FileOps::Rename(from, to);
    }
    bool Replace(const std::string& from, const std::string& to) override {
        return !Fails() && FileOps::Replace(from, to);
    }
    bool Exchange(const std::string& a, const std::string& b) override {
        if (noExchange) return Unsupported(EINVAL);
        if (Fails()) return false;
        if (beforeExchange) beforeExchange(a, b);
        return FileOps::Exchange(a, b);
    }
    bool Link(const std::string& from, const std::string& to) override {
        if (noLink) return Unsupported(EPERM);
        if (Fails()) return false;
        if (beforeLink) beforeLink(from, to);
        return FileOps::Link(from, to);
    }
    int unnamedopened = 0;  // files the run began to make
    int OpenUnnamed(const std::string& folder) override {
        ++unnamedopened;
        if (noUnnamed) return Unsupported(EOPNOTSUPP), -1;
        return FileOps::OpenUnnamed(folder);
    }
    // Naming a file of the run's own is not counted: it moves nothing of
    // the user's.
    bool failLinkUnnamed = false;
    bool LinkUnnamed(int fd, const std::string& to) override {
        if (failLinkUnnamed) return Unsupported(EIO);
        return FileOps::LinkUnnamed(fd, to);
    }
    static bool Unsupported(int err) {
        errno = err;
        return false;
    }
    bool Fails() {
        const int n = renames++;
        // errno 0: a failure with no reason of the system's, so messages
        // read as the operation's own.
        if ((failRenamesFrom >= 0 && n >= failRenamesFrom) || n == failRenameAt) {
            errno = 0;
            return true;
        }
        return false;
    }
    bool Remove(const std::string& path) override {
        if (failRemoves) return false;
        return FileOps::Remove(path);
    }
};

class RecordingHost : public Host {
public:
    std::vector<std::string> lines;
    std::vector<RecordedMessage> messages;
    std::deque<bool> answers;  // answers to Verify, in order; No when empty
    int clears = 0;
    int busyDepth = 0;
    int maxBusyDepth = 0;
    int pumps = 0;
    FaultyFileOps files;

    void Log(std::string_view line) override { lines.emplace_back(line); }
    void ClearLog() override {
        lines.clear();
        ++clears;
    }
    void ShowMessage(std::string_view title, std::string_view detail) override {
        messages.push_back({"message", std::string(title), std::string(detail)});
    }
    bool Verify(std::string_view title, std::string_view detail) override {
        messages.push_back({"verify", std::string(title), std::string(detail)});
        if (answers.empty()) return false;
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void BusyOn() override {
        if (++busyDepth > maxBusyDepth) maxBusyDepth = busyDepth;
    }
    void BusyOff() override { --busyDepth; }
    void ProcessEvents() override { ++pumps; }
    FileOps& Files() override { return files; }

    // The titles of every message and question, in order.
    std::vector<std::string> Titles() const {
        std::vector<std::string> t;
        for (const auto& m : messages) t.push_back(m.title);
        return t;
    }

    bool HasLine(std::string_view line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
};

}  // namespace vfp::test
