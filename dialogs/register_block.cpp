#include "dialogs/register_block.h"

#include "link/commands.h"
#include "link/usb_link.h"

namespace palvo {

RegisterReadResult ReadRegisterBlock(CVelMixerUSB* link, RegisterBlock* out) {
  if (!link || !out) return RegisterReadResult::NoLink;
  auto exchange = link->LockExchange();
  // A request that did not go out closes the link, and a read on a closed
  // link succeeds with nothing read: unchecked, a missing board would read as
  // a block of zeros.
  if (!link->SendText(commands::kRegisterSize)) return RegisterReadResult::SizeReadFailed;
  std::uint8_t countBytes[4] = {0, 0, 0, 0};
  if (!link->Read(countBytes, 4)) return RegisterReadResult::SizeReadFailed;
  const std::uint32_t count = std::uint32_t(countBytes[0]) | std::uint32_t(countBytes[1]) << 8 |
                              std::uint32_t(countBytes[2]) << 16 |
                              std::uint32_t(countBytes[3]) << 24;
  if (count > kRegisterReplyBuffer) return RegisterReadResult::CountTooLarge;
  std::uint8_t reply[kRegisterReplyBuffer] = {};
  if (!link->SendText(commands::kRegisterRead) || !link->Read(reply, count))
    return RegisterReadResult::BlockReadFailed;
  for (std::size_t i = 0; i < out->size(); ++i) (*out)[i] = reply[i];
  return RegisterReadResult::Ok;
}

bool WriteRegisterBlock(CVelMixerUSB* link, const RegisterBlock& block) {
  if (!link) return false;
  auto exchange = link->LockExchange();
  // Without their command the raw bytes would go out on a reopened link and
  // the board would take them for commands of their own.
  if (!link->SendText(commands::kRegisterWrite)) return false;
  return link->Write(block.data(), static_cast<std::uint32_t>(block.size()));
}

std::uint8_t ParseRegisterText(std::string_view text) {
  // As "%x" reads: leading white space, an optional sign, an optional 0x,
  // then hexadecimal digits up to the first other character.
  std::size_t i = 0;
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  if (negative) value = 0u - value;
  return static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace palvo
