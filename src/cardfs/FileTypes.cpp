/*
 * Maps card file type numbers to their names for display. The table is built once, on the first
 * call, and every later call shares it.
 */
#include "cardfs/FileTypes.h"

#include <map>

namespace varolan {

std::string GetFileTypeName(int fileType) {
    static const std::map<int, const char*> kNames = {
        {0x41, "DT_AGENT"},       {0x42, "DT_STATUS"},    {0x43, "DT_CARDLOG"},
        {0x44, "DT_CARD_ACL"},    {0x47, "DT_ASSIGNED"},  {0x49, "DT_RENEWAL2"},
        {0x4A, "DT_REGLIST2"},    {0x4B, "DT_AUTORENEW"}, {0x4C, "DT_AUDITLOG"},
        {0x4D, "DT_MLS_TOKEN"},   {0x4E, "DT_CLONE"},     {0x4F, "DT_REGLIST"},
        {0x50, "DT_LOGFRAGMENT"}, {0x51, "DT_REGAUTH"},   {0x52, "DT_REGION"},
        {0x53, "DT_SECURITY"},    {0x54, "DT_ALIAS"},     {0x55, "DT_CUSTOM"},
        {0x56, "DT_LOG"},         {0x57, "DT_LBCUSTOM"},  {0x58, "DT_XFER"},
        {0x59, "DT_TIMETRACK"},   {0x75, "DT_MESSAGE"},   {0x7A, "DT_SETEPOCH"},
        {0x7C, "DT_DIAG"},        {0x7F, "DT_DEMO"},      {0x80, "DT_FLASH"},
        {0x81, "DT_FLASH2"},      {0x82, "DT_FLASH3"},    {0x90, "DT_LOCK_ACL"},
        {0xFF, "DT_EMPTY"},       {-1, "DT_NULL"},
    };
    auto it = kNames.find(fileType);
    // -1 has an entry of its own (DT_NULL). Any number missing from the table, such as 0x45, gives
    // "DT_UNKNOWN".
    return it != kNames.end() ? it->second : "DT_UNKNOWN";
}

}  // namespace varolan
