/*
 * Finds USB boards through libusb and carries bulk requests to them. Open turns a numbered path
 * into a position in the sorted list of matching devices, opens and claims that one, and files it
 * under a new handle. A transfer looks the handle up and holds a shared reference while it runs,
 * so a Close on another thread does not free the board under it. One mutex guards the table of
 * open boards, the reported lines and the sink; it is not held during a transfer or while the sink
 * is called. Listing opens boards in the same way and closes them again.
 */
#include "board/libusb_port_posix.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

namespace palvo {
namespace {

constexpr int kMaxBoards = 32;  // "\\.\Ezusb-0" to "\\.\Ezusb-31"

// N of "\\.\Ezusb-N", written as the driver writes it (no sign, no leading
// zero); -1 for any other path.
int BoardNumber(const std::string& path) {
  static const std::string kPrefix = "\\\\.\\Ezusb-";
  // A path that is just the prefix is refused here too, so there is at least one digit below.
  if (path.size() <= kPrefix.size() || path.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
  const std::string digits = path.substr(kPrefix.size());
  // Two digits at most also keep the sum from overflowing. "0" and "31" pass, "07" fails for its
  // leading zero, "100" for its length, and "32" at the limit in the last line.
  if (digits.size() > 2 || (digits.size() > 1 && digits[0] == '0')) return -1;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number < kMaxBoards ? number : -1;
}

// A matching device, with what orders it among the others.
struct Candidate {
  // Borrowed from the DeviceList it came from, and valid only while that list lives.
  libusb_device* device = nullptr;
  int bus = 0;
  std::vector<std::uint8_t> ports;
  int address = 0;
  UsbId id;

  // Orders by bus, then by the chain of ports, then by address. The address may change when a
  // board is replugged, while the ports tell where it is plugged in, so they count first. Chains
  // compare element by element: {1} comes before {1,2}, and that before {2}.
  auto Key() const { return std::tie(bus, ports, address); }
};

// Bus 1 with ports {2,4} gives "1-2.4"; a device without port numbers gives the bus alone.
std::string PortPath(const Candidate& c) {
  std::string path = std::to_string(c.bus);
  for (std::size_t i = 0; i < c.ports.size(); ++i) {
    path += i == 0 ? '-' : '.';
    path += std::to_string(c.ports[i]);
  }
  return path;
}

// The device list of a context, released when it goes.
class DeviceList {
 public:
  explicit DeviceList(libusb_context* context) {
    if (context) count = libusb_get_device_list(context, &list);
    // A negative count is a libusb error and is treated as an empty list, as is a null context.
    if (count < 0) count = 0;
  }
  ~DeviceList() {
    // The 1 also drops the list's reference on its devices. A device that was opened stays valid,
    // because its handle holds a reference of its own.
    if (list) libusb_free_device_list(list, 1);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  // The devices with identifiers `id`, in board-number order.
  std::vector<Candidate> Matching(const UsbId& id) const {
    std::vector<Candidate> found;
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor descriptor{};
      // A device whose descriptor cannot be read is passed over and takes up no board number.
      if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
      if (descriptor.idVendor != id.vendor || descriptor.idProduct != id.product) continue;
      Candidate c;
      c.device = list[i];
      c.bus = libusb_get_bus_number(list[i]);
      c.address = libusb_get_device_address(list[i]);
      std::uint8_t ports[8];
      const int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
      // With an error or no port numbers the chain stays empty, which sorts the device ahead of
      // the others on its bus.
      if (depth > 0) c.ports.assign(ports, ports + depth);
      c.id = id;
      found.push_back(std::move(c));
    }
    std::sort(found.begin(), found.end(),
              [](const Candidate& a, const Candidate& b) { return a.Key() < b.Key(); });
    return found;
  }

 private:
  libusb_device** list = nullptr;
  ssize_t count = 0;
};

// An open board: its handle, claimed interface and pipes.
struct OpenBoard {
  // Set only once the interface is claimed: the destructor takes a non-null handle to mean that
  // there is both an interface to release and a device to close.
  libusb_device_handle* handle = nullptr;
  int interfaceNumber = 0;
  // Endpoint address and attributes of each pipe, in descriptor order.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> pipes;
  std::uint8_t commandEndpoint = 0;
  std::uint8_t replyEndpoint = 0;
  bool gone = false;  // unplugged: every request fails

  ~OpenBoard() {
    if (!handle) return;
    libusb_release_interface(handle, interfaceNumber);
    libusb_close(handle);
  }
};

// What went wrong while opening, in words for the operator.
struct OpenFailure {
  bool absent = false;  // the device went between listing and opening
  std::string problem;
  std::string fix;
};

std::string UdevFix(const UsbId& id) {
  return "install the udev rule for " + FormatUsbId(id) + ": sudo install -m 644 " +
         kUdevRuleFile +
         " /etc/udev/rules.d/ && sudo udevadm control --reload-rules && sudo udevadm trigger"
         " (edit its identifiers first if the board has others), then replug the board; the"
         " rule gives the plugdev group and the user at the seat access";
}

// Sorts libusb's errors by what the operator can do. A device that has gone is marked absent,
// which Open answers without a report; the other cases carry a remedy.
OpenFailure Failure(int error, const char* what, const UsbId& id) {
  OpenFailure failure;
  switch (error) {
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
      failure.absent = true;
      failure.problem = "it is gone";
      break;
    case LIBUSB_ERROR_ACCESS:
      failure.problem = std::string("permission denied (") + what + ")";
      failure.fix = UdevFix(id);
      break;
    case LIBUSB_ERROR_BUSY:
      failure.problem = "another program has claimed it";
      failure.fix = "end the program that uses the board (lsof /dev/bus/usb/BUS/ADDRESS names it)";
      break;
    default:
      failure.problem = std::string(what) + " failed: " + libusb_strerror(error);
      failure.fix = "replug the board; if that does not help, check it with lsusb -v";
      break;
  }
  return failure;
}

std::string EndpointText(std::uint8_t address) {
  static const char kHex[] = "0123456789abcdef";
  // The array has no terminating zero, hence the explicit size. 0x86 splits into 8 and 6 and gives
  // "0x86".
  const char text[] = {'0', 'x', kHex[address >> 4], kHex[address & 15]};
  return std::string(text, sizeof text);
}

}  // namespace

struct LibusbPort::Impl {
  UsbBoardSettings settings;
  std::string settingsProblem;
  libusb_context* context = nullptr;
  std::string initProblem;

