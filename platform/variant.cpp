#include "platform/late_bound.h"

#include <cmath>
#include <cstddef>
#include <string_view>

namespace palvo {

namespace {

constexpr std::int64_t kInt32Max = 2147483647;
constexpr std::int64_t kInt32MinMagnitude = 2147483648;  // |INT32_MIN|

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Rounds to the nearest integer, ties to the even neighbour, independent of the
// floating-point environment's rounding mode.
double RoundHalfEven(double v) {
  double floor = std::floor(v);
  double diff = v - floor;
  if (diff > 0.5) return floor + 1.0;
  if (diff < 0.5) return floor;
  return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

bool DoubleToInt32(double v, std::int32_t* out) {
  if (!std::isfinite(v)) return false;
  double r = RoundHalfEven(v);
  if (r < -static_cast<double>(kInt32MinMagnitude) || r > static_cast<double>(kInt32Max)) {
    return false;
  }
  *out = static_cast<std::int32_t>(r);
  return true;
}

// Parses [blanks][+|-]digits[.digits][(e|E)[+|-]digits][blanks] (at least one
// mantissa digit) exactly, without going through a double, so that ties such
// as "2.5" and "-3.5" round half to even and long fractions round correctly.
bool TextToInt32(std::string_view text, std::int32_t* out) {
  std::size_t i = 0;
  std::size_t end = text.size();
  while (i < end && IsBlank(text[i])) ++i;
  while (end > i && IsBlank(text[end - 1])) --end;

  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  // Significant digits of the mantissa (leading zeros dropped) and the number
  // of them that lie after the decimal point.
  std::string digits;
  std::int64_t fractionDigits = 0;
  bool anyDigit = false;
  while (i < end && IsDigit(text[i])) {
    anyDigit = true;
    if (!digits.empty() || text[i] != '0') digits.push_back(text[i]);
    ++i;
  }
  if (i < end && text[i] == '.') {
    ++i;
    while (i < end && IsDigit(text[i])) {
      anyDigit = true;
      if (!digits.empty() || text[i] != '0') digits.push_back(text[i]);
      ++fractionDigits;
      ++i;
    }
  }
  if (!anyDigit) return false;

  std::int64_t exponent = 0;
  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
      negativeExponent = text[i] == '-';
      ++i;
    }
    if (i == end || !IsDigit(text[i])) return false;
    // Any exponent beyond this bound already decides the result (overflow or
    // zero), so the value is capped instead of overflowing.
    constexpr std::int64_t kExponentCap = 1'000'000;
    while (i < end && IsDigit(text[i])) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (i != end) return false;

  if (digits.empty()) {
    *out = 0;
    return true;
  }

  // Value = digits x 10^scale. Split into integer and fraction digits.
  std::int64_t scale = exponent - fractionDigits;
  std::int64_t integerLength = static_cast<std::int64_t>(digits.size()) + scale;
  if (integerLength > 10) return false;  // at least 10^10

  std::int64_t magnitude = 0;
  for (std::int64_t k = 0; k < integerLength; ++k) {
    int digit = k < static_cast<std::int64_t>(digits.size()) ? digits[k] - '0' : 0;
    magnitude = magnitude * 10 + digit;
  }

  std::size_t fractionStart = integerLength > 0 ? static_cast<std::size_t>(integerLength) : 0;
  if (fractionStart < digits.size()) {
    // The first fraction digit is the one right after the point; when the
    // integer part is empty and digits start further right it is a zero.
    bool firstIsNextDigit = integerLength >= 0;
    char first = firstIsNextDigit ? digits[fractionStart] : '0';
    bool restNonZero = false;
    for (std::size_t k = firstIsNextDigit ? fractionStart + 1 : fractionStart; k < digits.size();
         ++k) {
      if (digits[k] != '0') restNonZero = true;
    }
    bool roundUp = first > '5' || (first == '5' && (restNonZero || magnitude % 2 == 1));
    if (roundUp) ++magnitude;
  }

  if (magnitude > (negative ? kInt32MinMagnitude : kInt32Max)) return false;
  *out = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace

bool Variant::ToInt32(std::int32_t* out) const {
  if (out == nullptr) return false;
  switch (GetType()) {
    case Type::Int32:
      *out = *AsInt32();
      return true;
    case Type::Bool:
      *out = *AsBool() ? -1 : 0;
      return true;
    case Type::Double:
      return DoubleToInt32(*AsDouble(), out);
    case Type::Text:
      return TextToInt32(*AsText(), out);
    case Type::Empty:
    case Type::Object:
    case Type::TextArray:
    case Type::DoubleArray:
      break;
  }
  return false;
}

}  // namespace palvo
