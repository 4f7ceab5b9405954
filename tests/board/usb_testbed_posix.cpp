/*
 * Plays the kernel's side of usbdevfs for libusb, with simulated boards behind the device nodes.
 * Add and Replug put a board's node and sysfs record into a umockdev testbed; a request on such a
 * node then reaches State::Handle, which finds the board by node name. A submitted bulk URB is run
 * at once against the board's SimBoard and queued as done, or held as stalled; a later reap
 * collects it. The test's calls and the handler share one State under one mutex, which the inner
 * helpers expect to be held.
 */
#include "tests/board/usb_testbed_posix.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <umockdev.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace palvo::test {
namespace {

enum class Shape { Limit, Fail, Stall };
struct NextShape {
  Shape shape;
  std::uint32_t bytes;
};

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

void PutLe16(std::vector<std::uint8_t>* out, unsigned value) {
  out->push_back(static_cast<std::uint8_t>(value & 0xFF));
  out->push_back(static_cast<std::uint8_t>(value >> 8));
}

// The device descriptor and the one configuration: interface 0 with
// alternate settings 0 and 1, bulk endpoints of 64 bytes.
std::vector<std::uint8_t> Descriptors(const EmulatedBoard& emulated) {
  std::vector<std::uint8_t> d = {18, 1, 0x00, 0x02, 0xFF, 0, 0, 64};
  PutLe16(&d, emulated.id.vendor);
  PutLe16(&d, emulated.id.product);
  PutLe16(&d, 0x0100);
  // The third value is the index of the serial string. It must stay the index Control answers, 3,
  // or 0 for a board without a serial, so that the host does not ask for one.
  d.insert(d.end(), {1, 2, static_cast<std::uint8_t>(emulated.serial.empty() ? 0 : 3), 1});
  std::vector<std::uint8_t> config = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
  const auto addInterface = [&](std::uint8_t alternate, const std::uint8_t* eps, std::size_t n) {
    config.insert(config.end(), {9, 4, 0, alternate, static_cast<std::uint8_t>(n), 0xFF, 0, 0, 0});
    for (std::size_t i = 0; i < n; ++i) config.insert(config.end(), {7, 5, eps[i], 2, 64, 0, 0});
  };
  addInterface(0, kBoardEndpoints, std::size(kBoardEndpoints));
  addInterface(1, kBoardEndpointsAlt1, std::size(kBoardEndpointsAlt1));
  // The total length is known only now, so the two zero bytes left for it are filled in last. With
  // 14 endpoints per alternate setting it is 9 + 2 * (9 + 14 * 7) = 223, stored as 223 and 0.
  config[2] = static_cast<std::uint8_t>(config.size() & 0xFF);
  config[3] = static_cast<std::uint8_t>(config.size() >> 8);
  d.insert(d.end(), config.begin(), config.end());
  return d;
}

char* Format(const char* format, int a, int b) {
  static thread_local char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

struct UsbTestbed::State {
  struct Board {
    EmulatedBoard emulated;
    std::string devnode;  // /dev/bus/usb/BBB/AAA
    std::string sysPath;  // /sys/devices/...
    bool plugged = false;
    bool claimedElsewhere = false;
    int alternate = 0;
    std::vector<std::unique_ptr<SimBoard>> sims;  // one per life
    DeviceHandle simHandle = kInvalidDevice;
    // Each entry in these two lists holds the reference taken when the URB was submitted. Between
    // calls a URB is in one of them at most, until it is reaped or the testbed goes.
    std::deque<UMockdevIoctlData*> done;     // completed, to be reaped
    std::vector<UMockdevIoctlData*> stalled;  // submitted, never answered

    SimBoard& sim() { return *sims.back(); }
    // An endpoint given in EmulatedBoard wins over the tables. Otherwise the answer follows the
    // selected alternate setting: 0x02 under setting 0 and 0x04 under setting 1, with 0x86 and
    // 0x88 for replies.
    std::uint8_t CommandEndpoint() const {
      if (emulated.commandEndpoint) return *emulated.commandEndpoint;
      return alternate == 1 ? kBoardEndpointsAlt1[3] : kBoardEndpoints[3];
    }
    std::uint8_t ReplyEndpoint() const {
      if (emulated.replyEndpoint) return *emulated.replyEndpoint;
      return alternate == 1 ? kBoardEndpointsAlt1[11] : kBoardEndpoints[11];
    }
  };

  mutable std::mutex mutex;
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  std::string rootDir;
  std::string problem;
  std::vector<std::unique_ptr<Board>> boards;
  std::map<std::string, int> byNode;
  std::deque<NextShape> shapes;
  std::vector<UrbRecord> urbs;
  std::vector<std::uint8_t> received;
  int claims = 0;

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<State*>(self)->Handle(client);
  }

  // Starts one life of a board: a new SimBoard, alternate setting 0, then the node and its sysfs
  // record. The caller holds the mutex and has put the node into byNode. The port list becomes
  // part of the device name, so bus 1 with ports {2, 3} gives 1-2.3.
  void Plug(Board& b) {
    b.devnode = Format("/dev/bus/usb/%03d/%03d", b.emulated.bus, b.emulated.address);
    std::string name = std::to_string(b.emulated.bus);
    for (std::size_t i = 0; i < b.emulated.ports.size(); ++i) {
      name += i == 0 ? '-' : '.';
      name += std::to_string(b.emulated.ports[i]);
    }
    b.sysPath = "/sys/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(b.emulated.bus) + "/" + name;
    b.alternate = 0;
    b.sims.push_back(std::make_unique<SimBoard>());
    b.simHandle = b.sim().Open(SimBoard::DevicePath(0));
    umockdev_testbed_attach_ioctl(testbed, b.devnode.c_str(), handler, nullptr);
    // substr(4) drops /sys and substr(5) drops /dev/ from the paths. The identifiers are cut out
    // of FormatUsbId's text, as 0547 and 2131 from 0547:2131, which relies on its four-digit
    // padding.
    const std::string record =
        "P: " + b.sysPath.substr(4) + "\nN: " + b.devnode.substr(5) +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=" +
        Format("%03d", b.emulated.bus, 0) + "\nE: DEVNUM=" + Format("%03d", b.emulated.address, 0) +
        "\nE: DEVNAME=" + b.devnode + "\nA: busnum=" + std::to_string(b.emulated.bus) +
        "\\n\nA: devnum=" + std::to_string(b.emulated.address) + "\\n\nA: idVendor=" +
        FormatUsbId(b.emulated.id).substr(0, 4) + "\\n\nA: idProduct=" +
        FormatUsbId(b.emulated.id).substr(5) + "\\n\n" +
        (b.emulated.serial.empty() ? "" : "A: serial=" + b.emulated.serial + "\\n\n") +
        "A: bConfigurationValue=1\\n\nA: speed=480\\n\nH: descriptors=" +
        Hex(Descriptors(b.emulated)) + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
      problem = std::string("umockdev cannot add the board: ") + (error ? error->message : "?");
      if (error) g_error_free(error);
    }
    // The preload library connects to the node's socket on every open of the
    // node, and ends the process when it cannot: it stays reachable for the
    // unprivileged opens of DenyRootGuard.
    chmod(rootDir.c_str(), 0711);
    chmod((rootDir + "/ioctl" + b.devnode).c_str(), 0777);
    // As the udev rule leaves a board's node: open to the user at the seat.
    chmod((rootDir + b.devnode).c_str(), 0666);
    b.plugged = true;
  }

