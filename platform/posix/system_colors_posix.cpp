#include "platform/system_colors.h"

namespace palvo {

// Without a desktop colour scheme to ask, the classic light grey face and
// black text stand in.
std::uint32_t ButtonFaceColor() { return 0x00F0F0F0; }
std::uint32_t ButtonTextColor() { return 0x00000000; }

}  // namespace palvo
