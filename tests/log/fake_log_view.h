// A text view for the event log that records what the log asks of it and
// answers its questions from a script.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "logview.h"

namespace vfp::test {

struct ViewDialog {
    std::string kind;  // "message", "verify" or "plain"
    std::string title;
    std::string detail;
};

class FakeLogView : public LogView {
public:
    std::vector<std::string> lines;
    int linesBefore = 0;  // lines taken as already there, for line numbers
    bool enabled = true;
    std::vector<ViewDialog> dialogs;
    std::deque<bool> answers;  // answers to Verify, in order; No when empty
    std::int64_t selStart = -1;
    std::int64_t selLength = -1;
    int focusCalls = 0;
    int pumps = 0;
    bool findShown = false;
    int findCloses = 0;

    int LineCount() const override { return linesBefore + static_cast<int>(lines.size()); }
    void AppendLine(const std::string& line) override { lines.push_back(line); }
    std::string Text() const override {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
        return text;
    }
    void Select(std::int64_t start, std::int64_t length) override {
        selStart = start;
        selLength = length;
    }
    void SetFocus() override { ++focusCalls; }
    bool IsEnabled() const override { return enabled; }
    void ShowMessage(const std::string& title, const std::string& detail) override {
        dialogs.push_back({"message", title, detail});
    }
    bool Verify(const std::string& title, const std::string& detail) override {
        dialogs.push_back({"verify", title, detail});
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void PlainMessage(const std::string& text) override { dialogs.push_back({"plain", text, ""}); }
    void ProcessEvents() override { ++pumps; }
    void ShowFindDialog() override { findShown = true; }
    void CloseFindDialog() override {
        findShown = false;
        ++findCloses;
    }

    // The text Select() picked out.
    std::string Selected() const {
        if (selStart < 0) return {};
        return Text().substr(static_cast<std::size_t>(selStart), static_cast<std::size_t>(selLength));
    }
};

}  // namespace vfp::test
