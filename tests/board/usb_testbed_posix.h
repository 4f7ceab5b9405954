// Boards on an emulated USB bus: umockdev builds their sysfs entries and
// device nodes, and answers the usbdevfs requests libusb makes on those nodes
// (claim and release, URB submit, reap and discard, alternate settings, clear
// halt) from small in-test boards. Each board runs the simulated board's
// protocol behind its endpoints: what it takes on its command endpoint goes to
// a SimBoard, its reply endpoint answers from that SimBoard.
//
// The process must run with umockdev's preload library (LD_PRELOAD): CTest
// starts board_tests through tests/board/umockdev-launch.sh, which does that.
// A testbed made without it reports it through Problem().
//
// Threads: umockdev answers the requests on a thread of its own; every member
// may be called from the test's threads meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/sim_board.h"
#include "board/usb_board_settings.h"

namespace palvo::test {

// The endpoints of the board's interface 0, alternate setting 0, in descriptor
// order: pipe 3 is 0x02 (OUT), pipe 11 is 0x86 (IN), as the board's driver
// numbers them, among others the board does not serve.
inline constexpr std::uint8_t kBoardEndpoints[] = {0x01, 0x81, 0x82, 0x02, 0x84, 0x04, 0x88,
                                                   0x08, 0x8a, 0x0a, 0x0b, 0x86, 0x8c, 0x0c};
// Alternate setting 1: the same endpoints in another order (pipe 3 is 0x04,
// pipe 11 is 0x88).
inline constexpr std::uint8_t kBoardEndpointsAlt1[] = {0x81, 0x01, 0x82, 0x04, 0x84, 0x02, 0x86,
                                                       0x08, 0x8a, 0x0a, 0x0b, 0x88, 0x8c, 0x0c};

struct EmulatedBoard {
  int bus = 1;
  std::vector<int> ports = {1};  // the hub ports: {2, 3} is "1-2.3" on bus 1
  int address = 2;
  UsbId id = kDefaultUsbId;
  std::string serial;  // none when empty
  // Where the board takes commands and answers; by default pipes 3 and 11
  // of the selected alternate setting.
  std::optional<std::uint8_t> commandEndpoint;
  std::optional<std::uint8_t> replyEndpoint;
};

// A board with the default identifiers at `address` of bus `bus`, hanging
// from `ports`.
inline EmulatedBoard BoardAt(int bus, std::vector<int> ports, int address) {
  EmulatedBoard board;
  board.bus = bus;
  board.ports = std::move(ports);
  board.address = address;
  return board;
}

// One bulk URB the boards saw.
struct UrbRecord {
  int board = 0;
  std::uint8_t endpoint = 0;
  std::uint32_t requested = 0;
  std::uint32_t actual = 0;
  int status = 0;  // 0, or the negative errno it completed with
};

class UsbTestbed {
 public:
  UsbTestbed();
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // Empty when the testbed works; otherwise why not.
  std::string Problem() const;

  // Plugs a board in; returns its number in this testbed (0, 1, ...).
  int Add(const EmulatedBoard& board);
  // Pulls the board out: requests in flight complete with ENODEV, every later
  // one fails with it, its sysfs entry and node go.
  void Unplug(int board);
  // Plugs an unplugged board in again at a new address, as a fresh device
  // whose SimBoard starts empty (a power cycle). Its earlier SimBoard stays
  // readable through Sim(board, generation).
  void Replug(int board, int address);
  // The board's node becomes unreadable for everyone but root; root is kept
  // out by DenyRootGuard.
  void DenyAccess(int board);
  // Claims of the board's interface fail with EBUSY (another program has it).
  void SetClaimedElsewhere(int board, bool claimed);

  // The next bulk request on a served endpoint of any board transfers at
  // most `bytes`; fails (EPROTO, nothing moved); never completes until
  // libusb discards it (a board that stopped answering).
  void LimitNextRequest(std::uint32_t bytes);
  void FailNextRequest();
  void StallNextRequest();

  // The board's protocol engine, of its current life or of an earlier one.
  SimBoard& Sim(int board);
  SimBoard& Sim(int board, int generation);

  std::vector<UrbRecord> Urbs() const;
  // The bytes the boards took on their command endpoints, in order.
  std::vector<std::uint8_t> Received() const;
  // Claims minus releases of every board's interface.
  int ClaimsHeld() const;
  // Requests the boards hold without answering (stalled, or reads waiting
  // for a reply).
  int Unanswered() const;
  // The board's alternate setting, as libusb last selected it.
  int AlternateSetting(int board) const;

  struct State;

 private:
  std::unique_ptr<State> state;
};

// While it lives, this thread opens files as an unprivileged user when the
// process runs as root (setfsuid), so that a node DenyAccess closed is closed
// to it too.
class DenyRootGuard {
 public:
  DenyRootGuard();
  ~DenyRootGuard();
  DenyRootGuard(const DenyRootGuard&) = delete;
  DenyRootGuard& operator=(const DenyRootGuard&) = delete;

 private:
  int previous = -1;
};

}  // namespace palvo::test
