// palvo_soak [--seconds N] [--sample S] [--warmup W] [--board-period P]
//            [--board-away A] [--record FILE]
//            [--per-step [--rounds N] [--module-dll]]
// palvo_soak --check-port
//
// Runs the soak (see soak.h) and prints a line per sample, then the verdict:
// "soak: ok ..." with exit status 0, or "soak: FAILED ..." with status 1
// (2 for a bad command line, 3 when the host could not start). --per-step
// runs each lifecycle step alone and prints what a round of it costs;
// --module-dll (Windows) has COM load PALVO.OCX for it (see soak.h).
// --check-port runs the soak port's checks against links that keep and that
// break the link's rules.
#include "bench/soak.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace palvo::soak {

// ---------------------------------------------------------------------------
// The port

namespace {

// What the root owns: everything goes to the soak's port.
class SharedPort : public DevicePort {
 public:
  explicit SharedPort(SoakPort& port) : port(port) {}
  DeviceHandle Open(const std::string& path) override { return port.Open(path); }
  bool BulkWrite(DeviceHandle h, std::uint32_t pipe, const std::uint8_t* data,
                 std::uint32_t length, std::uint32_t* transferred) override {
    return port.BulkWrite(h, pipe, data, length, transferred);
  }
  bool BulkRead(DeviceHandle h, std::uint32_t pipe, std::uint8_t* data, std::uint32_t length,
                std::uint32_t* transferred) override {
    return port.BulkRead(h, pipe, data, length, transferred);
  }
  void Close(DeviceHandle h) override { port.Close(h); }
  void Sleep(std::uint32_t ms) override { port.Sleep(ms); }

 private:
  // A reference, not ownership: the SoakPort must outlive each SharedPort handed out over it.
  SoakPort& port;
};

bool Contains(const std::vector<DeviceHandle>& handles, DeviceHandle h) {
  return std::find(handles.begin(), handles.end(), h) != handles.end();
}

// Removes every entry equal to the handle and does nothing when there is none, so Close can call
// it on both lists without knowing which one holds the handle.
void Erase(std::vector<DeviceHandle>& handles, DeviceHandle h) {
  handles.erase(std::remove(handles.begin(), handles.end(), h), handles.end());
}

}  // namespace

// The callback captures this and stays installed in the board, so the port must not be moved or
// destroyed while the board can still receive commands.
SoakPort::SoakPort(SimBoard& b) : board(b) {
  board.onCommand = [this](const SimCommand& command) {
    if (command.status == SimCommand::Status::Accepted) return;
    // A mutex of its own: BulkWrite holds the port's main mutex while it is inside the board, and
    // a callback run from there would deadlock on taking that one again.
    std::lock_guard<std::mutex> guard(refusedMutex);
    // Only the first refusal is kept; formatting and storing later ones would also make the heap
    // grow during a run that measures it.
    if (firstRefused.empty()) firstRefused = FormatCommand(command);
  };
}

std::string SoakPort::FirstRefused() const {
  std::lock_guard<std::mutex> guard(refusedMutex);
  return firstRefused;
}

// Each call makes a new forwarder, but handles, counts and faults live in this one port, so what
// is learnt through one forwarder holds for the next.
std::unique_ptr<DevicePort> SoakPort::Share() { return std::make_unique<SharedPort>(*this); }

DeviceHandle SoakPort::Open(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex);
  const DeviceHandle h = board.Open(path);
  if (h == kInvalidDevice) {
    ++counts.failedOpens;
  } else {
    ++counts.opens;
    liveHandles.push_back(h);
    // Only an open that succeeds between a return of the board and the next judged write counts as
    // the link's reopening.
    if (awaitingReopen) openedSinceReturn = true;
  }
  return h;
}

