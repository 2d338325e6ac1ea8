#pragma once
// A file read from the card or about to be written: its payload (FF fill included) and type.
#include <memory>
#include <vector>

#include "common/Bytes.h"

namespace varolan {

class TCardFile {
  public:
    explicit TCardFile(Bytes fileData) : data(std::move(fileData)) {}
    virtual ~TCardFile() = default;
    virtual Bytes toString() const { return data; }

    Bytes data;
    int fileType = -1;
};

using TCardFiles = std::vector<std::unique_ptr<TCardFile>>;

}  // namespace varolan
