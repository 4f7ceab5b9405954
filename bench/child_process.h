// Runs another program as a child process, feeding its standard input and
// draining its output, and reports what the system measured of it: wall time,
// CPU time and peak resident memory. For benchmarks that measure a shipped
// executable whole, the way an operator runs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace palvo::bench {

struct ChildRun {
  // False when the program could not be run or measured; `error` says why.
  bool started = false;
  // The exit code; -1 when the child did not exit normally (a signal), 127
  // when it could not be started.
  int exitStatus = -1;
  // Lines and bytes written to standard output.
  std::uint64_t outputLines = 0;
  std::uint64_t outputBytes = 0;
  // Up to the first few kilobytes of standard error.
  std::string errorText;
  double wallSeconds = 0;  // from the start to the exit
  double cpuSeconds = 0;   // user and system
  std::uint64_t peakRssKiB = 0;
  std::string error;
};

// Runs `program` with `args` (argv[1] onwards) through the peak_rss helper at
// `helper` (peak_rss_posix.cpp), writes `input` to its standard input and
// closes it, reads standard output and standard error to their end and waits
// for it. Blocks until the child exits.
ChildRun RunChild(const std::string& helper, const std::string& program,
                  const std::vector<std::string>& args, const std::string& input);

}  // namespace palvo::bench
