/*
 * Builds the lines of the reader dialog and picks the line it opens with. ReaderStateText turns
 * one reader's card state into display text. ReaderEntries pairs each name with the state at the
 * same index. PreselectedReader tries four choices in turn and stops at the first that finds a
 * reader: the saved name exactly, then OnlyReaderButIndex on that name, then the single reader
 * holding a VarolanCard, then the first preferred reader.
 */
#include "app/ReaderChoice.h"

#include <algorithm>

#include "reader/ReaderNameMatch.h"

namespace varolan {

// Unknown leaves the text empty. A reader held exclusively with unknown content therefore shows
// only "In use by another program", with no leading comma.
std::string ReaderStateText(const ReaderCardState& state) {
    std::string text;
    switch (state.content) {
        case ReaderContent::Unknown:
            break;
        case ReaderContent::Empty:
            text = "No card";
            break;
        case ReaderContent::Card:
            text = "Other card inserted";
            break;
        case ReaderContent::Mute:
            text = "Card not responding";
            break;
        case ReaderContent::VarolanCard:
            text = "VarolanCard inserted";
            break;
    }
    if (state.heldExclusively)
        text += text.empty() ? "In use by another program" : ", in use by another program";
    return text;
}

std::vector<ReaderEntry> ReaderEntries(const std::vector<std::string>& names,
                                       const std::vector<ReaderCardState>& states) {
    std::vector<ReaderEntry> entries;
    entries.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        entries.emplace_back(names[i], i < states.size() ? ReaderStateText(states[i]) : "");
    return entries;
}

int PreselectedReader(const std::vector<std::string>& names,
                      const std::vector<ReaderCardState>& states, const std::string& sDefault,
                      bool (*isPreferred)(const std::string&)) {
    if (!sDefault.empty()) {
        auto it = std::find(names.begin(), names.end(), sDefault);
        if (it != names.end())
            return static_cast<int>(it - names.begin());
        if (std::optional<size_t> same = OnlyReaderButIndex(sDefault, names))
            return static_cast<int>(*same);
    }
    int varolanReader = -1;
    // The loop stops at the shorter of the two lists, so a reader without a state never counts as
    // holding a VarolanCard.
    for (size_t i = 0; i < names.size() && i < states.size(); ++i) {
        if (states[i].content != ReaderContent::VarolanCard)
            continue;
        if (varolanReader >= 0) {
            varolanReader = -1;  // two VarolanCards: no guess between them
            break;
        }
        varolanReader = static_cast<int>(i);
    }
    if (varolanReader >= 0)
        return varolanReader;
    // A lone reader is never preselected by this rule. For example, names {"R scr scm usb"}
    // returns -1, while {"A", "R scr scm usb"} returns 1.
    if (sDefault.empty() && names.size() >= 2) {
        auto it = std::find_if(names.begin(), names.end(), isPreferred);
        if (it != names.end())
            return static_cast<int>(it - names.begin());
    }
    return -1;
}

}  // namespace varolan
