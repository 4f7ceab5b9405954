// palvo-host's container: an MDI frame window that plays the host's part for
// PALVO.OCX from the simulated host (sim/sim_host.h). The host's objects
// reach the controls through a DispatchBridge that lives on the frame's
// thread; the controls are created by programmatic identifier and activated
// in place by Wine's (or Windows') ATL container window, AtlAxWin100: the main
// control in a strip at the top of the frame, each panel-hosting control in
// the MDI child that MDIFrame opens.
//
// One Step is one line of a host script (see palvo_host.cpp for the
// language). Run performs it on the frame's thread and returns its result
// line; Recorded lists what the host received from the controls over the run.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace palvo::win32 {

struct HostStep {
  int line = 0;
  std::vector<std::string> words;  // the verb first
  std::string rest;                // the text after the verb, blanks trimmed
};

struct HostStepResult {
  bool ok = false;
  std::string text;
};

class StandInHost {
 public:
  // Lines of Recorded() kept unless told otherwise.
  static constexpr std::size_t kDefaultRecordLimit = 4096;

  // The calling thread must have called OleInitialize. `boardLog` (may be
  // empty) is the board log file the simulated board writes, where each step
  // is marked before it runs.
  explicit StandInHost(std::string boardLog);
  ~StandInHost();
  StandInHost(const StandInHost&) = delete;
  StandInHost& operator=(const StandInHost&) = delete;

  // The frame window and the simulated host; false with `why` when the
  // frame or the ATL container cannot be had.
  bool Start(std::string* why);
  HostStepResult Run(const HostStep& step);
  // What the host recorded, one line per item: the newest record lines (a
  // first line says how many older ones were dropped), then what the
  // simulated host holds now.
  std::vector<std::string> Recorded();
  // Record lines kept; lowering it drops the oldest at once.
  void SetRecordLimit(std::size_t lines);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl;
};

}  // namespace palvo::win32