  mutable std::mutex mutex;
  // The table holds one reference and a running transfer another; whichever is dropped last
  // releases and closes the board.
  std::map<DeviceHandle, std::shared_ptr<OpenBoard>> open;
  // Counts up and is not wound back on Close, so a closed handle does not come to mean a board
  // opened later.
  DeviceHandle nextHandle = 1;
  // Lines already reported. A caller that keeps trying to open the same board gets the same text
  // once, not at each attempt.
  std::set<std::string> reported;
  std::function<void(const std::string&)> sink = [](const std::string& line) {
    std::cerr << line << '\n';
  };

  void Start() {
    if (int r = libusb_init(&context); r != 0) {
      // A null context is what Open and ListBoards test; the reason is kept for Problem().
      context = nullptr;
      initProblem = std::string("libusb cannot start: ") + libusb_strerror(r);
    }
  }

  void Report(const std::string& line) {
    std::function<void(const std::string&)> to;
    {
      std::lock_guard lock(mutex);
      if (!reported.insert(line).second) return;
      // The sink is copied under the lock and called outside it, so that a sink may call back into
      // the port without a deadlock. The line counts as reported even when no sink is set.
      to = sink;
    }
    if (to) to(line);
  }

  // The reference returned keeps the board open after the lock is dropped, even if the handle is
  // closed meanwhile.
  std::shared_ptr<OpenBoard> Find(DeviceHandle handle) const {
    std::lock_guard lock(mutex);
    auto found = open.find(handle);
    return found == open.end() ? nullptr : found->second;
  }

