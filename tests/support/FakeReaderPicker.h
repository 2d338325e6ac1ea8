#pragma once
// A scripted Select SmartCard Reader dialog: records what it was shown and answers from a
// script; a step may press Refresh first.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/ReaderPicker.h"

namespace varolan::test {

class FakeReaderPicker : public ReaderPicker {
  public:
    struct Answer {
        int result;            // mrOk or mrCancel
        int selected = -1;     // index in the list shown last
        bool refresh = false;  // press Refresh before answering
    };
    struct Shown {
        std::vector<std::string> readers;  // the names
        int preselected;
        std::vector<std::string> afterRefresh;
        bool refreshed = false;
        // The text beside each name, before and after Refresh.
        std::vector<std::string> states;
        std::vector<std::string> statesAfterRefresh;
    };

    int Execute(const std::vector<ReaderEntry>& readers, int preselected,
                const std::function<std::vector<ReaderEntry>()>& onRefresh, int& selected) override;

    std::deque<Answer> answers;  // empty: Cancel
    std::vector<Shown> shown;
    std::function<void()> whileOpen;  // runs while the dialog is "open"
};

}  // namespace varolan::test
