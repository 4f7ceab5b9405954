// The EZ-USB device port under the link: every argument of every Win32 call
// it makes, seen through a seam that stands in for the driver.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/usb_link.h"
#include "model/mixer.h"
#include "platform/win32/ezusb_port.h"
#include "tests/support/temp_dir.h"
#include "tests/board/win32/recording_ezusb_calls.h"

namespace palvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The literal's doubled backslashes are single ones at run time, so ProbePath(2) gives
// \\.\Ezusb-2. AddBoard builds its keys the same way, so a board is found only if the port asks
// for exactly this text.
std::string ProbePath(int n) { return "\\\\.\\Ezusb-" + std::to_string(n); }

// Pipes 3 and 11 as 32-bit little-endian numbers. They are spelled out byte by byte, so a change
// of byte order or width in the port shows up here.
const Bytes kCommandPipeBytes = {0x03, 0x00, 0x00, 0x00};
const Bytes kReplyPipeBytes = {0x0B, 0x00, 0x00, 0x00};

// One command of exactly 40 bytes.
const std::string kForty = "\\MX\\S\\10\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\";

// A failed ASSERT_TRUE returns from this helper only: the remaining checks for that one call are
// skipped and the calling test goes on.
void ExpectOpenArguments(const OpenCall& c, const std::string& path) {
  SCOPED_TRACE(path);
  EXPECT_EQ(c.path, path);
  EXPECT_EQ(c.access, 0x40000000u);  // GENERIC_WRITE only
  EXPECT_EQ(c.share, 2u);            // FILE_SHARE_WRITE
  ASSERT_TRUE(c.hasSecurity);
  // The structure's own size in this build: 12 bytes on i686, 24 on x86_64.
  EXPECT_EQ(c.securityLength, sizeof(void*) == 4 ? 12u : 24u);
  EXPECT_EQ(c.securityDescriptor, nullptr);
  // OpenCall starts with inherit as TRUE, so FALSE can only have come from the structure the port
  // passed.
  EXPECT_EQ(c.inherit, FALSE);
  EXPECT_EQ(c.disposition, 3u);  // OPEN_EXISTING
  EXPECT_EQ(c.flags, 0u);
  EXPECT_EQ(c.templateFile, nullptr);
}

// The flag selects the control code and the pipe together, so a write code sent with the reply
// pipe's bytes fails. The codes are literals, which also pins the values of the port's own
// constants.
void ExpectRequestArguments(const IoCall& c, HANDLE device, bool write) {
  EXPECT_EQ(c.device, device);
  EXPECT_EQ(c.code, write ? 0x00222051u : 0x0022204Eu);
  EXPECT_EQ(c.in, write ? kCommandPipeBytes : kReplyPipeBytes);
  EXPECT_EQ(c.inSize, 4u);
  // Win32 requires a place for the byte count whenever the overlapped pointer is null, so this
  // check and the next belong together.
  EXPECT_TRUE(c.hasBytesReturned);
  EXPECT_EQ(c.overlapped, nullptr);
}

// --- Open and close, through the link alone --------------------------------

TEST(EzusbPortOpen, ProbesEveryDeviceWithTheDriversArgumentsWhenNoneIsPresent) {
  RecordingCalls calls;
  EzusbPort port(calls);
  CVelMixerUSB link(&port);
  EXPECT_FALSE(link.Open(-1));
  // This has to be an ASSERT, since the loop below indexes entries 0 to 31 and a shorter log would
  // be read past its end.
  ASSERT_EQ(calls.opens.size(), 32u);
  for (int n = 0; n < 32; ++n) ExpectOpenArguments(calls.opens[n], ProbePath(n));
  EXPECT_TRUE(calls.requests.empty());
  EXPECT_TRUE(calls.closes.empty());
  EXPECT_EQ(link.GetName(), "USB");
}

TEST(EzusbPortOpen, TakesTheFirstBoardAndClosesItsHandleOnce) {
  RecordingCalls calls;
  // With boards at 2 and 3 the probe asks for 0, 1 and 2 and stops there. Board 3 must never be
  // opened, hence three opens in the log.
  calls.AddBoard(2, FakeHandle(0x1234));
  calls.AddBoard(3, FakeHandle(0x5678));
  EzusbPort port(calls);
  CVelMixerUSB link(&port);
  ASSERT_TRUE(link.Open(-1));
  ASSERT_EQ(calls.opens.size(), 3u);
  for (int n = 0; n < 3; ++n) ExpectOpenArguments(calls.opens[n], ProbePath(n));
  EXPECT_EQ(link.GetName(), "Ezusb-2");
  EXPECT_EQ(link.GetDeviceIndex(), 2);
  EXPECT_TRUE(calls.closes.empty());

  link.CloseLink();
  // The recorder logs each close and always answers TRUE, so a repeated CloseHandle would appear
  // below as a second entry.
  link.CloseLink();
  EXPECT_EQ(calls.closes, std::vector<HANDLE>{FakeHandle(0x1234)});
}

