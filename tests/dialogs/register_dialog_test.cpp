// The register dialog over the recording view, against the simulated board:
// what READ shows, what SET sends, and what the failures leave in the boxes.
#include "dialogs/register_dialog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/commands.h"
#include "tests/link/mixer_rig.h"
#include "tests/support/recording_view.h"

namespace palvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;

constexpr int kRead = 1026;
constexpr int kSet = 1027;
Bytes Counting(std::size_t length) {
  Bytes b(length);
  for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

class RegisterRig {
 public:
  // `withLink` false: the dialog is given no link.
  explicit RegisterRig(bool withLink = true) {
    dialog = std::make_unique<CVelMixerRegsDlg>(withLink ? &rig.Link() : nullptr);
    dialog->AttachView(&view);
  }
  ~RegisterRig() { dialog.reset(); }

  void Open() { ASSERT_TRUE(dialog->OnInitDialog()); }
  void Click(int id) { dialog->OnCommand(id, Notify::Clicked); }
  // The 25 boxes' texts, 1001 first.
  Texts Shown() const {
    Texts out;
    for (int id = 1001; id <= 1025; ++id) out.push_back(view.GetText(id));
    return out;
  }
  void TypeEverywhere(const std::string& text) {
    for (int id = 1001; id <= 1025; ++id) view.Type(id, text);
  }

  MixerRig rig;
  RecordingView view;

 private:
  std::unique_ptr<CVelMixerRegsDlg> dialog;
};

// What READ shows for a block: each byte in lowercase hexadecimal, bytes the
// board did not send as 0, and the two boxes outside the block as `others`.
Texts ShownFor(const Bytes& block, const std::string& others) {
  Texts out;
  std::size_t byte = 0;
  for (int id = 1001; id <= 1025; ++id) {
    if (id == 1014 || id == 1020) {
      out.push_back(others);
      continue;
    }
    char hex[4];
    std::snprintf(hex, sizeof hex, "%x", byte < block.size() ? block[byte] : 0);
    out.push_back(hex);
    ++byte;
  }
  return out;
}

TEST(RegisterDialog, OpensWithEveryBoxEmpty) {
  RegisterRig r;
  r.TypeEverywhere("stale");
  r.Open();
  EXPECT_EQ(r.Shown(), Texts(25, ""));
}

// READ shows the bytes; the two boxes outside the block show the texts they
// held when SET was last pressed, not what was typed into them since.
TEST(RegisterDialog, ReadShowsTheBlockInHexadecimal) {
  RegisterRig r;
  r.rig.board.SetRegisterBlock(Counting(23));
  r.Open();
  r.view.Type(1014, "ab");
  r.view.Type(1020, "cd");
  r.Click(kRead);
  const Texts first = r.Shown();
  EXPECT_EQ(first, ShownFor(Counting(23), ""));
  EXPECT_EQ(first[12], "c");
  EXPECT_EQ(first[14], "d") << "box 1015 holds byte 13";
  EXPECT_EQ(first[24], "16");

  r.view.Type(1014, "12");
  r.view.Type(1020, "34");
  r.Click(kSet);
  r.view.Type(1014, "zz");
  r.Click(kRead);
  Texts expected = ShownFor(Counting(23), "12");
  expected[19] = "34";
  EXPECT_EQ(r.Shown(), expected);

  const Bytes high = {0xff, 0x1f, 0x10, 0xa0};
  Bytes block = Counting(23);
  std::copy(high.begin(), high.end(), block.begin());
  r.rig.board.SetRegisterBlock(block);
  r.Click(kRead);
  const Texts shown = r.Shown();
  EXPECT_EQ((Texts{shown[0], shown[1], shown[2], shown[3]}), (Texts{"ff", "1f", "10", "a0"}));
}

// SET sends the write command and then the 23 bytes parsed from the boxes;
// the boxes outside the block take no part.
TEST(RegisterDialog, SetSendsTheBoxesAsTheBlock) {
  struct Case {
    const char* name;
    std::map<int, std::string> typed;
    std::map<int, std::uint8_t> bytes;  // the others are 0
  };
  const Case cases[] = {
      {"ff, 1F and 0x10, the rest empty", {{1001, "ff"}, {1002, "1F"}, {1003, "0x10"}},
       {{0, 0xFF}, {1, 0x1F}, {2, 0x10}}},
      {"1ff keeps its low byte", {{1001, "1ff"}}, {{0, 0xFF}}},
      {"every group, and text in the two boxes outside the block",
       {{1007, "7"}, {1008, "8"}, {1013, "c"}, {1014, "ee"}, {1015, "d"}, {1019, "11"},
        {1020, "dd"}, {1021, "12"}, {1025, "16"}, {1010, "zz"}},
       {{6, 7}, {7, 8}, {12, 0x0c}, {13, 0x0d}, {17, 0x11}, {18, 0x12}, {22, 0x16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegisterRig r;
    r.Open();
    for (const auto& [id, text] : c.typed) r.view.Type(id, text);
    const Texts before = r.Shown();
    r.rig.board.ClearLog();
    r.Click(kSet);

    Bytes expected(23, 0);
    for (const auto& [byte, value] : c.bytes) expected[byte] = value;
    const auto requests = r.rig.board.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string command = commands::kRegisterWrite;
    EXPECT_EQ(requests[0].bytes, Bytes(command.begin(), command.end()));
    EXPECT_EQ(requests[1].bytes, expected);
    EXPECT_EQ(r.rig.board.RegisterBlock(), expected);
    EXPECT_EQ(r.Shown(), before) << "SET shows nothing";
  }
}

TEST(RegisterDialog, OkAndCancelSendNothing) {
  for (int button : {1, 2}) {
    SCOPED_TRACE(button);
    RegisterRig r;
    const Bytes before = r.rig.board.RegisterBlock();
    r.Open();
    r.view.Type(1001, "ff");
    r.rig.board.ClearLog();
    r.Click(button);
    EXPECT_EQ(r.view.endResult, button);
    EXPECT_EQ(r.rig.board.RequestTotal(), 0u);
    EXPECT_EQ(r.rig.board.RegisterBlock(), before);
  }
}

// READ on a board that is missing, closed, short or out of bounds: a read
// that fails leaves every box as the operator left it (a missing board does
// not read as zeros); a short block shows 0 for the bytes it lacks.
TEST(RegisterDialog, ReadFailuresLeaveTheBoxesAlone) {
  using Kind = SimFault::Kind;
  using Target = SimFault::Target;
  struct Case {
    const char* name;
    bool withLink;
    std::function<void(MixerRig&)> arrange;
    bool shows;  // false: every box keeps its text
    std::size_t blockLength;
  };
  const Case cases[] = {
      {"no link", false, [](MixerRig&) {}, false, 0},
      {"no board",
       true,
       [](MixerRig& m) {
         m.Link().CloseLink();
         m.board.SetPresentDevices({});
       },
       false, 0},
      {"a count above the reply buffer", true,
       [](MixerRig& m) { m.board.SetReportedRegisterCount(1000); }, false, 0},
      {"the count cannot be read", true,
       [](MixerRig& m) { m.board.InjectFault(Fault(Kind::Fail, Target::Read)); }, false, 0},
      {"the block cannot be read", true,
       [](MixerRig& m) { m.board.InjectFault(Fault(Kind::Fail, Target::Read, 1)); }, false, 0},
      {"the block request cannot be written", true,
       [](MixerRig& m) { m.board.InjectFault(Fault(Kind::Fail, Target::Write, 1)); }, false, 0},
      {"a board that answers 10 bytes", true,
       [](MixerRig& m) { m.board.SetRegisterBlock(Counting(10)); }, true, 10},
      {"a board that answers 100 bytes", true,
       [](MixerRig& m) { m.board.SetRegisterBlock(Counting(100)); }, true, 100},
      {"a closed link with the board there", true, [](MixerRig& m) { m.Link().CloseLink(); },
       true, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegisterRig r(c.withLink);
    r.rig.board.SetRegisterBlock(Counting(23));
    r.Open();
    r.TypeEverywhere("x");
    c.arrange(r.rig);
    r.rig.board.ClearLog();

    r.Click(kRead);
    if (c.shows) {
      EXPECT_EQ(r.Shown(), ShownFor(Counting(c.blockLength), ""));
      EXPECT_EQ(r.rig.board.PendingReplySize(), 0u);
    } else {
      EXPECT_EQ(r.Shown(), Texts(25, "x"));
    }
    if (!c.withLink) {
      EXPECT_EQ(r.rig.board.RequestTotal(), 0u);
    }
  }
}

TEST(RegisterDialog, SetWithoutALinkOrABoardSendsNothing) {
  struct Case {
    const char* name;
    bool withLink;
    bool unplugged;
  };
  const Case cases[] = {
      {"no link", false, false},
      {"no board", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegisterRig r(c.withLink);
    const Bytes before = r.rig.board.RegisterBlock();
    if (c.unplugged) {
      r.rig.Link().CloseLink();
      r.rig.board.SetPresentDevices({});
    }
    r.Open();
    r.view.Type(1001, "ff");
    r.rig.board.ClearLog();
    r.Click(kSet);
    EXPECT_TRUE(r.rig.Accepted().empty());
    EXPECT_EQ(r.rig.board.RequestTotal(), 0u);
    EXPECT_EQ(r.rig.board.RegisterBlock(), before);
    EXPECT_EQ(r.view.GetText(1001), "ff");
  }
}

}  // namespace
}  // namespace palvo::test