// Passes the write to the board and judges the link by it. The checks go in order: a write while
// away is counted and returned at once, then the first write after a return is judged, then the
// ordinary bookkeeping is done. The mutex is held throughout, so presence cannot change between
// the transfer and the verdict.
bool SoakPort::BulkWrite(DeviceHandle handle, std::uint32_t pipe, const std::uint8_t* data,
                         std::uint32_t length, std::uint32_t* transferred) {
  std::lock_guard<std::mutex> guard(mutex);
  const bool stale = Contains(staleHandles, handle);
  bool ok = false;
  if (stale) {
    // A handle from before the board dropped away is dead, as after
    // unplugging a real board, whether the board is back or not.
    *transferred = 0;
  } else {
    // A short transfer goes out in part; the link sends the rest.
    ok = board.BulkWrite(handle, pipe, data, length, transferred) && *transferred > 0;
  }
  if (!present) {
    // Remembered beyond the return: it decides whether the link had a chance to learn that its
    // handle was dead. SetPresent clears it when the next absence begins.
    ++writesWhileAway;
    ++counts.failedWrites;
    if (ok) Broken("a write went out while the board was away");
    return ok;
  }
  if (awaitingReopen) {
    // Cleared first, so that one write settles one return; the stale branch further down sets it
    // again when the link is still owed a reopening.
    awaitingReopen = false;
    // Four outcomes are settled here. A stale handle after a failed write breaks the rules, as
    // does a write without any open since the return. A successful write after an open is the
    // reopening wanted. A stale handle with writesWhileAway at 0 matches no branch and is excused,
    // since nothing had told the link.
    if (stale && writesWhileAway > 0) {
      Broken("after the board came back, the link wrote on the handle it had before, "
             "although a write had failed while the board was away");
    } else if (!openedSinceReturn && !stale) {
      Broken("after the board came back, the link's next write did not reopen the link");
    } else if (ok) {
      ++counts.reopened;
    } else if (!stale) {
      Broken("after the board came back, the link reopened but its write did not go out");
    }
  }
  if (ok) {
    ++counts.writes;
  } else if (stale) {
    // The first write after a return the link could not know of; the link
    // must close and reopen for the next one.
    ++counts.failedWrites;
    // The return stays unsettled, so the next write is judged afresh. A link that goes on using
    // the old handle never raises counts.reopened, and RunSoak notices that it lags behind
    // counts.returns.
    awaitingReopen = true;
    openedSinceReturn = false;
  } else {
    ++counts.failedWrites;
    // This may follow a fault reported just above for the same write; Broken keeps the earlier,
    // more exact one.
    Broken("a write was lost while the board was there (" + std::to_string(length) + " bytes)");
  }
  return ok;
}

bool SoakPort::BulkRead(DeviceHandle handle, std::uint32_t pipe, std::uint8_t* data,
                        std::uint32_t length, std::uint32_t* transferred) {
  std::lock_guard<std::mutex> guard(mutex);
  // A failed read on a dead handle is neither counted nor judged: the link's rules are checked on
  // writes alone.
  if (Contains(staleHandles, handle)) {
    *transferred = 0;
    return false;
  }
  return board.BulkRead(handle, pipe, data, length, transferred);
}

void SoakPort::Close(DeviceHandle handle) {
  std::lock_guard<std::mutex> guard(mutex);
  // The handle must leave the stale list too, or a later Open that gave out the same value again
  // would yield a handle that is dead from the start.
  Erase(staleHandles, handle);
  Erase(liveHandles, handle);
  board.Close(handle);
}

// Takes no lock, so a link that sleeps does not hold up SetPresent or the other callers of the
// port.
void SoakPort::Sleep(std::uint32_t milliseconds) { board.Sleep(milliseconds); }

void SoakPort::SetPresent(bool now) {
  std::lock_guard<std::mutex> guard(mutex);
  // Setting the same state again changes nothing. RunSoak relies on this when it brings the board
  // back at the end, whether or not it is away, without counting a false return.
  if (now == present) return;
  present = now;
  if (!now) {
    ++counts.absences;
    writesWhileAway = 0;
    // Handles are added to those still stale from earlier absences: one that is never closed stays
    // dead however often the board returns.
    staleHandles.insert(staleHandles.end(), liveHandles.begin(), liveHandles.end());
    liveHandles.clear();
    board.SetPresentDevices({});
  } else {
    ++counts.returns;
    // Judged on return, when the absence is complete: without a write in it, the link was never
    // made to notice the loss.
    if (writesWhileAway == 0) ++counts.absencesWithoutWrite;
    awaitingReopen = true;
    openedSinceReturn = false;
    // Device 0 is the one whose path, SimBoard::DevicePath(0), the checks in CheckPortRules open.
    board.SetPresentDevices({0});
  }
}