  // Completes `urb` (resolved) for reaping later.
  static void Finish(Board& b, UMockdevIoctlData* urbData, int status, std::uint32_t actual) {
    // Status is 0 or a negative errno. The URB's reference passes to the done list, which is
    // reaped in order of completion. A caller that takes a URB from the stalled list must drop it
    // there itself, or it would be released twice.
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    urb->status = status;
    urb->actual_length = static_cast<int>(actual);
    b.done.push_back(urbData);
  }

  // A control request on endpoint 0: the string descriptors; anything else
  // stalls.
  void Control(Board& b, UMockdevIoctlData* urbData, std::uint8_t* buffer, int length) {
    // The buffer of a control URB opens with the 8-byte setup packet: the value is in bytes 2 and
    // 3, the length wanted in bytes 6 and 7, and the data follows from byte 8.
    if (length < 8) return Finish(b, urbData, -EPIPE, 0);
    const unsigned value = buffer[2] | (buffer[3] << 8);
    const unsigned wanted = buffer[6] | (buffer[7] << 8);
    std::vector<std::uint8_t> reply;
    if (buffer[0] == 0x80 && buffer[1] == 6 && (value >> 8) == 3) {
      if ((value & 0xFF) == 0) {
        reply = {4, 3, 0x09, 0x04};
      } else if ((value & 0xFF) == 3 && !b.emulated.serial.empty()) {
        // Two header bytes, then two bytes per character: a serial of four characters gives a
        // length of 10. The length has to fit one byte, so a serial may have at most 126
        // characters.
        reply = {static_cast<std::uint8_t>(2 + 2 * b.emulated.serial.size()), 3};
        for (char c : b.emulated.serial) reply.insert(reply.end(), {static_cast<std::uint8_t>(c), 0});
      }
    }
    if (reply.empty()) return Finish(b, urbData, -EPIPE, 0);
    const std::size_t n = std::min<std::size_t>({reply.size(), wanted, std::size_t(length - 8)});
    std::memcpy(buffer + 8, reply.data(), n);
    Finish(b, urbData, 0, static_cast<std::uint32_t>(n));
  }

