#pragma once
// The Select SmartCard Reader dialog as the reader logic sees it. GUI thread only; Qt implements
// it (src/gui/SelectReaderDialog), tests use a scripted fake.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace varolan {

// One line of the dialog: a reader's name and, for display only, what it holds now.
struct ReaderEntry {
    // Without a state text, the reader is shown by its name alone.
    ReaderEntry(std::string readerName = {}, std::string stateText = {})
        : name(std::move(readerName)), state(std::move(stateText)) {}
    ReaderEntry(const char* readerName) : name(readerName) {}

    std::string name;
    std::string state;  // "" when not known

    bool operator==(const ReaderEntry&) const = default;
};

class ReaderPicker {
  public:
    virtual ~ReaderPicker() = default;

    // Shows the dialog modally, centred over the main window, with these readers and the entry
    // at preselected selected (-1: none). The Refresh button clears the selection, calls
    // onRefresh and shows the readers it returns. Returns mrOk or mrCancel; selected receives the
    // index of the selected entry in the list shown last (-1: none).
    virtual int Execute(const std::vector<ReaderEntry>& readers, int preselected,
                        const std::function<std::vector<ReaderEntry>()>& onRefresh,
                        int& selected) = 0;
};

}  // namespace varolan