  // Opens the candidate and claims the interface; null with `failure` filled.
  std::unique_ptr<OpenBoard> OpenCandidate(const Candidate& c, OpenFailure* failure) {
    // Until the claim succeeds the handle is kept in a local variable, and each failing path must
    // close it itself; the board's destructor does nothing while its own handle is null.
    auto board = std::make_unique<OpenBoard>();
    libusb_device_handle* handle = nullptr;
    if (int r = libusb_open(c.device, &handle); r != 0) {
      *failure = Failure(r, "opening its device node", c.id);
      return nullptr;
    }
    // A kernel driver bound to the interface is detached while we hold it
    // and bound again when we release it; systems without drivers to detach
    // say "not supported", which changes nothing.
    libusb_set_auto_detach_kernel_driver(handle, 1);

    libusb_config_descriptor* config = nullptr;
    int r = libusb_get_active_config_descriptor(c.device, &config);
    if (r == LIBUSB_ERROR_NOT_FOUND) {
      // Unconfigured: the driver on Windows selects the first configuration.
      libusb_config_descriptor* first = nullptr;
      if (libusb_get_config_descriptor(c.device, 0, &first) == 0) {
        // The value is copied out because the descriptor is freed before it is used. If a step
        // here fails, r still holds an error and the check below ends the opening.
        const int value = first->bConfigurationValue;
        libusb_free_config_descriptor(first);
        if (libusb_set_configuration(handle, value) == 0)
          r = libusb_get_active_config_descriptor(c.device, &config);
      }
    }
    if (r != 0) {
      libusb_close(handle);
      *failure = Failure(r, "reading its configuration", c.id);
      return nullptr;
    }
    const libusb_interface_descriptor* chosen = nullptr;
    // The break leaves just the inner loop; the test of chosen ends the outer one, so the first
    // match is kept.
    for (int i = 0; i < config->bNumInterfaces && !chosen; ++i)
      for (int a = 0; a < config->interface[i].num_altsetting; ++a) {
        const libusb_interface_descriptor& d = config->interface[i].altsetting[a];
        if (d.bInterfaceNumber == settings.interfaceNumber &&
            d.bAlternateSetting == settings.alternateSetting) {
          chosen = &d;
          break;
        }
      }
    // The chosen setting points into the configuration, so its endpoints are copied before that is
    // freed. Afterwards chosen is only tested for null. The order of copying matters, since a pipe
    // number is an index into this list.
    if (chosen)
      for (int e = 0; e < chosen->bNumEndpoints; ++e)
        board->pipes.emplace_back(chosen->endpoint[e].bEndpointAddress,
                                  chosen->endpoint[e].bmAttributes);
    libusb_free_config_descriptor(config);
    if (!chosen) {
      libusb_close(handle);
      failure->problem = "it has no interface " + std::to_string(settings.interfaceNumber) +
                         " with alternate setting " + std::to_string(settings.alternateSetting);
      failure->fix = std::string("set ") + kUsbInterfaceVariable + " (lsusb -v lists its interfaces)";
      return nullptr;
    }
    // The endpoints are checked before the claim, so that an unsuitable board is turned down
    // without its kernel driver being detached.
    if (std::string why = ChoosePipes(board.get()); !why.empty()) {
      libusb_close(handle);
      failure->problem = why;
      failure->fix = std::string("name the command and reply endpoints in ") +
                     kUsbEndpointsVariable + " (for example 0x02,0x86; lsusb -v lists them)";
      return nullptr;
    }
    if (int rc = libusb_claim_interface(handle, settings.interfaceNumber); rc != 0) {
      libusb_close(handle);
      *failure = Failure(rc, "claiming its interface", c.id);
      return nullptr;
    }
    // From here on the destructor releases the interface and closes the device, so later failures
    // need no clean-up of their own.
    board->handle = handle;
    board->interfaceNumber = settings.interfaceNumber;
    // Setting 0 is an interface's default, so no request is made for it. Another one can be
    // selected only after the interface is claimed.
    if (settings.alternateSetting != 0) {
      if (int rc = libusb_set_interface_alt_setting(handle, settings.interfaceNumber,
                                                    settings.alternateSetting);
          rc != 0) {
        *failure = Failure(rc, "selecting its alternate setting", c.id);
        return nullptr;  // the board's destructor releases and closes
      }
    }
    return board;
  }

