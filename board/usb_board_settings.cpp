/*
 * Builds the settings that select a USB board by starting from the defaults and replacing them
 * with environment variables that parse completely. Text goes through strict number parsers that
 * return nullopt on bad input, so a malformed variable leaves its defaults in place and is
 * reported through the caller's problem string. An identifier override, shared by the whole
 * process under a mutex, is applied last and wins over the environment.
 */
#include "board/usb_board_settings.h"

#include <charconv>
#include <cstdlib>
#include <mutex>

namespace palvo {
namespace {

std::mutex overrideMutex;
std::optional<UsbId> idOverride;

// Hexadecimal, optional 0x, 1 to `maxDigits` digits, nothing else.
std::optional<std::uint32_t> ParseHex(std::string_view text, std::size_t maxDigits) {
  // A bare "0x" is not stripped, so parsing stops at the x and the end check below rejects it.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> ParseDecimal(std::string_view text, std::uint32_t max) {
  // Nine digits at most keep the value below 2^32; leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// The variable's text, or nullopt when it is unset or empty.
std::optional<std::string_view> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  // The view points into the environment's own storage, so it must be used before the variable is
  // changed.
  return std::string_view(value);
}

void Complain(std::string* problem, const char* name, std::string_view value, const char* wanted) {
  // Only the first problem is kept; later ones find the string filled and are dropped.
  if (problem && problem->empty())
    *problem = std::string(name) + "=" + std::string(value) + " is not " + wanted +
               "; the default is used";
}

}  // namespace

std::string FormatUsbId(const UsbId& id) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint16_t part : {id.vendor, id.product}) {
    if (!text.empty()) text += ':';
    // Takes four bits at a time from the top and keeps leading zeros: 0x0547 gives 0, 5, 4, 7.
    for (int shift = 12; shift >= 0; shift -= 4) text += kHex[(part >> shift) & 15];
  }
  return text;
}

std::optional<UsbId> ParseUsbId(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Four digits at most make the casts to 16 bits below lossless.
  std::optional<std::uint32_t> vendor = ParseHex(text.substr(0, colon), 4);
  std::optional<std::uint32_t> product = ParseHex(text.substr(colon + 1), 4);
  if (!vendor || !product) return std::nullopt;
  return UsbId{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product)};
}

UsbBoardSettings UsbBoardSettingsFromEnvironment(std::string* problem) {
  if (problem) problem->clear();
  UsbBoardSettings settings;
  if (auto text = Variable(kUsbIdVariable)) {
    if (auto id = ParseUsbId(*text))
      settings.id = *id;
    else
      Complain(problem, kUsbIdVariable, *text, "VID:PID in hexadecimal (for example 0547:2131)");
  }
  if (auto text = Variable(kUsbInterfaceVariable)) {
    const std::size_t dot = text->find('.');
    auto number = ParseDecimal(text->substr(0, dot), 255);
    // Without a dot the alternate setting stays 0; "1." has an empty one, which fails and leaves
    // both defaults unchanged.
    std::optional<std::uint32_t> alternate = 0;
    if (dot != std::string_view::npos) alternate = ParseDecimal(text->substr(dot + 1), 255);
    if (number && alternate) {
      settings.interfaceNumber = static_cast<int>(*number);
      settings.alternateSetting = static_cast<int>(*alternate);
    } else {
      Complain(problem, kUsbInterfaceVariable, *text,
               "an interface number, optionally with its alternate setting (0, 1.1)");
    }
  }
  if (auto text = Variable(kUsbEndpointsVariable)) {
    const std::size_t comma = text->find(',');
    std::optional<std::uint32_t> out, in;
    // The OUT address comes first. In "0x02,0x86" bit 7 is clear in 0x02 and set in 0x86, the low
    // four bits give endpoints 2 and 6, and bits 4 to 6 must be zero. Without a comma both stay
    // empty and the test below fails.
    if (comma != std::string_view::npos) {
      out = ParseHex(text->substr(0, comma), 2);
      in = ParseHex(text->substr(comma + 1), 2);
    }
    // Endpoint 0 is the control pipe, never a bulk one.
    if (out && in && (*out & 0x80) == 0 && (*out & 0x0F) != 0 && (*in & 0x80) != 0 &&
        (*in & 0x0F) != 0 && (*out & 0x70) == 0 && (*in & 0x70) == 0) {
      settings.commandEndpoint = static_cast<std::uint8_t>(*out);
      settings.replyEndpoint = static_cast<std::uint8_t>(*in);
    } else {
      Complain(problem, kUsbEndpointsVariable, *text,
               "an OUT and an IN endpoint address in hexadecimal (for example 0x02,0x86)");
    }
  }
  if (auto text = Variable(kUsbTimeoutVariable)) {
    auto ms = ParseDecimal(*text, kMaxUsbTimeoutMs);
    if (ms && *ms > 0)
      settings.timeoutMs = *ms;
    else
      Complain(problem, kUsbTimeoutVariable, *text, "a number of milliseconds from 1 to 600000");
  }
  std::lock_guard lock(overrideMutex);
  // A bad identifier variable is still reported even when the override replaces it.
  if (idOverride) settings.id = *idOverride;
  return settings;
}

// Affects only settings built afterwards; nullopt lets the environment or the default decide
// again.
void SetUsbIdOverride(std::optional<UsbId> id) {
  std::lock_guard lock(overrideMutex);
  idOverride = id;
}

}  // namespace palvo
