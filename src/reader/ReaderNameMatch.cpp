/*
 * Recognises reader names that end in a space, two hex digits of index, a space and two hex digits
 * of slot. Two such names are compared with the index ignored, so a reader saved under one index
 * is found again when it is listed under another.
 */
#include "reader/ReaderNameMatch.h"

#include <cctype>

namespace varolan {

namespace {

struct PcscReaderName {
    std::string model;
    std::string index;
    std::string slot;
};

// Reads text[at] and text[at + 1] unchecked; the length check in SplitPcscReaderName keeps both
// inside the name.
bool TwoHexDigits(const std::string& text, size_t at) {
    return std::isxdigit(static_cast<unsigned char>(text[at])) &&
           std::isxdigit(static_cast<unsigned char>(text[at + 1]));
}

// "<model> II SS" split in three; none for a name without that suffix.
std::optional<PcscReaderName> SplitPcscReaderName(const std::string& name) {
    const size_t suffix = 6;  // " II SS"
    // A name of six characters or fewer has no room for a model, so at least one model character
    // is required.
    if (name.size() <= suffix)
        return std::nullopt;
    const size_t at = name.size() - suffix;
    if (name[at] != ' ' || name[at + 3] != ' ' || !TwoHexDigits(name, at + 1) ||
        !TwoHexDigits(name, at + 4))
        return std::nullopt;
    return PcscReaderName{name.substr(0, at), name.substr(at + 1, 2), name.substr(at + 4, 2)};
}

}  // namespace

bool SameReaderButIndex(const std::string& saved, const std::string& listed) {
    const std::optional<PcscReaderName> a = SplitPcscReaderName(saved);
    const std::optional<PcscReaderName> b = SplitPcscReaderName(listed);
    // Equal indexes give false: "Reader X 01 00" matches "Reader X 00 00" but not itself, and
    // "Reader X 01 01" fails on the slot.
    return a && b && a->model == b->model && a->slot == b->slot && a->index != b->index;
}

std::optional<size_t> OnlyReaderButIndex(const std::string& saved,
                                         const std::vector<std::string>& listed) {
    std::optional<size_t> found;
    for (size_t i = 0; i < listed.size(); ++i) {
        if (!SameReaderButIndex(saved, listed[i]))
            continue;
        // A second match makes the answer ambiguous, so none is returned; with no match, found
        // stays empty.
        if (found)
            return std::nullopt;
        found = i;
    }
    return found;
}

}  // namespace varolan
