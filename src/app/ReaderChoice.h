#pragma once
// The reader dialog's lines and its pre-selection, from the reader names and what each reader
// holds.
#include <string>
#include <vector>

#include "app/ReaderPicker.h"
#include "reader/ReaderCardState.h"

namespace varolan {

// The text shown beside a reader's name ("" when its state is not known).
std::string ReaderStateText(const ReaderCardState& state);

// The dialog's lines: names with their states (states may be shorter: the rest not known).
std::vector<ReaderEntry> ReaderEntries(const std::vector<std::string>& names,
                                       const std::vector<ReaderCardState>& states);

// The entry the dialog starts with selected (-1: none): sDefault when it is listed, or the one
// reader that is sDefault but for pcsc-lite's index; else the one reader holding a VarolanCard;
// else, without sDefault and with two or more readers, the first preferred reader (isPreferred).
int PreselectedReader(const std::vector<std::string>& names,
                      const std::vector<ReaderCardState>& states, const std::string& sDefault,
                      bool (*isPreferred)(const std::string&));

}  // namespace varolan
