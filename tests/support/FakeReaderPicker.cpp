/*
 * Plays one scripted step per Execute call. It records the names and states shown, optionally
 * presses Refresh through onRefresh and records the new list, then returns the scripted result and
 * selection.
 */
#include "support/FakeReaderPicker.h"

#include "runtime/Ui.h"

namespace varolan::test {

namespace {

void SplitShownEntries(const std::vector<ReaderEntry>& entries, std::vector<std::string>& names,
                       std::vector<std::string>& states) {
    names.clear();
    states.clear();
    for (const ReaderEntry& entry : entries) {
        names.push_back(entry.name);
        states.push_back(entry.state);
    }
}

}  // namespace

int FakeReaderPicker::Execute(const std::vector<ReaderEntry>& readers, int preselected,
                              const std::function<std::vector<ReaderEntry>()>& onRefresh,
                              int& selected) {
    Shown record{{}, preselected, {}, false, {}, {}};
    SplitShownEntries(readers, record.readers, record.states);
    Answer answer = answers.empty() ? Answer{mrCancel} : answers.front();
    if (!answers.empty())
        answers.pop_front();
    if (whileOpen)
        whileOpen();
    selected = preselected;
    // Refresh drops the preselection, since the list it pointed into is replaced; selected stays
    // -1 unless the answer names an index.
    if (answer.refresh) {
        SplitShownEntries(onRefresh(), record.afterRefresh, record.statesAfterRefresh);
        record.refreshed = true;
        selected = -1;
    }
    // A selected of -2 keeps whatever selected already holds: the preselected index, or -1 after
    // Refresh. For example, {mrOk, -2} with preselected 3 returns 3.
    if (answer.result == mrOk && answer.selected != -2)
        selected = answer.selected;
    shown.push_back(record);
    return answer.result;
}

}  // namespace varolan::test
