// UTF-8 and UTF-16LE as registry data carries them: the encoder's one rule for
// ill-formed UTF-8, and the decoder's refusals.
#include "platform/reg_text_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace palvo {
namespace {

// Writes each unit low byte first, so U+65E5 becomes e5 65. Shifting keeps the expected bytes
// independent of the host's own byte order. Surrogates pass through unchecked, which lets the
// refusal cases further down build ill-formed text with the same helper.
std::vector<std::uint8_t> LeBytes(const std::u16string& units) {
  std::vector<std::uint8_t> out;
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

constexpr char16_t R = 0xfffd;

TEST(RegTextCodec, Utf8ToUtf16LeConvertsGoodTextAndReplacesEachMaximalBadSubpart) {
  struct Case {
    const char* what;
    // A hex escape swallows every hex digit after it, so a literal is split where such a character
    // follows, as in "\xc3" "A". Text with a NUL inside needs the constructor that takes a length,
    // since the plain one stops at the NUL.
    std::string utf8;
    std::u16string utf16;
    bool wellFormed;
  };
  // The number of replacements follows from how far a sequence could still have become valid. e2
  // 82 is the start of a good three-byte sequence, so the cut pair gives one U+FFFD. In e0 80 af
  // the 80 may not follow e0, so e0 ends there, and 80 and af are stray continuation bytes: three
  // in all.
  const Case cases[] = {
      {"empty", "", u"", true},
      {"ASCII path", "\\Registry\\USER\\S-1-5-21-7\\Software", u"\\Registry\\USER\\S-1-5-21-7\\Software", true},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
      {"two bytes, lowest", "\xc2\x80", u"\u0080", true},
      {"two bytes, highest", "\xdf\xbf", u"\u07ff", true},
      {"three bytes, lowest", "\xe0\xa0\x80", u"\u0800", true},
      {"last before the surrogates", "\xed\x9f\xbf", u"\ud7ff", true},
      {"first after the surrogates", "\xee\x80\x80", u"\ue000", true},
      {"U+FFFD itself", "\xef\xbf\xbd", u"\ufffd", true},
      {"three bytes, highest", "\xef\xbf\xbf", u"\uffff", true},
      {"four bytes, lowest", "\xf0\x90\x80\x80", u"\U00010000", true},
      {"emoji", "\xf0\x9f\x98\x80", u"\U0001f600", true},
      {"highest code point", "\xf4\x8f\xbf\xbf", u"\U0010ffff", true},
      {"mixed", "Pal\xc3\xa9vo \xe6\x97\xa5", u"Pal\u00e9vo \u65e5", true},

      {"lone continuation byte", "\x80", {R}, false},
      {"two continuation bytes", "a\xbf\x80z", {u'a', R, R, u'z'}, false},
      {"lead bytes that never start a sequence", "\xfe\xff\xf5", {R, R, R}, false},
      {"five-byte form", "\xf8\x88\x80\x80\x80", {R, R, R, R, R}, false},
      {"two-byte start at the end", "ab\xc3", {u'a', u'b', R}, false},
      {"two-byte start before ASCII", "\xc3" "A", {R, u'A'}, false},
      {"three-byte start cut at the end", "\xe2\x82", {R}, false},
      {"three-byte start cut before ASCII", "\xe2\x82" "A", {R, u'A'}, false},
      {"four-byte start cut before ASCII", "\xf0\x9f\x98x", {R, u'x'}, false},
      {"cut sequence before a good one", "\xe2\x82\xc3\xa9", {R, u'\u00e9'}, false},
      {"overlong NUL", "\xc0\x80", {R, R}, false},
      {"overlong backslash", "\xc1\x9c", {R, R}, false},
      {"overlong slash in three bytes", "\xe0\x80\xaf", {R, R, R}, false},
      {"overlong below U+0800", "\xe0\x9f\xbf", {R, R, R}, false},
      {"overlong in four bytes", "\xf0\x8f\xbf\xbf", {R, R, R, R}, false},
      {"high surrogate", "\xed\xa0\x80", {R, R, R}, false},
      {"low surrogate", "\xed\xbf\xbf", {R, R, R}, false},
      {"encoded surrogate pair", "\xed\xa0\xbd\xed\xb8\x80", {R, R, R, R, R, R}, false},
      {"just above U+10FFFF", "\xf4\x90\x80\x80", {R, R, R, R}, false},
      {"far above U+10FFFF", "\xf7\xbf\xbf\xbf", {R, R, R, R}, false},
      // Unicode's own example of the substitution of maximal subparts.
      {"Unicode's example",
       "\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
       {u'a', R, R, R, u'b', R, u'c', R, R, u'd'},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8ToUtf16Le(c.utf8), LeBytes(c.utf16));
    // Validity needs its own flag, because the output can't show it: ef bf bd is good text that
    // converts to U+FFFD, the same unit that marks a replacement.
    EXPECT_EQ(IsValidUtf8(c.utf8), c.wellFormed);
    if (c.wellFormed) {
      // Well-formed text comes back unchanged.
      const std::vector<std::uint8_t> wide = Utf8ToUtf16Le(c.utf8);
      // The starting text makes the empty case count: the decoder has to clear the string, not
      // merely succeed.
      std::string back = "untouched";
      ASSERT_TRUE(Utf16LeToUtf8(wide.data(), wide.size(), &back));
      EXPECT_EQ(back, c.utf8);
    }
  }
}

TEST(RegTextCodec, Utf16LeToUtf8RefusesWhatIsNotUtf16) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // A valid pair is a high surrogate followed by a low one, such as d83d de00. In the case of two
  // high ones the last two units do form a pair, so the first one alone must cause the refusal.
  const Case cases[] = {
      {"odd byte count", {'a', 0, 'b'}},
      {"high surrogate at the end", LeBytes(u"a\xd83d")},
      {"high surrogate before a letter", LeBytes(u"\xd83d" "a")},
      {"high surrogate before another high one", LeBytes(u"\xd83d\xd83d\xde00")},
      {"low surrogate alone", LeBytes(u"\xde00")},
      {"low surrogate before a high one", LeBytes(u"\xde00\xd83d")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = "untouched";
    EXPECT_FALSE(Utf16LeToUtf8(c.bytes.data(), c.bytes.size(), &out));
    // The output is written on success alone; a caller's string survives a refusal.
    EXPECT_EQ(out, "untouched");
  }
}

// A registry file is written as Windows' export tools write theirs; whatever
// is written is read back as the same text.
TEST(RegTextCodec, RegFileTextIsWrittenAsUtf16LeAfterAByteOrderMarkAndReadBack) {
  struct Case {
    const char* what;
    std::string text;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"empty", "", u""},
      {"header", "Windows Registry Editor Version 5.00\r\n\r\n",
       u"Windows Registry Editor Version 5.00\r\n\r\n"},
      {"Latin-1 and beyond", "\"Kamera-\xc3\x9c" "1\"=\"\xe6\x97\xa5\"\r\n",
       u"\"Kamera-\u00dc" u"1\"=\"\u65e5\"\r\n"},
      {"astral", "\xf0\x9f\x8e\xac", u"\U0001f3ac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> wide = LeBytes(c.utf16);
    const std::string bytes = EncodeRegFileText(c.text);
    // The mark ff fe is expected even for empty text, which therefore encodes to two bytes and not
    // to none.
    EXPECT_EQ(bytes, "\xff\xfe" + std::string(wide.begin(), wide.end()));
    std::string back = "untouched";
    ASSERT_TRUE(DecodeRegFileText(bytes, &back));
    EXPECT_EQ(back, c.text);
  }
}

// Files written by hand are UTF-8, with or without its byte-order mark.
TEST(RegTextCodec, DecodeRegFileTextTakesUtf8AndRefusesWhatIsNeither) {
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    std::string text;
  };
  // A leading ff fe selects UTF-16LE for the rest. After it, a single "A" is half a unit, and 41
  // 00 3d d8 is "A" followed by the unpaired d83d. Without that mark the bytes must be valid
  // UTF-8, which rules out e9 at the end of the text and the bytes fe and ff anywhere.
  const Case cases[] = {
      {"UTF-8", "Caf\xc3\xa9\r\n", true, "Caf\xc3\xa9\r\n"},
      {"UTF-8 with byte-order mark", "\xef\xbb\xbf" "Caf\xc3\xa9", true, "Caf\xc3\xa9"},
      {"only a UTF-16LE byte-order mark", "\xff\xfe", true, ""},
      {"Latin-1", "Caf\xe9", false, ""},
      {"UTF-16LE, odd length", "\xff\xfe" "A", false, ""},
      {"UTF-16LE, lone surrogate", std::string("\xff\xfe" "A\0\x3d\xd8", 6), false, ""},
      {"UTF-16BE byte-order mark", std::string("\xfe\xff\0A", 4), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "untouched";
    EXPECT_EQ(DecodeRegFileText(c.bytes, &text), c.ok);
    // An accepted file with nothing after its mark must yield an empty string, while a refused one
    // leaves the old text in place.
    EXPECT_EQ(text, c.ok ? c.text : "untouched");
  }
}

}  // namespace
}  // namespace palvo