TEST(EzusbPortOpen, NullFromTheSystemIsNoHandle) {
  RecordingCalls calls;
  // Registering the path with a null handle makes CreateFileA return null instead of
  // INVALID_HANDLE_VALUE. The port has to turn both into kInvalidDevice, and must not close what
  // it never held.
  calls.AddBoard(0, nullptr);
  EzusbPort port(calls);
  EXPECT_EQ(port.Open(ProbePath(0)), kInvalidDevice);
  EXPECT_TRUE(calls.closes.empty());
}

TEST(EzusbPortOpen, HandlesTheCallerLeftOpenAreReleasedWithThePort) {
  RecordingCalls calls;
  calls.AddBoard(0, FakeHandle(0x40));
  calls.AddBoard(1, FakeHandle(0x44));
  {
    EzusbPort port(calls);
    // The returned handle is dropped on purpose, which leaves the port as the only one able to
    // release it.
    EXPECT_NE(port.Open(ProbePath(0)), kInvalidDevice);
    const DeviceHandle second = port.Open(ProbePath(1));
    port.Close(second);
    port.Close(second);  // already released: the system is not asked again
    EXPECT_EQ(calls.closes, std::vector<HANDLE>{FakeHandle(0x44)});
  }
  // 0x44 went first through the explicit Close; 0x40 follows when the port is destroyed at the end
  // of the block.
  EXPECT_EQ(calls.closes, (std::vector<HANDLE>{FakeHandle(0x44), FakeHandle(0x40)}));
}

TEST(EzusbPortRequests, PassThePipeNumberToTheDriverAsGiven) {
  // The port refuses no pipe itself: what a pipe serves is the board's
  // business, and the stand-in board serves only pipes 3 and 11.
  struct Case {
    bool write;
    std::uint32_t pipe;
    Bytes wire;
    bool ok;
  };
  const Case cases[] = {
      {true, kCommandPipe, kCommandPipeBytes, true},
      {false, kReplyPipe, kReplyPipeBytes, true},
      {true, kReplyPipe, kReplyPipeBytes, false},
      {false, kCommandPipe, kCommandPipeBytes, false},
      {true, 0x01020304, {0x04, 0x03, 0x02, 0x01}, false},
  };
  RecordingCalls calls;
  calls.AddBoard(0, FakeHandle(0x40));
  EzusbPort port(calls);
  // One handle serves all the cases, so the rows after a failed request also show that the port
  // keeps the handle usable.
  const DeviceHandle h = port.Open(ProbePath(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pipe) + (c.write ? " write" : " read"));
    calls.ClearLog();
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    // Neither outcome produces 99, so a 0 after a failure proves that the port wrote the count
    // itself.
    std::uint32_t transferred = 99;
    EXPECT_EQ(c.write ? port.BulkWrite(h, c.pipe, bytes, 4, &transferred)
                      : port.BulkRead(h, c.pipe, bytes, 4, &transferred),
              c.ok);
    EXPECT_EQ(transferred, c.ok ? 4u : 0u);
    ASSERT_EQ(calls.requests.size(), 1u);
    EXPECT_EQ(calls.requests[0].device, FakeHandle(0x40));
    EXPECT_EQ(calls.requests[0].code, c.write ? kEzusbBulkWrite : kEzusbBulkRead);
    EXPECT_EQ(calls.requests[0].in, c.wire);
    EXPECT_EQ(calls.requests[0].inSize, 4u);
  }
}

// --- Writes and reads, through the mixer root -------------------------------

// A mixer root on the recorded driver with board 1 present and its settings
// in a scratch registry; the log starts empty after the root's start-up.
class EzusbLinkTest : public ::testing::Test {
 protected:
  // The board must be present before the mixer is built, because building it already probes and
  // sends. ClearLog then drops that traffic but keeps the board.
  EzusbLinkTest() {
    calls.AddBoard(1, kBoard);
    port = std::make_unique<EzusbPort>(calls);
    mixer = std::make_unique<CVelMixer>(nullptr, port.get());
    calls.ClearLog();
  }
  // The mixer holds a plain pointer to the port, so it goes first. The port may still close
  // handles through calls, which as a member outlives this body.
  ~EzusbLinkTest() override {
    mixer.reset();
    port.reset();
  }

