#include <windows.h>

#include "platform/system_colors.h"

namespace palvo {

std::uint32_t ButtonFaceColor() { return GetSysColor(COLOR_BTNFACE); }
std::uint32_t ButtonTextColor() { return GetSysColor(COLOR_BTNTEXT); }

}  // namespace palvo
