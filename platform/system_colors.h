// The colours the system gives buttons, for inputs that have none of their own.
#pragma once

#include <cstdint>

namespace palvo {

// 0x00BBGGRR, as Windows stores colours.
std::uint32_t ButtonFaceColor();
std::uint32_t ButtonTextColor();

}  // namespace palvo