bool SoakPort::Present() const {
  std::lock_guard<std::mutex> guard(mutex);
  return present;
}

SoakPort::Counts SoakPort::GetCounts() const {
  std::lock_guard<std::mutex> guard(mutex);
  return counts;
}

std::string SoakPort::Fault() const {
  std::lock_guard<std::mutex> guard(mutex);
  return fault;
}

// The caller must hold the mutex, as BulkWrite does; locking it here would deadlock. The first
// fault stays, because later ones are often only its consequences.
void SoakPort::Broken(const std::string& what) {
  if (fault.empty()) fault = what;
}

// ---------------------------------------------------------------------------
// The run

namespace {

using Clock = std::chrono::steady_clock;

// Takes a steady clock's time, so a change of the system's time neither skips nor repeats steps of
// the schedule.
double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Sample {
  double t = 0;
  ProcessCounts process;
  // A negative value means that the measure is not available; Judge then never reports growth and
  // RunSoak leaves it out of its summary.
  long long heap = -1;
  long long systemHeap = -1;
};

// The pairs for opens and writes read as successes out of attempts: 5 opens that worked and 2 that
// failed print as 5/7.
void PrintSample(const Sample& s, SoakPort& port, std::uint64_t playouts) {
  const SoakPort::Counts c = port.GetCounts();
  SimBoard& board = port.Board();
  std::printf(
      "t=%6.1fs rss=%8.0fKiB private=%8.0fKiB heap=%9lldB sysheap=%lldB handles=%ld threads=%ld gdi=%ld "
      "user=%ld | playouts=%llu board: requests=%llu commands=%llu opens=%llu/%llu "
      "writes=%llu/%llu away=%llu back=%llu reopened=%llu %s\n",
      s.t, s.process.residentKiB, s.process.privateKiB, s.heap, s.systemHeap, s.process.handles,
      s.process.threads, s.process.gdiObjects, s.process.userObjects,
      static_cast<unsigned long long>(playouts),
      static_cast<unsigned long long>(board.RequestTotal()),
      static_cast<unsigned long long>(board.CommandTotal()),
      static_cast<unsigned long long>(c.opens),
      static_cast<unsigned long long>(c.opens + c.failedOpens),
      static_cast<unsigned long long>(c.writes),
      static_cast<unsigned long long>(c.writes + c.failedWrites),
      static_cast<unsigned long long>(c.absences), static_cast<unsigned long long>(c.returns),
      static_cast<unsigned long long>(c.reopened), port.Present() ? "present" : "AWAY");
  // Flushed per sample, so that a run watched through a pipe or cut short still shows each line up
  // to that point.
  std::fflush(stdout);
}

Sample Take(Clock::time_point start) {
  Sample s;
  s.t = Since(start);
  s.process = SampleProcess();
  s.heap = HeapInUse();
  s.systemHeap = SystemHeapInUse();
  return s;
}

// Growth of one measure from the warm-up's end to the run's end: the highest
// value of the first quarter of the judged samples against the lowest of the
// last quarter (two samples at the least), so that a value that only wobbles,
// such as a handle of a thread that is just ending, does not count.
struct Growth {
  const char* name;
  double early = 0;
  double late = 0;
  bool grew = false;
};

// Needs at least two samples, since it takes the front and counts back from the size; RunSoak
// calls it with four or more. With 40 samples it compares the maximum of the first 10 with the
// minimum of the last 10.
Growth Judge(const char* name, const std::vector<Sample>& judged,
             const std::function<double(const Sample&)>& measure, double limit) {
  Growth g{name};
  const std::size_t quarter = std::max<std::size_t>(2, judged.size() / 4);
  g.early = measure(judged.front());
  for (std::size_t i = 0; i < quarter; ++i) g.early = std::max(g.early, measure(judged[i]));
  g.late = measure(judged.back());
  for (std::size_t i = judged.size() - quarter; i < judged.size(); ++i)
    g.late = std::min(g.late, measure(judged[i]));
  // The limit is a fraction: with 0.05 and an early value of 1000, growth is reported only above
  // 1050. From an early value of 0, any rise counts.
  g.grew = g.early >= 0 && g.late > g.early * (1 + limit);
  return g;
}

int RunSoak(const SoakOptions& o, SoakRig& rig, SoakPort& port) {
  std::printf("soak: %s, %.0f s, a sample every %.0f s, warm-up %.0f s; the board away for "
              "%.1f s every %.0f s\n",
              rig.Name().c_str(), o.seconds, o.sampleSeconds, o.warmupSeconds,
              o.boardAwaySeconds, o.boardPeriodSeconds);
  std::fflush(stdout);
  // Room for every sample from the start: the soak's own vector, doubling
  // as the run goes, would be growth of the heap it measures.
  std::vector<Sample> samples;
  // One sample falls at time 0 and one after the loop, hence the 2: a run of 600 s with a sample
  // every 10 s takes 60 in the loop and 1 after it, within the 62 reserved.
  samples.reserve(static_cast<std::size_t>(o.seconds / o.sampleSeconds) + 2);
  std::uint64_t playouts = 0, records = 0, panels = 0, controls = 0;
  std::string failure;
  const Clock::time_point start = Clock::now();
  try {
    rig.CreateControl();
    rig.OpenPanel();
    // Playing and sampling start at once, while the other steps first wait out one period of their
    // own.
    double nextPlay = 0, nextSample = 0;
    double nextRecord = o.recordSeconds, nextPanel = o.panelSeconds,
           nextControl = o.controlSeconds, nextAway = o.boardPeriodSeconds, backAt = 0;
    // The time is read once per pass, so all steps of a pass are compared with the same moment
    // even when an earlier one took long.
    for (double t = Since(start); t < o.seconds; t = Since(start)) {
      // An absence begins only if it can also end before the run does, so that each one gets its
      // full length.
      if (port.Present() && t >= nextAway && t + o.boardAwaySeconds < o.seconds) {
        port.SetPresent(false);
        backAt = t + o.boardAwaySeconds;
        nextAway += o.boardPeriodSeconds;
      } else if (!port.Present() && t >= backAt) {
        port.SetPresent(true);
      }
      if (t >= nextPlay) {
        rig.PlayOut();
        ++playouts;
        // Playouts missed during a slow step are not made up in a burst. If one was due at 10 and
        // runs at 14.3, the next is due at 14.3 and the one after at 15.3, not four in a row.
        nextPlay = std::max(nextPlay + 1, t);
      }
      if (t >= nextRecord) {
        rig.RecordAndRead();
        ++records;
        nextRecord += o.recordSeconds;
      }
      if (t >= nextPanel) {
        rig.ClosePanel();
        rig.OpenPanel();
        ++panels;
        nextPanel += o.panelSeconds;
      }
      // The control is destroyed with its panel still open, which exercises that teardown as well.
      // The panel is opened again because the next panel step starts by closing it.
      if (t >= nextControl) {
        rig.DestroyControl();
        rig.CreateControl();
        rig.OpenPanel();
        ++controls;
        nextControl += o.controlSeconds;
      }
      if (t >= nextSample) {
        samples.push_back(Take(start));
        PrintSample(samples.back(), port, playouts);
        nextSample += o.sampleSeconds;
      }
      // Waits for whichever step is due first; for the board that is its departure or its return,
      // depending on where it is now.
      const double next = std::min({nextPlay, nextSample, nextRecord, nextPanel, nextControl,
                                    port.Present() ? nextAway : backAt});
      // The clock is read again because the steps above took time. An overdue step gives a
      // negative wait, raised to 0, and a long one is cut to 0.1 s: 2.5 s left means Serve(100)
      // and another pass.
      const double wait = std::clamp(next - Since(start), 0.0, 0.1);
      rig.Serve(static_cast<int>(wait * 1000));
    }
    // The board is back for the last playout, whose first write must reopen.
    port.SetPresent(true);
    rig.PlayOut();
    ++playouts;
    samples.push_back(Take(start));
    PrintSample(samples.back(), port, playouts);
    rig.ClosePanel();
    rig.DestroyControl();
  } catch (const std::exception& e) {
    // The run still reports its totals and the port's faults, but the reopen count and the growth
    // are not judged, since a run cut short could fail those for no other reason.
    failure = e.what();
  }

  const SoakPort::Counts c = port.GetCounts();
  std::printf("soak: %llu playouts, %llu record+read, %llu panel closes and opens, %llu controls "
              "destroyed and created; the board dropped away %llu times, came back %llu times, "
              "the link reopened %llu times\n",
              static_cast<unsigned long long>(playouts), static_cast<unsigned long long>(records),
              static_cast<unsigned long long>(panels), static_cast<unsigned long long>(controls),
              static_cast<unsigned long long>(c.absences),
              static_cast<unsigned long long>(c.returns),
              static_cast<unsigned long long>(c.reopened));
  std::vector<std::string> faults;
  if (!failure.empty()) faults.push_back("a step failed: " + failure);
  if (!port.Fault().empty()) faults.push_back(port.Fault());
  // Each return must have been followed by a successful write on a newly opened handle. The
  // playout after the loop gives the last return its chance.
  if (failure.empty() && c.reopened != c.returns)
    faults.push_back("the link reopened after " + std::to_string(c.reopened) + " of " +
                     std::to_string(c.returns) + " returns of the board");
  if (c.absencesWithoutWrite > 0)
    faults.push_back(std::to_string(c.absencesWithoutWrite) +
                     " absences of the board saw no write: the run does not test the link");
  if (!port.FirstRefused().empty())
    faults.push_back("the board received commands it refused, the first: " + port.FirstRefused());

  std::vector<Sample> judged;
  for (const Sample& s : samples)
    if (s.t >= o.warmupSeconds) judged.push_back(s);
  // Judge looks at two samples or more at each end, so four is the least at which the early and
  // the late ones do not overlap.
  if (failure.empty() && judged.size() < 4) {
    faults.push_back("too few samples after the warm-up to judge growth (" +
                     std::to_string(judged.size()) + ")");
  } else if (failure.empty()) {
    const std::vector<Growth> growth = {
        Judge("resident memory", judged, [](const Sample& s) { return s.process.residentKiB; },
              o.growthLimit),
        Judge("private memory", judged, [](const Sample& s) { return s.process.privateKiB; },
              o.growthLimit),
        Judge("heap in use", judged, [](const Sample& s) { return double(s.heap); },
              o.growthLimit),
        Judge("system heap in use", judged, [](const Sample& s) { return double(s.systemHeap); },
              o.growthLimit),
        Judge("handles", judged, [](const Sample& s) { return double(s.process.handles); },
              o.growthLimit),
        Judge("threads", judged, [](const Sample& s) { return double(s.process.threads); },
              o.growthLimit),
        Judge("GDI objects", judged, [](const Sample& s) { return double(s.process.gdiObjects); },
              o.growthLimit),
        Judge("user objects", judged,
              [](const Sample& s) { return double(s.process.userObjects); }, o.growthLimit),
    };
    std::string line;
    for (const Growth& g : growth) {
      if (g.early < 0) continue;
      char text[160];
      // An early value of 0 has no percentage and prints as 0 instead of dividing by zero; 1000 to
      // 1030 prints as +3.00 %.
      std::snprintf(text, sizeof text, "%s%s %.0f -> %.0f (%+.2f %%)", line.empty() ? "" : ", ",
                    g.name, g.early, g.late, g.early > 0 ? 100 * (g.late - g.early) / g.early : 0);
      line += text;
      if (g.grew) {
        std::snprintf(text, sizeof text, "%s grew from %.0f to %.0f after the warm-up", g.name,
                      g.early, g.late);
        faults.push_back(text);
      }
    }
    std::printf("soak: after the warm-up: %s\n", line.c_str());
  }
  if (faults.empty()) {
    std::printf("soak: ok\n");
    return 0;
  }
  for (const std::string& f : faults) std::printf("soak: FAILED: %s\n", f.c_str());
  return 1;
}

// Each lifecycle step alone: what one round of it leaves behind.
int RunPerStep(const SoakOptions& o, SoakRig& rig) {
  struct Step {
    const char* name;
    std::function<void()> round;
  };
  // Shared by the two steps that play out. The first leaves the panel open between rounds, so that
  // its figures hold the playout alone; the last must start with it closed.
  bool panelOpen = false;
  // The order matters: the steps that destroy the control or open the panel unconditionally come
  // before the one that leaves the panel open, and the last one closes it first if need be.
  const std::vector<Step> steps = {
      {"create+destroy control", [&] { rig.DestroyControl(); rig.CreateControl(); }},
      {"open+close panel", [&] { rig.OpenPanel(); rig.ClosePanel(); }},
      {"play out (panel open)", [&] {
         // Happens in the first warm-up round, so the cost of opening does not enter the measured
         // rounds.
         if (!panelOpen) {
           rig.OpenPanel();
           panelOpen = true;
         }
         rig.PlayOut();
       }},
      {"record+read", [&] { rig.RecordAndRead(); }},
      {"open panel, play out, close", [&] {
         if (panelOpen) {
           rig.ClosePanel();
           panelOpen = false;
         }
         rig.OpenPanel();
         rig.PlayOut();
         rig.ClosePanel();
       }},
  };
  std::printf("soak per step: %s, %d rounds each after 10 rounds of warm-up\n",
              rig.Name().c_str(), o.stepRounds);
  std::vector<std::string> faults;
  int chosen = 0;
  try {
    rig.CreateControl();
    for (const Step& step : steps) {
      // Matches by prefix: "open" picks both "open+close panel" and "open panel, play out, close",
      // and an empty filter picks every step.
      if (std::string(step.name).rfind(o.stepFilter, 0) != 0) continue;
      ++chosen;
      // These rounds take the one-time allocations and caches of a step, which would otherwise be
      // spread over the measured rounds as if each had left something behind.
      for (int i = 0; i < 10; ++i) step.round();
      // The same 200 ms of serving precede both readings, so that work still pending after the
      // rounds weighs on neither side of the difference.
      rig.Serve(200);
      const ProcessCounts before = SampleProcess();
      const long long heapBefore = HeapInUse();
      const long long systemBefore = SystemHeapInUse();
      const Clock::time_point start = Clock::now();
      for (int i = 0; i < o.stepRounds; ++i) step.round();
      rig.Serve(200);
      // Includes the serving just above: with 100 rounds it adds 2 ms to the time shown for each.
      const double seconds = Since(start);
      const ProcessCounts after = SampleProcess();
      const long long heapAfter = HeapInUse();
      const long long systemAfter = SystemHeapInUse();
      const double n = o.stepRounds;
      // Memory is shown per round, with KiB turned into bytes, while handles, threads and GUI
      // objects are the total change over all rounds, where a single one left behind stays
      // visible.
      std::printf("step %-28s %6.1f ms/round  resident %+8.0f B/round  private %+8.0f B/round  "
                  "heap %+8.0f B/round  system heap %+8.0f B/round  handles %+ld threads %+ld "
                  "gdi %+ld user %+ld\n",
                  step.name, 1000 * seconds / n,
                  1024 * (after.residentKiB - before.residentKiB) / n,
                  1024 * (after.privateKiB - before.privateKiB) / n,
                  heapBefore < 0 ? 0.0 : double(heapAfter - heapBefore) / n,
                  systemBefore < 0 ? 0.0 : double(systemAfter - systemBefore) / n,
                  after.handles - before.handles, after.threads - before.threads,
                  after.gdiObjects - before.gdiObjects, after.userObjects - before.userObjects);
      std::fflush(stdout);
      // Where the heap cannot be counted this is 0, so a limit cannot fail there. Otherwise 4096 B
      // more after 100 rounds gives about 41 B per round.
      const double heapPerRound = heapBefore < 0 ? 0.0 : double(heapAfter - heapBefore) / n;
      if (o.stepHeapLimit >= 0 && heapPerRound > o.stepHeapLimit) {
        char text[160];
        std::snprintf(text, sizeof text, "%s left %+.1f B of heap per round (at most %.0f)",
                      step.name, heapPerRound, o.stepHeapLimit);
        faults.push_back(text);
      }
    }
    if (panelOpen) rig.ClosePanel();
    rig.DestroyControl();
  } catch (const std::exception& e) {
    std::printf("soak per step: FAILED: %s\n", e.what());
    return 1;
  }
  // A mistyped filter would run nothing and so find no fault; it has to fail instead of passing.
  if (chosen == 0) faults.push_back("no step is named \"" + o.stepFilter + "...\"");
  for (const std::string& f : faults) std::printf("soak per step: FAILED: %s\n", f.c_str());
  return faults.empty() ? 0 : 1;
}

// The port's checks against links that keep and that break the rules, so
// that a soak that passes is known to be able to fail.
int CheckPortRules() {
  // Each case plays the part of a link directly on the port, then states the fault and the number
  // of reopenings that the port must have recorded.
  struct Case {
    const char* name;
    std::function<void(SoakPort&, SimBoard&)> link;
    const char* fault;  // part of the fault expected; empty: none
    std::uint64_t reopened;
  };
  const std::string path = SimBoard::DevicePath(0);
  const std::uint8_t ping[] = {'\\', 'B', 'K', '\\', '\\'};
  auto write = [&](SoakPort& p, DeviceHandle h) {
    std::uint32_t n = 0;
    return p.BulkWrite(h, 3, ping, sizeof ping, &n);
  };
  const std::vector<Case> cases = {
      {"closes after the failed write and reopens",
       [&](SoakPort& p, SimBoard&) {
         // The write while away fails and the handle is closed. The open after the return sets
         // openedSinceReturn, so the last write counts as the one reopening.
         DeviceHandle h = p.Open(path);
         write(p, h);
         p.SetPresent(false);
         if (!write(p, h)) p.Close(h);
         p.Open(path);
         p.SetPresent(true);
         write(p, p.Open(path));
       },
       "", 1},
      {"nothing written while away: the old handle fails once, then a reopen",
       [&](SoakPort& p, SimBoard&) {
         // No write falls in the absence, so the old handle's failure after the return is excused
         // and leaves the port waiting; the write on the new handle then settles it.
         DeviceHandle h = p.Open(path);
         p.SetPresent(false);
         p.SetPresent(true);
         if (!write(p, h)) p.Close(h);
         write(p, p.Open(path));
       },
       "", 1},
      {"keeps the old handle after a failed write",
       [&](SoakPort& p, SimBoard&) {
         // The failed write while away told the link of the loss, so using the same handle after
         // the return is a fault, not an excused first try.
         DeviceHandle h = p.Open(path);
         p.SetPresent(false);
         write(p, h);
         p.SetPresent(true);
         write(p, h);
       },
       "the handle it had before", 0},
      {"a write lost while the board is there",
       [&](SoakPort& p, SimBoard& b) {
         // The board never leaves, so the injected failure goes past the checks for absence and
         // return and ends as a lost write.
         DeviceHandle h = p.Open(path);
         b.InjectFault({SimFault::Kind::Fail, SimFault::Target::Write});
         write(p, h);
       },
       "a write was lost", 0},
      {"a write of nothing while the board is there",
       [&](SoakPort& p, SimBoard& b) {
         // Zero bytes transferred count as a failure whatever the board returns, because BulkWrite
         // also requires *transferred to be above 0.
         DeviceHandle h = p.Open(path);
         b.InjectFault({SimFault::Kind::Zero, SimFault::Target::Write});
         write(p, h);
       },
       "a write was lost", 0},
  };
  int failed = 0;
  for (const Case& c : cases) {
    // A new board and port for each case, since the port keeps its first fault and its counts for
    // life.
    SimBoard board;
    SoakPort port(board);
    c.link(port, board);
    const std::string fault = port.Fault();
    // A case without an expected fault demands that there be none at all; the others need only
    // contain the given words. The reopen count must match in both.
    const bool ok = (*c.fault == '\0' ? fault.empty() : fault.find(c.fault) != std::string::npos) &&
                    port.GetCounts().reopened == c.reopened;
    std::printf("%s: %s%s%s\n", ok ? "ok" : "FAILED", c.name, fault.empty() ? "" : ": ",
                fault.c_str());
    if (!ok) ++failed;
  }
  std::printf("port rules: %d of %zu cases failed\n", failed, cases.size());
  return failed == 0 ? 0 : 1;
}

// Accepts a whole argument that is a number above zero: "10s" stops at the s and "0" is too small.
// Written as !(v > 0), the test also turns away NaN, which v <= 0 would let through. On failure
// *out is left alone.
bool ParseNumber(const char* text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v > 0)) return false;
  *out = v;
  return true;
}

}  // namespace

}  // namespace palvo::soak

