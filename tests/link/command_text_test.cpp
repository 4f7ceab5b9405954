// The command formatters on their own: plain values in, the board's exact
// text out, without a mixer tree or a board.
#include <gtest/gtest.h>

#include <string>

#include "link/commands.h"

namespace palvo::test {
namespace {

using commands::OutputStateValues;
using commands::VideoSetupValues;

TEST(CommandText, EveryFormatterWritesTheBoardsExactText) {
  OutputStateValues defaults;
  defaults.stateSlot = 1;
  defaults.routes = {1, 2, 3, 4};
  defaults.levels = {255, 255, 255, 255};
  defaults.outputLevel = 255;
  // Mixed values reveal fields written in the wrong order: slot 20, routes 0 2 0 0, keyer 1, an
  // unchanging-looking run of levels 0 127 64 1, then output level 0.
  OutputStateValues keyed;
  keyed.stateSlot = 20;
  keyed.routes = {0, 2, 0, 0};
  keyed.keyer = true;
  keyed.levels = {0, 127, 64, 1};
  keyed.outputLevel = 0;

  VideoSetupValues ntsc;
  ntsc.genlock = 1;
  ntsc.hDelay = 769;
  ntsc.vDelay = 2;
  // Sets flags unevenly so that each group shows its place: shape gives 1 0 0 1, ancillary 0 1,
  // keyer 1 0, and pal turns the final 525 into 625.
  VideoSetupValues pal;
  pal.genlock = 2;
  pal.hDelay = -5;
  pal.vDelay = 0;
  pal.shape = {true, false, false, true};
  pal.ancillary = {false, true};
  pal.keyer = {true, false};
  pal.pal = true;
  // Copied after ntsc is filled in, so the two texts differ only in the genlock letter: 0 gives A,
  // 1 gives D and 2 gives F.
  VideoSetupValues analog = ntsc;
  analog.genlock = 0;

  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Play leaves the frame field out for a negative frame, whatever its size, but writes frame 0,
  // so 0 must not be treated as absent.
  const Case cases[] = {
      {"default output state", commands::OutputState(defaults),
       "\\MX\\S\\1\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\"},
      {"keyed output state", commands::OutputState(keyed),
       "\\MX\\S\\20\\0\\2\\0\\0\\1\\0\\127\\64\\1\\0\\\\"},
      {"fade blend", commands::Blend(2, false, 31, 2, 4), "\\MX\\B\\2\\F\\31\\2\\4\\\\"},
      {"dissolve blend", commands::Blend(7, true, 1, 1, 1), "\\MX\\B\\7\\D\\1\\1\\1\\\\"},
      {"negative fields", commands::Blend(0, false, -1, -2, 0), "\\MX\\B\\0\\F\\-1\\-2\\0\\\\"},
      {"run", commands::Play(1, 1, -1), "\\MX\\P\\1\\1\\\\"},
      {"any negative frame runs", commands::Play(2, 8, -7), "\\MX\\P\\2\\8\\\\"},
      {"frame 0", commands::Play(2, 8, 0), "\\MX\\P\\2\\8\\0\\\\"},
      {"frame 12", commands::Play(1, 1, 12), "\\MX\\P\\1\\1\\12\\\\"},
      {"default video setup", commands::VideoSetup(ntsc),
       "\\MX\\C\\D\\769\\2\\0\\0\\0\\0\\0\\0\\0\\0\\525\\\\"},
      {"analog", commands::VideoSetup(analog),
       "\\MX\\C\\A\\769\\2\\0\\0\\0\\0\\0\\0\\0\\0\\525\\\\"},
      {"free-running PAL with flags", commands::VideoSetup(pal),
       "\\MX\\C\\F\\-5\\0\\1\\0\\0\\1\\0\\1\\1\\0\\625\\\\"},
      {"HD 1", commands::HDSetup(1, 2), "\\MX\\H\\1080\\N\\6\\2\\\\"},
      {"HD 2", commands::HDSetup(2, 0), "\\MX\\H\\1080\\C\\6\\0\\\\"},
      {"HD 3", commands::HDSetup(3, 7), "\\MX\\H\\1080\\N\\4\\7\\\\"},
      {"HD 4", commands::HDSetup(4, 5), "\\MX\\H\\720\\N\\6\\5\\\\"},
      {"HD 5", commands::HDSetup(5, -4), "\\MX\\H\\720\\C\\6\\-4\\\\"},
      {"HD reset", commands::kHDReset, "\\MX\\H\\R\\\\"},
      {"shutdown", commands::kShutdown, "\\MX\\C\\S\\\\"},
      {"ping", commands::kPing, "\\BK\\\\"},
      {"register size", commands::kRegisterSize, "\\MX\\D\\\\"},
      {"register read", commands::kRegisterRead, "\\MX\\X\\\\"},
      {"register write", commands::kRegisterWrite, "\\MX\\U\\23\\\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

// An empty string signals a value that has no encoding, so callers can tell it from a command.
TEST(CommandText, ValuesWithoutAnEncodingGiveNoText) {
  // -1 and 3 lie just outside the genlock values 0 to 2 that have a letter.
  for (std::int32_t genlock : {-1, 3, 100}) {
    VideoSetupValues values;
    values.genlock = genlock;
    EXPECT_EQ(commands::VideoSetup(values), "") << "genlock " << genlock;
  }
  // 0 and 6 border the standards 1 to 5. The token lookup reports them with a null pointer, which
  // HDSetup must turn into empty text rather than format.
  for (std::int32_t standard : {0, 6, -1}) {
    EXPECT_EQ(commands::HDStandardToken(standard), nullptr) << standard;
    EXPECT_EQ(commands::HDSetup(standard, 2), "") << standard;
  }
}

}  // namespace
}  // namespace palvo::test
