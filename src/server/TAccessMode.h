#pragma once

namespace varolan {

enum class TAccessMode { amRead, amWrite, amNull };

}  // namespace varolan
