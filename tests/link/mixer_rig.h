// A mixer root on the simulated board, with its settings in a scratch
// registry: what every link test starts from. The root is built with the
// registry empty, so the board sees the default start-up burst.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "board/sim_board.h"
#include "model/mixer.h"
#include "tests/support/temp_dir.h"

namespace palvo::test {

class MixerRig {
 public:
  // `present`: the device numbers the board answers on while the root starts.
  explicit MixerRig(std::set<int> present = {0}) {
    board.SetPresentDevices(std::move(present));
    mixer = std::make_unique<CVelMixer>(nullptr, &board);
  }
  ~MixerRig() { mixer.reset(); }
  MixerRig(const MixerRig&) = delete;
  MixerRig& operator=(const MixerRig&) = delete;

  CVelMixer& Mixer() { return *mixer; }
  CVelMixerUSB& Link() { return mixer->link; }
  CVelMixerUSBLimits& Limits() { return *mixer->GetUSBLimits(); }
  // Destroys the root now; the board and the registry stay for inspection.
  void DestroyMixer() { mixer.reset(); }

  void SetLimits(bool on, std::int32_t blockSize, std::int32_t delayMs) {
    Limits().SetLimitEnabled(on);
    Limits().SetBlockSize(blockSize);
    Limits().SetDelay(delayMs);
  }

  // Sizes asked for by the write requests (pipe 3) since the last ClearLog.
  std::vector<std::uint32_t> WriteSizes() const { return Sizes(SimDirection::Write, false); }
  std::vector<std::uint32_t> WriteTransfers() const { return Sizes(SimDirection::Write, true); }
  std::vector<std::uint32_t> ReadSizes() const { return Sizes(SimDirection::Read, false); }
  std::vector<std::uint32_t> SleepLengths() const {
    std::vector<std::uint32_t> out;
    for (const SimSleep& s : board.Sleeps()) out.push_back(s.milliseconds);
    return out;
  }
  // Texts of the commands the board accepted, in order.
  std::vector<std::string> Accepted() const {
    std::vector<std::string> out;
    for (const SimCommand& c : board.Commands())
      if (c.status == SimCommand::Status::Accepted) out.push_back(c.text);
    return out;
  }

 private:
  std::vector<std::uint32_t> Sizes(SimDirection direction, bool transferred) const {
    std::vector<std::uint32_t> out;
    for (const SimRequest& r : board.Requests())
      if (r.direction == direction) out.push_back(transferred ? r.transferred : r.requested);
    return out;
  }

  TempRegistry registry;

 public:
  SimBoard board;

 private:
  std::unique_ptr<CVelMixer> mixer;
};

inline SimFault Fault(SimFault::Kind kind, SimFault::Target target, unsigned skip = 0,
                      std::uint32_t bytes = 0) {
  SimFault f;
  f.kind = kind;
  f.target = target;
  f.skip = skip;
  f.bytes = bytes;
  return f;
}

// An output state with every layer of output `slot`'s keyframe at its
// default: layer k routed to k, all levels full, keyer off.
inline std::string DefaultState(int slot) {
  return "\\MX\\S\\" + std::to_string(slot) + "\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\";
}

}  // namespace palvo::test