  void Bulk(int index, Board& b, UMockdevIoctlData* urbData, std::uint8_t* buffer, int length) {
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    UrbRecord record{index, urb->endpoint, static_cast<std::uint32_t>(length), 0, 0};
    const bool command = urb->endpoint == b.CommandEndpoint();
    const bool reply = urb->endpoint == b.ReplyEndpoint();
    // This comes before the shape queue is read, so a request on an unserved endpoint leaves a
    // queued shape for the next served one.
    if (!command && !reply) {
      record.status = -EPIPE;
      urbs.push_back(record);
      return Finish(b, urbData, -EPIPE, 0);
    }
    std::uint32_t limit = static_cast<std::uint32_t>(length);
    if (!shapes.empty()) {
      const NextShape next = shapes.front();
      shapes.pop_front();
      if (next.shape == Shape::Fail) {
        record.status = -EPROTO;
        urbs.push_back(record);
        return Finish(b, urbData, -EPROTO, 0);
      }
      if (next.shape == Shape::Stall) {
        record.status = -ETIMEDOUT;  // recorded as never answered
        // The record keeps this status. The URB itself later ends with -ENOENT when it is
        // discarded or -ENODEV when the board is unplugged.
        urbs.push_back(record);
        b.stalled.push_back(urbData);
        return;
      }
      // A shape is used up by one request, also by a reply read that then finds nothing to send. A
      // limit of 0 completes with nothing moved, on the reply endpoint too, since the wait below
      // is for requests that may move bytes.
      limit = std::min(limit, next.bytes);
    }
    std::uint32_t moved = 0;
    if (command) {
      if (limit > 0) b.sim().BulkWrite(b.simHandle, kCommandPipe, buffer, limit, &moved);
      received.insert(received.end(), buffer, buffer + moved);
    } else {
      // A board with nothing to say leaves the request pending, as a real
      // one answers NAK, until the host gives up on it.
      if (b.sim().PendingReplySize() == 0 && limit > 0) {
        record.status = -ETIMEDOUT;
        urbs.push_back(record);
        // A reply that arises later does not complete this read: it stays parked until a discard
        // or an unplug, and the host has to submit a new one.
        b.stalled.push_back(urbData);
        return;
      }
      if (limit > 0) b.sim().BulkRead(b.simHandle, kReplyPipe, buffer, limit, &moved);
    }
    record.actual = moved;
    urbs.push_back(record);
    Finish(b, urbData, 0, moved);
  }

