// The remote-control server's costs over loopback, on the simulated board:
//
// - RoundTrip/C: C line-protocol clients, each sending `level` statements
//   (a value that differs from the last, so that each reaches the board) and
//   waiting for each reply; counters median_us and p99_us per round trip,
//   statements_per_s for all clients together.
// - ScriptRunnerAlone: the same statement through ScriptRunner, with no
//   server in between (the floor of a round trip).
// - EventToSubscribers/S: from the board receiving a statement's last command
//   to the event reaching the last of S subscribed clients; median_us and
//   p99_us.
// - MemoryPerClient/C: resident memory of the process per connected,
//   subscribed client (bytes_per_client), the kernel's socket buffers aside.
//
// A reply that is not "200 OK" or an event that does not come fails the
// program.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "bench/bench_runner.h"
#include "bench/latency_stats.h"
#include "board/sim_board.h"
#include "model/mixer.h"
#include "platform/scratch_registry.h"
#include "remote/server.h"
#include "statements/line_output.h"
#include "statements/script.h"

namespace palvo::bench {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The mixer on the simulated board with the server over it.
struct Rig {
  Rig() : registry("palvo-bench-remote"), board(256), mixer(nullptr, &board) {
    ServerSettings settings;
    settings.listen = "127.0.0.1:0";
    settings.limits.clients = 1024;
    server = std::make_unique<Server>(mixer, &board, nullptr, settings);
    std::string why;
    started = server->Start(&why);
  }
  ScratchRegistry registry;
  SimBoard board;
  CVelMixer mixer;
  std::unique_ptr<Server> server;
  bool started = false;
};

class Client {
 public:
  explicit Client(std::uint16_t port) : socket(io) {
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket.set_option(tcp::no_delay(true));
  }
  void Send(const std::string& line) { asio::write(socket, asio::buffer(line)); }
  std::string Line() {
    const std::size_t n = asio::read_until(socket, asio::dynamic_buffer(buffer), '\n');
    std::string line = buffer.substr(0, n - 1);
    buffer.erase(0, n);
    return line;
  }
  // Lines up to and including one that starts with `prefix`.
  std::string Until(const std::string& prefix) {
    while (true) {
      std::string line = Line();
      if (line.rfind(prefix, 0) == 0) return line;
    }
  }

 private:
  asio::io_context io;
  tcp::socket socket;
  std::string buffer;
};

void RoundTrip(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  constexpr int kPerClient = 200;
  Rig rig;
  if (!rig.started) return Fail(state, "the server did not start");
  std::vector<double> samples;
  std::mutex samplesMutex;
  std::atomic<bool> failed{false};
  double statements = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        Client client(rig.server->Port());
        std::vector<double> mine;
        for (int i = 0; i < kPerClient; ++i) {
          const std::string line = "level " + std::to_string(1 + c % 2) + " " +
                                   std::to_string(1 + (c / 2) % 4) + " " +
                                   std::to_string(i % 2 ? 30 : 70) + "\n";
          const auto sent = Clock::now();
          client.Send(line);
          if (client.Line() != "200 OK") failed = true;
          mine.push_back(Microseconds(Clock::now() - sent));
        }
        std::lock_guard<std::mutex> lock(samplesMutex);
        samples.insert(samples.end(), mine.begin(), mine.end());
      });
    }
    for (auto& thread : threads) thread.join();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    statements += clients * kPerClient;
  }
  if (failed) return Fail(state, "a statement was not answered 200 OK");
  const LatencyStats stats = Summarise(samples);
  state.counters["median_us"] = stats.median;
  state.counters["p99_us"] = stats.p99;
  state.counters["statements_per_s"] = statements / seconds;
}

// A stream that keeps nothing.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return c; }
};

void ScriptRunnerAlone(benchmark::State& state) {
  ScratchRegistry registry("palvo-bench-remote");
  SimBoard board(256);
  CVelMixer mixer(nullptr, &board);
  NullBuffer nothing;
  std::ostream sink(&nothing);
  LineOutput out(sink);
  ScriptSettings settings;
  settings.json = true;
  ScriptRunner runner(mixer, &board, out, sink, nullptr, settings);
  int i = 0;
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (runner.RunLine(i++ % 2 ? "level 1 2 30" : "level 1 2 70", "bench") !=
        ScriptRunner::Outcome::Ok)
      return Fail(state, "the statement was refused");
    samples.push_back(Microseconds(Clock::now() - start));
  }
  const LatencyStats stats = Summarise(samples);
  state.counters["median_us"] = stats.median;
  state.counters["p99_us"] = stats.p99;
}

void EventToSubscribers(benchmark::State& state) {
  const int subscribers = static_cast<int>(state.range(0));
  Rig rig;
  if (!rig.started) return Fail(state, "the server did not start");
  std::atomic<std::int64_t> lastCommand{0};
  rig.board.onCommand = [&](const SimCommand&) {
    lastCommand = Clock::now().time_since_epoch().count();
  };
  std::vector<std::unique_ptr<Client>> watchers;
  for (int i = 0; i < subscribers; ++i) {
    watchers.push_back(std::make_unique<Client>(rig.server->Port()));
    watchers.back()->Send("subscribe\n");
    watchers.back()->Until("602 READY");
  }
  Client writer(rig.server->Port());
  std::vector<double> samples;
  int i = 0;
  for (auto _ : state) {
    writer.Send(i++ % 2 ? "level 1 2 30\n" : "level 1 2 70\n");
    if (writer.Line() != "200 OK") return Fail(state, "the statement was refused");
    Clock::time_point last{};
    for (auto& watcher : watchers) {
      if (watcher->Line().rfind("600 EVENT ", 0) != 0) return Fail(state, "no event came");
      last = Clock::now();
    }
    const Clock::time_point command{Clock::duration(lastCommand.load())};
    samples.push_back(Microseconds(last - command));
  }
  const LatencyStats stats = Summarise(samples);
  state.counters["median_us"] = stats.median;
  state.counters["p99_us"] = stats.p99;
}

// Resident bytes of this process (Linux; 0 where /proc is missing).
double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096.0;
}

void MemoryPerClient(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Rig rig;
  if (!rig.started) return Fail(state, "the server did not start");
  double perClient = 0;
  for (auto _ : state) {
    // The clients' own objects are made first, so that only the server's
    // side counts.
    std::vector<std::unique_ptr<Client>> clients;
    clients.reserve(count);
    const double before = ResidentBytes();
    for (int i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<Client>(rig.server->Port()));
      clients.back()->Send("subscribe\n");
      clients.back()->Until("602 READY");
    }
    perClient = (ResidentBytes() - before) / count;
  }
  state.counters["bytes_per_client"] = perClient;
}

BENCHMARK(RoundTrip)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ScriptRunnerAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(EventToSubscribers)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(MemoryPerClient)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace palvo::bench

int main(int argc, char** argv) { return palvo::bench::RunBenchmarks(argc, argv); }