  CVelMixerUSB& Link() { return mixer->link; }
  void SetLimits(bool on, std::int32_t blockSize, std::int32_t delayMs) {
    CVelMixerUSBLimits* limits = mixer->GetUSBLimits();
    limits->SetLimitEnabled(on);
    limits->SetBlockSize(blockSize);
    limits->SetDelay(delayMs);
    calls.ClearLog();  // a changed setup may go to the board at once
  }
  bool Write(const std::string& text) {
    return Link().Write(text.data(), static_cast<std::uint32_t>(text.size()));
  }

  const HANDLE kBoard = FakeHandle(0x7700);
  TempRegistry registry;
  RecordingCalls calls;
  std::unique_ptr<EzusbPort> port;
  std::unique_ptr<CVelMixer> mixer;
};

TEST_F(EzusbLinkTest, StartUpReachesTheBoardOnTheCommandPipe) {
  mixer.reset();
  // Drops the close caused by destroying the first mixer, so that the log holds the second
  // start-up only.
  calls.ClearLog();
  mixer = std::make_unique<CVelMixer>(nullptr, port.get());
  ASSERT_EQ(calls.opens.size(), 2u);
  ExpectOpenArguments(calls.opens[0], ProbePath(0));
  ExpectOpenArguments(calls.opens[1], ProbePath(1));
  ASSERT_FALSE(calls.requests.empty());
  for (const IoCall& c : calls.requests) ExpectRequestArguments(c, kBoard, true);
}

TEST_F(EzusbLinkTest, WritesGoOutInChunksWithTheLinksPauses) {
  struct Case {
    const char* name;
    bool limit;
    std::int32_t blockSize;
    std::int32_t delay;
    std::vector<std::string> events;
  };
  // A pause follows each chunk, the last one included: 40 bytes in blocks of 16 give 16, 16 and 8
  // with three pauses. Pauses are held to 0 to 1000 ms, and a pause of 0 still calls Sleep. With
  // the limit off, block size and delay are both ignored.
  const Case cases[] = {
      {"limit off", false, 20, 20, {"write 40"}},
      {"two blocks", true, 20, 20, {"write 20", "sleep 20", "write 20", "sleep 20"}},
      {"one large block", true, 64, 20, {"write 40", "sleep 20"}},
      {"uneven blocks", true, 16, 5, {"write 16", "sleep 5", "write 16", "sleep 5", "write 8", "sleep 5"}},
      {"negative pause", true, 20, -5, {"write 20", "sleep 0", "write 20", "sleep 0"}},
      {"capped pause", true, 40, 5000, {"write 40", "sleep 1000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLimits(c.limit, c.blockSize, c.delay);
    ASSERT_TRUE(Write(kForty));
    EXPECT_EQ(calls.events, c.events);
    // Each chunk is the caller's own bytes, passed in place, at the cursor.
    std::uint32_t offset = 0;
    for (const IoCall& r : calls.requests) {
      ExpectRequestArguments(r, kBoard, true);
      EXPECT_EQ(std::string(r.outBytes.begin(), r.outBytes.end()), kForty.substr(offset, r.outSize));
      offset += r.outSize;
    }
    EXPECT_EQ(offset, kForty.size());
    EXPECT_TRUE(Link().IsOpen(1));
  }
}

TEST_F(EzusbLinkTest, ChunksArePassedInPlace) {
  SetLimits(true, 20, 1);
  // A local copy gives the test one buffer whose address it can compare with the raw pointers in
  // the log.
  const std::string data = kForty;
  ASSERT_TRUE(Link().Write(data.data(), 40));
  ASSERT_EQ(calls.requests.size(), 2u);
  EXPECT_EQ(calls.requests[0].out, data.data());
  EXPECT_EQ(calls.requests[1].out, data.data() + 20);
}

TEST_F(EzusbLinkTest, ShortTransfersContinueAndFailuresCloseTheLink) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    bool ok;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"short then rest", {{TRUE, 15}}, true, {"write 40", "write 25"}},
      {"two short", {{TRUE, 1}, {TRUE, 38}}, true, {"write 40", "write 39", "write 1"}},
      {"zero bytes", {{TRUE, 0}}, false, {"write 40", "close"}},
      {"request fails", {{FALSE, 0}}, false, {"write 40", "close"}},
      {"fails after some", {{TRUE, 10}, {FALSE, 0}}, false, {"write 40", "write 30", "close"}},
      {"more than asked", {{TRUE, 41}}, false, {"write 40", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLimits(false, 20, 20);
    // A failing case closes the link, but its follow-up write opens it again, so this holds at the
    // start of each pass.
    ASSERT_TRUE(Link().IsOpen(-1));
    calls.replies.assign(c.replies.begin(), c.replies.end());
    EXPECT_EQ(Write(kForty), c.ok);
    EXPECT_EQ(calls.events, c.events);
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < calls.requests.size(); ++i) {
      ExpectRequestArguments(calls.requests[i], kBoard, true);
      EXPECT_EQ(calls.requests[i].outSize, kForty.size() - offset);
      // Requests beyond the queued replies get the full answer and end the write, so they need not
      // advance the offset.
      if (i < c.replies.size()) offset += c.replies[i].returned;
    }
    if (c.ok) {
      EXPECT_TRUE(Link().IsOpen(1));
    } else {
      EXPECT_EQ(calls.closes, std::vector<HANDLE>{kBoard});
      EXPECT_EQ(Link().GetName(), "USB");
      EXPECT_EQ(Link().GetDeviceIndex(), -1);
      // The next write probes again from device 0 before sending.
      calls.ClearLog();
      calls.replies.clear();
      EXPECT_TRUE(Write(kForty));
      ASSERT_EQ(calls.opens.size(), 2u);
      ExpectOpenArguments(calls.opens[0], ProbePath(0));
      ExpectOpenArguments(calls.opens[1], ProbePath(1));
      // The limit is still off from SetLimits, and reopening sends nothing of its own, so the
      // whole text follows the two probes directly.
      EXPECT_EQ(calls.events, (std::vector<std::string>{"open", "open", "write 40"}));
    }
    calls.replies.clear();
  }
}

