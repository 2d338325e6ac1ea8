#pragma once
// The card image file: a versioned text file holding every zone, counter, cryptogram and the
// simulator's secrets of one card (format in docs/virtual-card.md).
#include <stdexcept>
#include <string>

#include "sim/card/CardState.h"

namespace varolan::sim {

inline constexpr const char* kImageMagic = "VAROLANCARD-SIM-IMAGE";
inline constexpr int kImageVersion = 1;

class ImageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string formatImage(const CardState& state);
CardState parseImage(const std::string& text);  // throws ImageError

// Atomic save: written to a temporary file beside the image, then renamed over it.
void saveImage(const CardState& state, const std::string& path);
CardState loadImage(const std::string& path);  // throws ImageError

}  // namespace varolan::sim