int main(int argc, char** argv) {
  using palvo::soak::SoakOptions;
  SoakOptions o;
  const char* usage =
      "usage: palvo_soak [--seconds N] [--sample S] [--warmup W] [--board-period P]\n"
      "                  [--board-away A] [--record FILE]\n"
      "                  [--per-step [--rounds N] [--steps NAME] [--heap-limit B]\n"
      "                              [--module-dll]]\n";
  // Taken only as the sole argument; next to others it reaches the loop below and is refused as
  // unknown.
  if (argc == 2 && std::string(argv[1]) == "--check-port") return palvo::soak::CheckPortRules();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    double v = 0;
    const bool hasValue = i + 1 < argc;
    // Takes the argument after the option and moves i past it, so the loop does not read the value
    // as an option. A missing or bad value leaves the setting as it was and ends in the usage
    // text.
    auto number = [&](double* out) {
      if (!hasValue || !palvo::soak::ParseNumber(argv[i + 1], &v)) return false;
      *out = v;
      ++i;
      return true;
    };
    double rounds = 0;
    bool ok = true;
    if (a == "--seconds") ok = number(&o.seconds);
    else if (a == "--sample") ok = number(&o.sampleSeconds);
    else if (a == "--warmup") ok = number(&o.warmupSeconds);
    else if (a == "--board-period") ok = number(&o.boardPeriodSeconds);
    else if (a == "--board-away") ok = number(&o.boardAwaySeconds);
    else if (a == "--per-step") o.perStep = true;
    else if (a == "--module-dll") o.moduleDll = true;
    else if (a == "--rounds") { ok = number(&rounds); o.stepRounds = static_cast<int>(rounds); }
    else if (a == "--steps" && hasValue) o.stepFilter = argv[++i];
    else if (a == "--heap-limit" && hasValue) {
      // Parsed here and not through number(), because a limit of 0 is meaningful and ParseNumber
      // refuses it.
      char* end = nullptr;
      o.stepHeapLimit = std::strtod(argv[++i], &end);
      ok = end != argv[i] && *end == '\0' && o.stepHeapLimit >= 0;
    }
    else if (a == "--record" && hasValue) o.recordPath = argv[++i];
    else ok = false;
    if (!ok) {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  // A limit of 0 or more means that one was given; a negative one stands for none, as in
  // RunPerStep.
  if ((o.moduleDll || !o.stepFilter.empty() || o.stepHeapLimit >= 0) && !o.perStep) {
    std::fputs("palvo_soak: --module-dll, --steps and --heap-limit go with --per-step only\n",
               stderr);
    return 2;
  }
  // Negative means not given, as the command line accepts only values above zero. A quarter of the
  // run is then used, but no less than 30 s: 600 s gives 150 s, 60 s gives 30 s.
  if (o.warmupSeconds < 0) o.warmupSeconds = std::max(30.0, o.seconds / 4);
  if (o.boardAwaySeconds < 1.5 || o.boardAwaySeconds >= o.boardPeriodSeconds) {
    // Every absence must see a playout (one a second), and the board must be
    // back before it goes again.
    std::fputs("palvo_soak: --board-away must be at least 1.5 s and less than --board-period\n",
               stderr);
    return 2;
  }
  palvo::SimBoard board;
  // Only the totals are needed: no history, whose entries of varying size
  // would make the heap wobble.
  board.SetHistoryLimit(0);
  // The port refers to the board and the rig is built over the port, so they are declared in that
  // order and destroyed in the reverse one.
  palvo::soak::SoakPort port(board);
  std::unique_ptr<palvo::soak::SoakRig> rig;
  try {
    rig = palvo::soak::MakeRig(o, port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "palvo_soak: the host could not start: %s\n", e.what());
    return 3;
  }
  // The per-step run is not given the port: the board stays present throughout, and only what the
  // steps cost is judged.
  const int status = o.perStep ? palvo::soak::RunPerStep(o, *rig)
                               : palvo::soak::RunSoak(o, *rig, port);
  // The rig goes first, while the port and the board it works on still exist.
  rig.reset();
  return status;
}