  // Fixes the command and reply endpoints; what is wrong with them otherwise.
  std::string ChoosePipes(OpenBoard* board) const {
    // Pipe numbers count endpoints from 0, so pipe 3 is the fourth endpoint and an interface with
    // three has none.
    const auto byPipe = [&](std::uint32_t pipe, std::uint8_t* address) {
      if (pipe >= board->pipes.size()) return false;
      *address = board->pipes[pipe].first;
      return true;
    };
    const std::string where = "interface " + std::to_string(settings.interfaceNumber) + "." +
                              std::to_string(settings.alternateSetting);
    // An endpoint named in the settings is taken without a look at the pipe list, so an interface
    // with few endpoints can still be used.
    if (settings.commandEndpoint) {
      board->commandEndpoint = *settings.commandEndpoint;
    } else if (!byPipe(kCommandPipe, &board->commandEndpoint)) {
      return where + " has " + std::to_string(board->pipes.size()) +
             " endpoints, too few for pipe 3 (commands)";
    }
    if (settings.replyEndpoint) {
      board->replyEndpoint = *settings.replyEndpoint;
    } else if (!byPipe(kReplyPipe, &board->replyEndpoint)) {
      return where + " has " + std::to_string(board->pipes.size()) +
             " endpoints, too few for pipe 11 (replies)";
    }
    // By the rule, the two pipes must be endpoints that take bulk requests.
    for (const auto& [pipe, address] : {std::pair{kCommandPipe, board->commandEndpoint},
                                        std::pair{kReplyPipe, board->replyEndpoint}}) {
      // The type is known from the pipe's own entry, so it is checked only when that entry is the
      // endpoint in use.
      if (pipe >= board->pipes.size() || board->pipes[pipe].first != address) continue;
      const int type = board->pipes[pipe].second & LIBUSB_TRANSFER_TYPE_MASK;
      if (type != LIBUSB_TRANSFER_TYPE_BULK && type != LIBUSB_TRANSFER_TYPE_INTERRUPT)
        return "pipe " + std::to_string(pipe) + " of " + where + " is the isochronous endpoint " +
               EndpointText(address) + "; it takes no bulk requests";
    }
    // The top bit of an endpoint address gives its direction as the host sees it: 0x86 is IN, 0x02
    // is OUT.
    if (board->commandEndpoint & LIBUSB_ENDPOINT_IN)
      return "pipe 3 of " + where + " is the IN endpoint " + EndpointText(board->commandEndpoint) +
             "; commands need an OUT endpoint";
    if (!(board->replyEndpoint & LIBUSB_ENDPOINT_IN))
      return "pipe 11 of " + where + " is the OUT endpoint " + EndpointText(board->replyEndpoint) +
             "; replies need an IN endpoint";
    // An empty text means that both endpoints are fixed.
    return {};
  }

  // The endpoint of `pipe` for a transfer in `direction`, or 0 when the
  // board has none there.
  static std::uint8_t Endpoint(const OpenBoard& board, std::uint32_t pipe, std::uint8_t direction) {
    std::uint8_t address = 0;
    // Stands for the command and reply pipes, whose addresses come without attributes; other pipes
    // overwrite it from their entry.
    std::uint8_t attributes = LIBUSB_TRANSFER_TYPE_BULK;
    if (pipe == kCommandPipe) {
      address = board.commandEndpoint;
    } else if (pipe == kReplyPipe) {
      address = board.replyEndpoint;
    } else if (pipe < board.pipes.size()) {
      std::tie(address, attributes) = board.pipes[pipe];
    } else {
      return 0;
    }
    const std::uint8_t type = attributes & LIBUSB_TRANSFER_TYPE_MASK;
    // Interrupt endpoints take bulk requests as single-shot transfers, as
    // on the driver; isochronous ones take none.
    if (type != LIBUSB_TRANSFER_TYPE_BULK && type != LIBUSB_TRANSFER_TYPE_INTERRUPT) return 0;
    // The direction is the bare top bit, 0x80 for IN and 0 for OUT. A read on 0x86 compares 0x80
    // with 0x80 and passes, while a write on it compares 0x80 with 0 and gets no endpoint.
    if ((address & LIBUSB_ENDPOINT_IN) != direction) return 0;
    return address;
  }

