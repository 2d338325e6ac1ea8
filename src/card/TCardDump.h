#pragma once
// The configuration zone and the directory zone as raw bytes.
#include "common/Bytes.h"

namespace varolan {

class TCardDump {
  public:
    Bytes config;  // the whole answer to the 240-byte configuration read, status bytes included
    Bytes fat;     // the first cardPageSize bytes of user zone 0, as read through readUserZone
};

}  // namespace varolan
