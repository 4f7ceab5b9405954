/*
 * Checks how a Variant turns into a 32-bit integer through ToInt32. One parameterized body runs
 * over a table whose rows hold an input, whether it converts and the number it gives. The rows
 * cover integers, booleans, doubles, text, and kinds that are refused outright: an empty value, an
 * object and arrays. Apart from the result, the body checks that a refused conversion leaves the
 * caller's output alone. A separate test passes a null output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/late_bound.h"
#include "sim/sim_host.h"
#include "tests/support/host_print.h"

namespace palvo {
namespace {

struct ToInt32Case {
  // Becomes the test's name suffix through the lambda at the end of the table, so it must be
  // unique and hold only letters, digits and underscores, as GoogleTest requires.
  const char* label;
  Variant input;
  bool converts;
  // Ignored when converts is false; such rows carry 0 as a filler.
  std::int32_t expected;  // when it converts
};

class ToInt32Test : public ::testing::TestWithParam<ToInt32Case> {};

TEST_P(ToInt32Test, ConvertsLikeAutomation) {
  const ToInt32Case& c = GetParam();
  // A pattern no row expects, so a refused conversion that wrote anything, even 0, shows up as a
  // changed output.
  constexpr std::int32_t kUntouched = 0x5A5A5A5A;
  std::int32_t out = kUntouched;
  EXPECT_EQ(c.input.ToInt32(&out), c.converts);
  EXPECT_EQ(out, c.converts ? c.expected : kUntouched);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Rounding comes before the range check, and ties go to the even neighbour: 2147483647.5 becomes
// 2147483648 and is refused, while -2147483648.5 becomes -2147483648 and fits. Text follows the
// same rule on its decimal digits: 2.50000000000000000001 must give 3, though the nearest double
// is exactly 2.5 and would give 2. Exponents too big for 32 bits must still be judged by the
// value, so 7e-999999999999 gives 0. The minimum is spelled -2147483647 - 1 because 2147483648
// does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Variant, ToInt32Test,
    ::testing::Values(
        // integers and booleans
        ToInt32Case{"Int32", Variant(std::int32_t{42}), true, 42},
        ToInt32Case{"Int32Min", Variant(std::int32_t{-2147483647 - 1}), true, -2147483647 - 1},
        ToInt32Case{"BoolTrue", Variant(true), true, -1},
        ToInt32Case{"BoolFalse", Variant(false), true, 0},
        // doubles: half to even, range after rounding
        ToInt32Case{"DoubleHalfDown", Variant(2.5), true, 2},
        ToInt32Case{"DoubleHalfUp", Variant(3.5), true, 4},
        ToInt32Case{"DoubleNegativeHalf", Variant(-2.5), true, -2},
        ToInt32Case{"DoubleNegativeHalfOdd", Variant(-3.5), true, -4},
        ToInt32Case{"DoubleBelowHalf", Variant(2.4999), true, 2},
        ToInt32Case{"DoubleAboveHalf", Variant(-2.5001), true, -3},
        ToInt32Case{"DoubleMax", Variant(2147483647.4), true, 2147483647},
        ToInt32Case{"DoubleRoundsOver", Variant(2147483647.5), false, 0},
        ToInt32Case{"DoubleMinTie", Variant(-2147483648.5), true, -2147483647 - 1},
        ToInt32Case{"DoubleRoundsUnder", Variant(-2147483648.6), false, 0},
        ToInt32Case{"DoubleHuge", Variant(1e300), false, 0},
        ToInt32Case{"DoubleNaN", Variant(kNaN), false, 0},
        ToInt32Case{"DoubleInfinity", Variant(-kInf), false, 0},
        // text
        ToInt32Case{"Text", Variant("7"), true, 7},
        ToInt32Case{"TextBlanks", Variant(" -12 "), true, -12},
        ToInt32Case{"TextTabsNewline", Variant("\t+5\r\n"), true, 5},
        ToInt32Case{"TextLeadingZeros", Variant("-000123"), true, -123},
        ToInt32Case{"TextHalfUp", Variant("3.5"), true, 4},
        ToInt32Case{"TextHalfDown", Variant("2.5"), true, 2},
        ToInt32Case{"TextNegativeHalf", Variant("-0.5"), true, 0},
        ToInt32Case{"TextJustOverHalf", Variant("2.50000000000000000001"), true, 3},
        ToInt32Case{"TextSmallFraction", Variant("0.05"), true, 0},
        ToInt32Case{"TextPointOnly", Variant(".5"), true, 0},
        ToInt32Case{"TextTrailingPoint", Variant("9."), true, 9},
        ToInt32Case{"TextExponent", Variant("1.5e3"), true, 1500},
        ToInt32Case{"TextNegativeExponent", Variant("25E-1"), true, 2},
        ToInt32Case{"TextMax", Variant("2147483647"), true, 2147483647},
        ToInt32Case{"TextMin", Variant("-2147483648"), true, -2147483647 - 1},
        ToInt32Case{"TextOverflow", Variant("2147483648"), false, 0},
        ToInt32Case{"TextRoundsOver", Variant("2147483647.5"), false, 0},
        ToInt32Case{"TextUnderflow", Variant("-2147483649"), false, 0},
        ToInt32Case{"TextLongDigits", Variant("123456789012345678901234567890"), false, 0},
        ToInt32Case{"TextHugeExponent", Variant("1e999999999999"), false, 0},
        ToInt32Case{"TextTinyExponent", Variant("7e-999999999999"), true, 0},
        ToInt32Case{"TextZeroHugeExponent", Variant("0e999999"), true, 0},
        // bogus text
        ToInt32Case{"TextEmpty", Variant(""), false, 0},
        ToInt32Case{"TextBlank", Variant("   "), false, 0},
        ToInt32Case{"TextGarbage", Variant("abc"), false, 0},
        ToInt32Case{"TextTrailingGarbage", Variant("12abc"), false, 0},
        ToInt32Case{"TextHex", Variant("0x1F"), false, 0},
        ToInt32Case{"TextSignOnly", Variant("-"), false, 0},
        ToInt32Case{"TextPointAlone", Variant("."), false, 0},
        ToInt32Case{"TextSignSpace", Variant("- 5"), false, 0},
        ToInt32Case{"TextInnerSpace", Variant("1 2"), false, 0},
        ToInt32Case{"TextDanglingExponent", Variant("1e"), false, 0},
        ToInt32Case{"TextTwoPoints", Variant("1.2.3"), false, 0},
        // not convertible at all
        ToInt32Case{"Empty", Variant(), false, 0},
        ToInt32Case{"Object", Variant(ObjectRef(std::make_shared<sim::SimObject>("X"))), false,
                    0},
        ToInt32Case{"TextArray", Variant(std::vector<std::string>{"1"}), false, 0},
        ToInt32Case{"DoubleArray", Variant(std::vector<double>{1.0}), false, 0}),
    [](const ::testing::TestParamInfo<ToInt32Case>& info) { return info.param.label; });

// The value 1 would convert, so the failure can only come from the null output.
TEST(VariantToInt32, NullOutputFails) { EXPECT_FALSE(Variant(std::int32_t{1}).ToInt32(nullptr)); }

}  // namespace
}  // namespace palvo
