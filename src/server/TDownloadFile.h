#pragma once
// Files that travel with a card transaction: those the server sends for writing to the card
// ("/sc/putfile") and those the agent uploads from the card (the "LBUploadFiles" list).
#include <string>
#include <vector>

#include "common/Bytes.h"

namespace varolan {

// One file sent by the server for writing to the card.
struct TDownloadFile {
    int fileType = -1;  // at least 1
    // -1 replaces the first file of the type (or creates one), -2 always creates a new file,
    // 0 or more replaces the file at that directory index.
    int fatEntryIndex = -1;
    std::string statusMessage;  // the card status while the file is written
    Bytes fileData;
};

using TDownloadFiles = std::vector<TDownloadFile>;

// What the server answered for a transaction's files ("/sc/putfile").
struct GetFilesResult {
    enum Outcome {
        gfNoFiles,  // an "OK" reply without files: nothing to write
        gfFiles,    // the files to write
        gfFailed    // no usable reply, or one cut short: files holds the whole files before the cut
    };
    Outcome outcome = gfFailed;
    TDownloadFiles files;
};

// One card file to upload: its type and its bytes as the card holds them (FF fill included).
struct UploadFile {
    int fileType = -1;
    Bytes data;
};

// One entry of an upload list: the type as one byte, the field separator, then the file's bytes
// as upper-case hexadecimal text; a card-log file (type 67) carries the hexadecimal text of the
// card serial number in front of its own.
std::string UploadListEntry(const UploadFile& file, const Bytes& cardSN);

}  // namespace varolan