  // Serves one request on umockdev's thread. FALSE means that the node belongs to none of these
  // boards and the request was not answered; the other paths complete the client once and return
  // TRUE. The mutex is held throughout, so a test's calls fall between whole requests.
  gboolean Handle(UMockdevIoctlClient* client) {
    std::lock_guard lock(mutex);
    const auto found = byNode.find(umockdev_ioctl_client_get_devnode(client));
    if (found == byNode.end()) return FALSE;
    const int index = found->second;
    Board& b = *boards[index];
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const auto answer = [&](long result, int error) {
      umockdev_ioctl_client_complete(client, result, error);
      return TRUE;
    };

    // Neither form waits here. Completed URBs are handed out before the plug is looked at, so
    // those ended by Unplug can still be collected; an empty queue gives EAGAIN on a live board
    // and ENODEV on a gone one.
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
      if (b.done.empty()) return answer(-1, b.plugged ? EAGAIN : ENODEV);
      UMockdevIoctlData* urbData = b.done.front();
      b.done.pop_front();
      UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
      umockdev_ioctl_data_set_ptr(pointer, 0, urbData);
      answer(0, 0);
      g_object_unref(pointer);
      g_object_unref(urbData);
      return TRUE;
    }
    if (request == USBDEVFS_DISCARDURB) {
      // The argument is the URB's address in the client itself.
      if (!arg || !arg->data) return answer(-1, EINVAL);
      const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
      // Only parked URBs can be discarded. A discarded one still has to be reaped: it joins the
      // done list with -ENOENT. For a URB that has already completed the answer is EINVAL, and its
      // result waits in the queue.
      for (auto it = b.stalled.begin(); it != b.stalled.end(); ++it) {
        if ((*it)->client_addr != address) continue;
        UMockdevIoctlData* urbData = *it;
        b.stalled.erase(it);
        Finish(b, urbData, -ENOENT, 0);
        return answer(0, 0);
      }
      return answer(-1, EINVAL);
    }
    if (!b.plugged) return answer(-1, ENODEV);

    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        // The promise to reap after a disconnect is kept by the reap branch above; the two have to
        // change together.
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
        *reinterpret_cast<guint32*>(caps->data) =
            USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
            USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        answer(0, 0);
        g_object_unref(caps);
        return TRUE;
      }
      case USBDEVFS_CLAIMINTERFACE:
        if (b.claimedElsewhere) return answer(-1, EBUSY);
        ++claims;
        return answer(0, 0);
      case USBDEVFS_RELEASEINTERFACE:
        --claims;
        return answer(0, 0);
      case USBDEVFS_SETINTERFACE: {
        UMockdevIoctlData* set =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_setinterface), nullptr);
        const auto* values = reinterpret_cast<usbdevfs_setinterface*>(set->data);
        // A change of setting moves the endpoints the board serves, through CommandEndpoint and
        // ReplyEndpoint. The values lie in the resolved data, so they are read before it is
        // released.
        const bool known = values->interface == 0 && values->altsetting <= 1;
        if (known) b.alternate = static_cast<int>(values->altsetting);
        g_object_unref(set);
        return answer(known ? 0 : -1, known ? 0 : EINVAL);
      }
      case USBDEVFS_GETDRIVER:
      case USBDEVFS_IOCTL:
        return answer(-1, ENODATA);  // no kernel driver is bound
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
        return answer(0, 0);
      case USBDEVFS_SUBMITURB: {
        // Submitting succeeds even for a request that fails: its outcome goes into the URB's
        // status and reaches the host at the reap.
        UMockdevIoctlData* urbData =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        const int length = urb->buffer_length;
        // A zero-length request has no buffer to resolve.
        UMockdevIoctlData* bufferData =
            length <= 0 ? nullptr
                        : umockdev_ioctl_data_resolve(urbData, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                                      static_cast<gsize>(length), nullptr);
        std::uint8_t zero = 0;
        auto* buffer = bufferData ? reinterpret_cast<std::uint8_t*>(bufferData->data) : &zero;
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL)
          Control(b, urbData, buffer, length);
        else if (urb->type == USBDEVFS_URB_TYPE_BULK || urb->type == USBDEVFS_URB_TYPE_INTERRUPT)
          Bulk(index, b, urbData, buffer, length);
        else
          Finish(b, urbData, -EINVAL, 0);
        if (bufferData) g_object_unref(bufferData);
        return answer(0, 0);  // the URB is the board's now; it goes at its reap
      }
      default:
        return answer(-1, ENOTTY);
    }
  }
};

UsbTestbed::UsbTestbed() : state(std::make_unique<State>()) {
  state->testbed = umockdev_testbed_new();
  // Only the preload library answers for the testbed it points to.
  if (!umockdev_in_mock_environment()) {
    // A null testbed marks the object unusable: Add then returns -1 and the destructor leaves
    // early.
    g_object_unref(state->testbed);
    state->testbed = nullptr;
    state->problem =
        "umockdev's preload library is not loaded: run the tests under "
        "tests/board/umockdev-launch.sh (CTest does) or umockdev-wrapper";
    return;
  }
  gchar* root = umockdev_testbed_get_root_dir(state->testbed);
  state->rootDir = root;
  g_free(root);
  state->handler = umockdev_ioctl_base_new();
  g_signal_connect(state->handler, "handle-ioctl", G_CALLBACK(&State::OnIoctl), state.get());
}

UsbTestbed::~UsbTestbed() {
  if (!state->testbed) return;
  // Nothing reaches this state once the handler is detached; the URBs left
  // with the boards go with it.
  g_signal_handlers_disconnect_by_data(state->handler, state.get());
  for (const auto& [node, board] : state->byNode)
    umockdev_testbed_detach_ioctl(state->testbed, node.c_str(), nullptr);
  g_object_unref(state->testbed);
  g_object_unref(state->handler);
  for (auto& b : state->boards) {
    for (UMockdevIoctlData* urb : b->done) g_object_unref(urb);
    for (UMockdevIoctlData* urb : b->stalled) g_object_unref(urb);
  }
}