  bool Transfer(DeviceHandle handle, std::uint32_t pipe, std::uint8_t direction,
                std::uint8_t* data, std::uint32_t length, std::uint32_t* transferred) {
    // Zeroed before any check, so that a request refused early reports no bytes. A null
    // transferred is refused, and null data is taken only with a length of 0.
    if (transferred) *transferred = 0;
    // Held until the request ends: a Close meanwhile removes the table entry, and the board is
    // closed when this reference goes.
    std::shared_ptr<OpenBoard> board = Find(handle);
    if (!board || board->gone || !transferred || (!data && length != 0)) return false;
    const std::uint8_t endpoint = Endpoint(*board, pipe, direction);
    if (endpoint == 0) return false;
    // One request for the whole length; libusb counts in int.
    const int asked = static_cast<int>(std::min<std::uint32_t>(length, INT_MAX));
    int actual = 0;
    const int r = libusb_bulk_transfer(board->handle, endpoint, data, asked, &actual,
                                       settings.timeoutMs);
    *transferred = static_cast<std::uint32_t>(std::clamp(actual, 0, asked));
    // The count is already stored, also for a failure, since a time-out can strike after part of
    // the data has moved. A read may succeed with fewer bytes than asked, so callers must look at
    // the count.
    if (r == 0) return true;
    // Later requests on this handle fail without reaching libusb; the entry stays in the table
    // until Close.
    if (r == LIBUSB_ERROR_NO_DEVICE) board->gone = true;
    // A stalled endpoint refuses further requests until its halt is cleared. The failed request is
    // not repeated here; the caller decides on that.
    if (r == LIBUSB_ERROR_PIPE) libusb_clear_halt(board->handle, endpoint);
    return false;
  }
};

LibusbPort::LibusbPort() : impl(std::make_unique<Impl>()) {
  // A problem in the settings does not stop the construction; it is kept and reported at the first
  // Open.
  impl->settings = UsbBoardSettingsFromEnvironment(&impl->settingsProblem);
  impl->Start();
}

LibusbPort::LibusbPort(UsbBoardSettings settings, std::string problem)
    : impl(std::make_unique<Impl>()) {
  impl->settings = std::move(settings);
  impl->settingsProblem = std::move(problem);
  impl->Start();
}

LibusbPort::~LibusbPort() {
  if (!impl) return;
  // Boards are closed before libusb_exit, which needs the context's handles closed. No transfer
  // may still be running, as its reference would keep a board open past the context.
  impl->open.clear();
  if (impl->context) libusb_exit(impl->context);
}

DeviceHandle LibusbPort::Open(const std::string& path) {
  if (!impl->settingsProblem.empty()) impl->Report("palvo: " + impl->settingsProblem);
  const int number = BoardNumber(path);
  // A path of another form, or a libusb that did not start, is answered without a report.
  if (number < 0 || !impl->context) return kInvalidDevice;
  DeviceList list(impl->context);
  // The list is made anew at each Open, so a number means a place among the boards attached now.
  // With boards 0, 1 and 2, unplugging board 1 makes the former 2 the new 1; handles already open
  // are not affected.
  const std::vector<Candidate> boards = list.Matching(impl->settings.id);
  if (number >= static_cast<int>(boards.size())) return kInvalidDevice;
  const Candidate& c = boards[number];
  OpenFailure failure;
  std::unique_ptr<OpenBoard> board = impl->OpenCandidate(c, &failure);
  if (!board) {
    if (!failure.absent)
      impl->Report("palvo: board " + std::to_string(number) + " (" + FormatUsbId(c.id) +
                   " on bus " + std::to_string(c.bus) + ", address " + std::to_string(c.address) +
                   ") cannot be opened: " + failure.problem +
                   (failure.fix.empty() ? "" : "; " + failure.fix));
    return kInvalidDevice;
  }
  // Locked for the table alone: the opening above talks to the device and would hold up transfers
  // on other boards.
  std::lock_guard lock(impl->mutex);
  const DeviceHandle handle = impl->nextHandle++;
  impl->open.emplace(handle, std::move(board));
  return handle;
}

bool LibusbPort::BulkWrite(DeviceHandle handle, std::uint32_t pipe, const std::uint8_t* data,
                           std::uint32_t length, std::uint32_t* transferred) {
  // libusb takes one buffer for both directions; an OUT transfer only reads it.
  return impl->Transfer(handle, pipe, LIBUSB_ENDPOINT_OUT, const_cast<std::uint8_t*>(data), length,
                        transferred);
}

bool LibusbPort::BulkRead(DeviceHandle handle, std::uint32_t pipe, std::uint8_t* data,
                          std::uint32_t length, std::uint32_t* transferred) {
  return impl->Transfer(handle, pipe, LIBUSB_ENDPOINT_IN, data, length, transferred);
}

void LibusbPort::Close(DeviceHandle handle) {
  // Declared outside the locked block, so that it is destroyed after the guard.
  std::shared_ptr<OpenBoard> board;
  {
    std::lock_guard lock(impl->mutex);
    auto found = impl->open.find(handle);
    if (found == impl->open.end()) return;
    board = std::move(found->second);
    impl->open.erase(found);
  }
  // Released and closed here, outside the lock, unless a request still runs.
}

void LibusbPort::Sleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

const UsbBoardSettings& LibusbPort::Settings() const { return impl->settings; }

std::string LibusbPort::Problem() const {
  // Comes first because without libusb no board can be reached, whatever the settings say.
  if (!impl->initProblem.empty()) return impl->initProblem;
  return impl->settingsProblem;
}

std::vector<UsbBoardInfo> LibusbPort::ListBoards() {
  std::vector<UsbBoardInfo> infos;
  if (!impl->context) return infos;
  DeviceList list(impl->context);
  const std::vector<Candidate> boards = list.Matching(impl->settings.id);
  // Boards past number 31 are left out, since Open refuses their paths.
  for (std::size_t n = 0; n < boards.size() && n < kMaxBoards; ++n) {
    const Candidate& c = boards[n];
    UsbBoardInfo info;
    info.number = static_cast<int>(n);
    info.bus = c.bus;
    info.address = c.address;
    info.portPath = PortPath(c);
    info.id = c.id;
    OpenFailure failure;
    // Whether a board can be opened is found by opening and claiming it; it is closed again at the
    // end of the round. A board that another program has claimed is therefore listed with that
    // problem.
    std::unique_ptr<OpenBoard> board = impl->OpenCandidate(c, &failure);
    info.canOpen = board != nullptr;
    info.problem = failure.problem;
    info.fix = failure.fix;
    libusb_device_descriptor descriptor{};
    // Reading the serial number needs the open board, and an index of 0 means that the device has
    // none.
    if (board && libusb_get_device_descriptor(c.device, &descriptor) == 0 &&
        descriptor.iSerialNumber != 0) {
      unsigned char text[256];
      const int length = libusb_get_string_descriptor_ascii(board->handle, descriptor.iSerialNumber,
                                                            text, sizeof text);
      // A failed read leaves the serial empty, which DescribeLibusbBoards shows as "none".
      if (length > 0) info.serial.assign(reinterpret_cast<const char*>(text), length);
    }
    infos.push_back(std::move(info));
  }
  return infos;
}

void LibusbPort::SetProblemSink(std::function<void(const std::string&)> sink) {
  // Report copies the sink under the same lock, so a line already on its way may still reach the
  // old one. An empty function silences the reports.
  std::lock_guard lock(impl->mutex);
  impl->sink = std::move(sink);
}

std::vector<std::string> DescribeLibusbBoards() {
  LibusbPort port;
  const UsbBoardSettings& s = port.Settings();
  std::vector<std::string> lines;
  std::string pipes = "pipe 3 = ";
  // Pipes count from 0 and the words from 1, so pipe 3 is the 4th endpoint and pipe 11 the 12th.
  pipes += s.commandEndpoint ? EndpointText(*s.commandEndpoint) : std::string("4th endpoint");
  pipes += ", pipe 11 = ";
  pipes += s.replyEndpoint ? EndpointText(*s.replyEndpoint) : std::string("12th endpoint");
  lines.push_back("boards " + FormatUsbId(s.id) + ", interface " +
                  std::to_string(s.interfaceNumber) + "." + std::to_string(s.alternateSetting) +
                  ", " + pipes + ", time-out " + std::to_string(s.timeoutMs) + " ms");
  // The listing goes on after a problem; when libusb did not start, the list is empty and the line
  // about no board follows as well.
  if (std::string problem = port.Problem(); !problem.empty()) lines.push_back("problem: " + problem);
  const std::vector<UsbBoardInfo> boards = port.ListBoards();
  if (boards.empty())
    lines.push_back("no board with " + FormatUsbId(s.id) +
                    " is attached (another identifier: --usb-id VID:PID or " + kUsbIdVariable + ")");
  for (const UsbBoardInfo& b : boards) {
    std::string line = "device " + std::to_string(b.number) + ": bus " + std::to_string(b.bus) +
                       ", address " + std::to_string(b.address) + ", port " + b.portPath + ", " +
                       FormatUsbId(b.id) + ", serial " +
                       (!b.canOpen ? "unknown" : b.serial.empty() ? "none" : b.serial) + ", ";
    line += b.canOpen ? "can be opened" : "cannot be opened: " + b.problem;
    lines.push_back(line);
    if (!b.canOpen && !b.fix.empty()) lines.push_back("  fix: " + b.fix);
  }
  return lines;
}

}  // namespace palvo
