#pragma once
// The Select SmartCard Reader dialog as the reader logic sees it. GUI thread only; Qt implements
// it (src/gui/SelectReaderDialog), tests use a scripted fake.
#include <functional>
#include <string>
#include <vector>

namespace varolan {

class ReaderPicker {
  public:
    virtual ~ReaderPicker() = default;

    // Shows the dialog modally, centred over the main window, with these reader names and the
    // entry at preselected selected (-1: none). The Refresh button clears the selection, calls
    // onRefresh and shows the names it returns. Returns mrOk or mrCancel; selected receives the
    // index of the selected entry in the list shown last (-1: none).
    virtual int Execute(const std::vector<std::string>& readers, int preselected,
                        const std::function<std::vector<std::string>()>& onRefresh,
                        int& selected) = 0;
};

}  // namespace varolan
