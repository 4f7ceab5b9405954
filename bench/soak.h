// The soak run: the whole product for a given time, with the panel open,
// the scene effect firing on the watcher every second, settings files read
// and recorded, the panel closed and opened, the main control destroyed and
// created, and the simulated board dropping away and coming back at a given
// period. It samples the process (resident and private memory, handles,
// threads, GDI and user objects) every few seconds and prints each sample
// with the board's counts; it fails when anything grew after the warm-up, or
// when a write was lost that the link's rules do not allow to lose.
//
// One SoakRig is one host with the module in it: the simulated host with the
// portable controls natively, the stand-in host's OLE container under Wine.
// Both reach the board through a SoakPort, which sees every open, write and
// close the link makes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/sim_board.h"
#include "platform/device_port.h"

namespace palvo::soak {

// What the process holds now. Counts a system does not have are -1.
struct ProcessCounts {
  double residentKiB = 0;  // resident set / working set
  double privateKiB = 0;   // private commit (Windows) / data segment (POSIX)
  long handles = -1;       // open file descriptors / kernel handles
  long threads = -1;
  long gdiObjects = -1;
  // User objects; where the system keeps no count (Wine), the windows of
  // the process.
  long userObjects = -1;
};
// soak_process_<system>.cpp.
ProcessCounts SampleProcess();
// Bytes the C/C++ heap hands out now (Windows: every heap but the process
// heap), or -1 when the system cannot tell.
long long HeapInUse();
// Bytes the process heap hands out now, where the system's own libraries
// allocate (Windows), or -1.
long long SystemHeapInUse();

// The device port the module's root is made on: the simulated board the soak
// keeps, which can drop away (no device present, as when unplugged) and come
// back. It checks the link against its rules as the traffic passes:
// - while the board is there, every write goes out whole;
// - after the board came back, the link's next write comes on a handle
//   opened after the return (the write that failed probes and reopens), and
//   goes out.
class SoakPort : public DevicePort {
 public:
  // Sets the board's command observer.
  explicit SoakPort(SimBoard& board);

  DeviceHandle Open(const std::string& path) override;
  bool BulkWrite(DeviceHandle handle, std::uint32_t pipe, const std::uint8_t* data,
                 std::uint32_t length, std::uint32_t* transferred) override;
  bool BulkRead(DeviceHandle handle, std::uint32_t pipe, std::uint8_t* data, std::uint32_t length,
                std::uint32_t* transferred) override;
  void Close(DeviceHandle handle) override;
  void Sleep(std::uint32_t milliseconds) override;

  SimBoard& Board() { return board; }
  // A port for a mixer root that passes everything to this one (the root
  // owns and deletes its port; this one stays with the soak).
  std::unique_ptr<DevicePort> Share();

  // Which state of the board the port's traffic is checked against.
  void SetPresent(bool present);
  bool Present() const;

  struct Counts {
    std::uint64_t opens = 0;          // successful opens
    std::uint64_t failedOpens = 0;    // probes while the board was away
    std::uint64_t writes = 0;         // writes that went out
    std::uint64_t failedWrites = 0;   // writes while the board was away
    std::uint64_t absences = 0;       // times the board dropped away
    std::uint64_t returns = 0;        // times it came back
    std::uint64_t reopened = 0;       // returns whose next write reopened and went out
    std::uint64_t absencesWithoutWrite = 0;  // absences during which nothing was written
  };
  Counts GetCounts() const;
  // The rule broken first, or empty.
  std::string Fault() const;
  // The first command the board refused (rejected or garbage), or empty.
  std::string FirstRefused() const;

 private:
  void Broken(const std::string& what);

  SimBoard& board;
  mutable std::mutex mutex;
  bool present = true;
  bool awaitingReopen = false;    // came back; the next write must reopen
  bool openedSinceReturn = false;
  std::uint64_t writesWhileAway = 0;
  std::vector<DeviceHandle> staleHandles;  // opened before the last absence
  std::vector<DeviceHandle> liveHandles;
  Counts counts;
  std::string fault;
  mutable std::mutex refusedMutex;
  std::string firstRefused;
};

// The host with the module in it. Each step throws std::runtime_error with
// the reason when it fails. All run on the calling thread, the host's
// user-interface thread.
class SoakRig {
 public:
  virtual ~SoakRig() = default;
  // What the rig is ("simulated host, portable controls", ...).
  virtual std::string Name() const = 0;
  // The main control created and initialised with the host.
  virtual void CreateControl() = 0;
  // The host lets go of its effects and closes the panel; the main control
  // goes, and with the last control the mixer root.
  virtual void DestroyControl() = 0;
  // The control's menu handler opens the panel in a host MDI window; the
  // operator sets a fade of 20 frames and, when the scene has none, puts the
  // effect on the timeline.
  virtual void OpenPanel() = 0;
  virtual void ClosePanel() = 0;
  // One playout in which the watcher fires the scene effect.
  virtual void PlayOut() = 0;
  // OnRecord of a settings file, then OnRead of it.
  virtual void RecordAndRead() = 0;
  // Serves the host's windows (and the controls' marshalled calls) for `ms`.
  virtual void Serve(int ms) = 0;
};

struct SoakOptions {
  double seconds = 60;
  double sampleSeconds = 5;
  // Samples before the end of the warm-up are printed and not judged; by
  // default the first quarter of the run, at least 30 s.
  double warmupSeconds = -1;
  // The board drops away every boardPeriod seconds for boardAway seconds.
  double boardPeriodSeconds = 12;
  double boardAwaySeconds = 2.5;
  // Lifecycle steps, every so many seconds.
  double recordSeconds = 4;
  double panelSeconds = 6;
  double controlSeconds = 20;
  // Allowed growth of memory from the warm-up to the end.
  double growthLimit = 0.01;
  // Instead of the soak: each lifecycle step alone, `stepRounds` times after
  // a few rounds of warm-up, and the memory it costs per round.
  bool perStep = false;
  int stepRounds = 200;
  // Only the steps whose names begin with this (empty: all of them).
  std::string stepFilter;
  // The most heap in use a round of a step may leave behind, in bytes; a
  // step that leaves more fails the run (negative: no limit).
  double stepHeapLimit = -1;
  std::string recordPath;  // the settings file (as the host names it)
  // Windows: COM loads PALVO.OCX for the controls, as in palvo-host, instead
  // of the module's code in the soak; the module's root is then on the board
  // PALVO_BOARD names, which the soak cannot take away (per step only).
  bool moduleDll = false;
};

// Made by the rig file the build chooses; `port` outlives the rig.
std::unique_ptr<SoakRig> MakeRig(const SoakOptions& options, SoakPort& port);

}  // namespace palvo::soak