TEST_F(EzusbLinkTest, AFailedRequestIsStillFollowedByThePause) {
  SetLimits(true, 20, 7);
  calls.replies = {{FALSE, 0}};
  EXPECT_FALSE(Write(kForty));
  // The pause comes between the failed request and the close, so the link acts on the result only
  // after sleeping.
  EXPECT_EQ(calls.events, (std::vector<std::string>{"write 20", "sleep 7", "close"}));
}

TEST_F(EzusbLinkTest, ABlockSizeOfZeroAsksForNothingAndFails) {
  SetLimits(true, 0, 3);
  // Same as the default answer to a request for 0 bytes. Moving nothing ends the write after one
  // round instead of looping.
  calls.replies = {{TRUE, 0}};
  EXPECT_FALSE(Write(kForty));
  EXPECT_EQ(calls.events, (std::vector<std::string>{"write 0", "sleep 3", "close"}));
}

TEST_F(EzusbLinkTest, ReadsFillTheBufferFromTheReplyPipe) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    bool ok;
    std::vector<std::uint32_t> asked;
    std::size_t filled;  // bytes of the buffer written by the driver
  };
  // Each size asked for is what is left of 23: after 10 bytes 13 remain, and after 12 more, 1.
  const Case cases[] = {
      {"all at once", {}, true, {23}, 23},
      {"in pieces", {{TRUE, 10}, {TRUE, 12}}, true, {23, 13, 1}, 23},
      {"fails", {{TRUE, 5}, {FALSE, 0}}, false, {23, 18}, 5},
      {"nothing comes", {{TRUE, 0}}, false, {23}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.ClearLog();
    calls.replies.assign(c.replies.begin(), c.replies.end());
    // The fill value counts up with each byte delivered, so it must be reset for every case.
    calls.readFill = 0xA0;
    // One byte longer than the read, so byte 23 keeps 0x55 and would show an overrun.
    std::uint8_t buffer[24];
    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(Link().Read(buffer, 23), c.ok);
    ASSERT_EQ(calls.requests.size(), c.asked.size());
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < c.asked.size(); ++i) {
      ExpectRequestArguments(calls.requests[i], kBoard, false);
      EXPECT_EQ(calls.requests[i].outSize, c.asked[i]);
      EXPECT_EQ(calls.requests[i].out, buffer + offset);
      // The next request's expected size gives its position: 13 bytes left of 23 means it starts
      // at offset 10.
      offset = 23 - (i + 1 < c.asked.size() ? c.asked[i + 1] : 0);
    }
    for (std::size_t i = 0; i < sizeof buffer; ++i) {
      // The fill runs on across pieces, so byte i holds 0xA0 + i wherever the pieces were split.
      // The highest is 0xB6, and none equals the 0x55 background.
      const int expected = i < c.filled ? 0xA0 + static_cast<int>(i) : 0x55;
      EXPECT_EQ(static_cast<int>(buffer[i]), expected) << "byte " << i;
    }
    // A read never closes the link and never pauses.
    EXPECT_TRUE(calls.closes.empty());
    EXPECT_TRUE(calls.sleeps.empty());
    EXPECT_TRUE(Link().IsOpen(1));
    calls.replies.clear();
  }
}

}  // namespace
}  // namespace palvo::test