std::string UsbTestbed::Problem() const {
  std::lock_guard lock(state->mutex);
  return state->problem;
}

// Returns -1 on a testbed that could not start. Bus and address must differ from those of the
// other boards, because byNode leads a node to one board: a second one at 001/002 would take over
// the first one's requests.
int UsbTestbed::Add(const EmulatedBoard& board) {
  std::lock_guard lock(state->mutex);
  if (!state->testbed) return -1;
  auto b = std::make_unique<State::Board>();
  b->emulated = board;
  State::Board& added = *b;
  state->boards.push_back(std::move(b));
  const int index = static_cast<int>(state->boards.size()) - 1;
  added.devnode = Format("/dev/bus/usb/%03d/%03d", board.bus, board.address);
  state->byNode[added.devnode] = index;
  state->Plug(added);
  return index;
}

void UsbTestbed::Unplug(int board) {
  std::lock_guard lock(state->mutex);
  State::Board& b = *state->boards.at(board);
  if (!b.plugged) return;
  b.plugged = false;
  // Requests in flight end here and stay reapable; without this, a host waiting for them would not
  // see them end.
  for (UMockdevIoctlData* urb : b.stalled) State::Finish(b, urb, -ENODEV, 0);
  b.stalled.clear();
  umockdev_testbed_uevent(state->testbed, b.sysPath.c_str(), "remove");
  umockdev_testbed_remove_device(state->testbed, b.sysPath.c_str());
}

// Does nothing while the board is plugged in. After the first replug of board 0, Sim(0, 0) is the
// earlier SimBoard and Sim(0, 1) the current one.
void UsbTestbed::Replug(int board, int address) {
  std::lock_guard lock(state->mutex);
  State::Board& b = *state->boards.at(board);
  if (b.plugged) return;
  b.emulated.address = address;
  b.devnode = Format("/dev/bus/usb/%03d/%03d", b.emulated.bus, address);
  state->byNode[b.devnode] = board;
  state->Plug(b);
}

void UsbTestbed::DenyAccess(int board) {
  std::lock_guard lock(state->mutex);
  const State::Board& b = *state->boards.at(board);
  chmod((state->rootDir + b.devnode).c_str(), 0);
}

void UsbTestbed::SetClaimedElsewhere(int board, bool claimed) {
  std::lock_guard lock(state->mutex);
  state->boards.at(board)->claimedElsewhere = claimed;
}

// This and the two calls below append to one queue shared by the boards, so calls add up: a limit
// followed by a failure shapes the next two requests.
void UsbTestbed::LimitNextRequest(std::uint32_t bytes) {
  std::lock_guard lock(state->mutex);
  state->shapes.push_back({Shape::Limit, bytes});
}

void UsbTestbed::FailNextRequest() {
  std::lock_guard lock(state->mutex);
  state->shapes.push_back({Shape::Fail, 0});
}

void UsbTestbed::StallNextRequest() {
  std::lock_guard lock(state->mutex);
  state->shapes.push_back({Shape::Stall, 0});
}

SimBoard& UsbTestbed::Sim(int board) {
  std::lock_guard lock(state->mutex);
  return state->boards.at(board)->sim();
}

SimBoard& UsbTestbed::Sim(int board, int generation) {
  std::lock_guard lock(state->mutex);
  return *state->boards.at(board)->sims.at(generation);
}

std::vector<UrbRecord> UsbTestbed::Urbs() const {
  std::lock_guard lock(state->mutex);
  return state->urbs;
}

std::vector<std::uint8_t> UsbTestbed::Received() const {
  std::lock_guard lock(state->mutex);
  return state->received;
}

int UsbTestbed::ClaimsHeld() const {
  std::lock_guard lock(state->mutex);
  return state->claims;
}

int UsbTestbed::Unanswered() const {
  std::lock_guard lock(state->mutex);
  int count = 0;
  for (const auto& b : state->boards) count += static_cast<int>(b->stalled.size());
  return count;
}

int UsbTestbed::AlternateSetting(int board) const {
  std::lock_guard lock(state->mutex);
  return state->boards.at(board)->alternate;
}

DenyRootGuard::DenyRootGuard() {
  // setfsuid acts on the calling thread and returns the earlier id, so the guard must end on the
  // thread that made it. For a process that is not root, previous stays -1, which tells the
  // destructor that there is nothing to restore.
  if (geteuid() == 0) previous = setfsuid(65534);
}

DenyRootGuard::~DenyRootGuard() {
  if (previous >= 0) setfsuid(static_cast<uid_t>(previous));
}

}  // namespace palvo::test
