// The remote-control server inside the module: the operator's setting in the
// registry, and when the shared root starts and stops the server (with a
// server of the test's own that records what it sees), then the real server
// on the root over loopback.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "control/module_remote.h"
#include "tests/control/control_fixture.h"

namespace palvo::test {
namespace {

// Adds two things to the control fixture: writers for values in the user's registry key, and a
// tear-down that also takes the module's server factory away. Its own tests install a counting
// server or let the module make the real one.
class ModuleRemoteTest : public ControlTest {
 protected:
  // Derived destructors run first, so the controls go here, while the factory a test installed is
  // still in place. The factory is reset only once their root has had its chance to stop its
  // server. The base destructor then finds both lists empty and checks that no root is left.
  ~ModuleRemoteTest() override {
    hosted.clear();
    controls.clear();
    SetModuleServerFactory(nullptr);
  }

  // Stores exactly the bytes given, under the given type and with no terminator added, so a test
  // can also write a value of the wrong type.
  void SetUserValue(const std::string& name, RegType type, const std::string& bytes) {
    RegKey key = UserKey();
    ASSERT_EQ(registry->SetValue(key, name, type, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
              RegStatus::Ok);
    registry->CloseKey(key);
  }
  // As Windows stores a string: with its terminating zero.
  void SetUserString(const std::string& name, const std::string& text) {
    SetUserValue(name, RegType::String, std::string(text) + '\0');
  }
};

// --------------------------------------------------------------- the setting

TEST_F(ModuleRemoteTest, TheSettingIsOffUnlessRemoteListenHoldsAnAddress) {
  // 5 + 300 + 13 = 318 characters, which is past the 255-byte limit that the long token file case
  // is about.
  const std::string longPath = "/srv/" + std::string(300, 'p') + "/remote-token";
  struct Value {
    const char* name;
    RegType type;
    std::string bytes;
  };
  struct Case {
    const char* what;
    bool key;  // Software\Orvane\Palvo exists
    std::vector<Value> values;
    bool on;
    std::string listen;
    std::string tokenFile;
    std::string problem;  // a part of it; empty: none
  };
  // Built by count, since std::string("\0") would stop at the zero and be empty.
  const std::string z(1, '\0');
  // Two kinds of "off" are kept apart. With an empty problem the operator has simply not asked for
  // the server; with a problem text a value is there but has the wrong type, and that must be
  // reported.
  const Case cases[] = {
      {"no key", false, {}, false, "", "", ""},
      {"a key without the value", true, {{"FrameLeft", RegType::Dword, std::string(4, '\0')}}, false, "", "", ""},
      {"an empty value", true, {{"RemoteListen", RegType::String, z}}, false, "", "", ""},
      {"blanks only", true, {{"RemoteListen", RegType::String, "  \t " + z}}, false, "", "", ""},
      {"an address", true, {{"RemoteListen", RegType::String, "127.0.0.1:7870" + z}}, true,
       "127.0.0.1:7870", "", ""},
      {"stored without its zero", true, {{"RemoteListen", RegType::String, "127.0.0.1:7870"}}, true,
       "127.0.0.1:7870", "", ""},
      {"blanks around it", true, {{"RemoteListen", RegType::String, " 0.0.0.0:7870 " + z}}, true,
       "0.0.0.0:7870", "", ""},
      {"a number instead", true, {{"RemoteListen", RegType::Dword, std::string("\xBE\x1E\0\0", 4)}},
       false, "", "", "RemoteListen is not a string value"},
      {"an expandable string", true, {{"RemoteListen", RegType::ExpandString, "%HOST%:7870" + z}},
       false, "", "", "RemoteListen is not a string value"},
      {"a token file", true,
       {{"RemoteListen", RegType::String, "[::1]:7870" + z},
        {"RemoteTokenFile", RegType::String, "/home/op/token" + z}},
       true, "[::1]:7870", "/home/op/token", ""},
      // Longer than the 255 bytes the mixer's own string values are read with.
      {"a long token file", true,
       {{"RemoteListen", RegType::String, "127.0.0.1:7870" + z},
        {"RemoteTokenFile", RegType::String, longPath + z}},
       true, "127.0.0.1:7870", longPath, ""},
      {"an empty token file", true,
       {{"RemoteListen", RegType::String, "127.0.0.1:7870" + z}, {"RemoteTokenFile", RegType::String, z}},
       true, "127.0.0.1:7870", "", ""},
      // A token file named but unreadable is not replaced by the default one.
      {"a token file that is a number", true,
       {{"RemoteListen", RegType::String, "127.0.0.1:7870" + z},
        {"RemoteTokenFile", RegType::Dword, std::string(4, '\1')}},
       false, "", "", "RemoteTokenFile is not a string value"},
      {"a token file without an address", true, {{"RemoteTokenFile", RegType::String, "/t" + z}}, false,
       "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A registry of the case's own, installed while it lives.
    TempRegistry fresh;
    FileRegistry& r = fresh.Registry();
    // Without the key the registry stays empty, so the reader has to take a missing key as "off"
    // and not as a problem.
    if (c.key) {
      RegKey key = kInvalidRegKey;
      ASSERT_EQ(r.CreateKey(kHkeyCurrentUser, "Software\\Orvane\\Palvo", 0, &key), RegStatus::Ok);
      for (const Value& v : c.values)
        ASSERT_EQ(r.SetValue(key, v.name, v.type, v.bytes.data(), static_cast<std::uint32_t>(v.bytes.size())),
                  RegStatus::Ok);
      r.CloseKey(key);
    }
    const ModuleRemoteSetting setting = ReadModuleRemoteSetting();
    EXPECT_EQ(setting.on, c.on);
    // The address and token file are compared only for a setting that is on; in the other rows
    // their empty strings are placeholders and are not checked.
    if (c.on) {
      EXPECT_EQ(setting.server.listen, c.listen);
      EXPECT_EQ(setting.server.tokenFile.string(), c.tokenFile);
    }
    // No problem needs an exact comparison: searching for an empty string succeeds in whatever
    // text is there, so the find below would let an unexpected message through.
    if (c.problem.empty()) {
      EXPECT_EQ(setting.problem, "");
    } else {
      EXPECT_NE(setting.problem.find(c.problem), std::string::npos) << setting.problem;
      // The message must also name the key, so that the operator can tell where the bad value is.
      EXPECT_NE(setting.problem.find("HKEY_CURRENT_USER\\Software\\Orvane\\Palvo"), std::string::npos);
    }
  }
}

// ------------------------------------------------- start and stop, recorded

// What the servers the module made saw, in order.
struct ServerLog {
  std::vector<std::string> events;
  // The root handed to the factory last. It is only compared with SharedRoot(), never
  // dereferenced, so it may point to a root that is already gone.
  CVelMixer* root = nullptr;
  ServerSettings settings;
  // Counts factory calls that returned a server; a call that throws is not counted.
  int made = 0;
  // Successful starts less the stops that followed them. A failed start leaves it unchanged.
  int running = 0;
  std::string failWith;  // Start fails with this
  bool throwOnMake = false;
};

// Stands in for the real server and writes each start and stop into the log, together with the
// state of the board and of the shared root at that moment. The order of events can then be
// checked afterwards. It holds references, so the log and the board must outlive it.
class RecordingServer : public ModuleServer {
 public:
  RecordingServer(ServerLog& l, SimBoard& b) : log(l), board(b) {}
  // The module has to call Stop before it lets go of a server that started. One whose start failed
  // may be destroyed without it.
  ~RecordingServer() override { EXPECT_FALSE(started) << "destroyed while running"; }
  bool Start(std::string* why) override {
    // The command count dates the start: if it equals the count after the control is made, the
    // root's start-up commands had all been sent before the server started.
    log.events.push_back("start after " + std::to_string(board.CommandTexts().size()) + " commands");
    // The attempt is already in the events, but `started` stays false, so the destructor does not
    // ask for a Stop and `running` is not raised.
    if (!log.failWith.empty()) {
      *why = log.failWith;
      return false;
    }
    started = true;
    ++log.running;
    return true;
  }
  void Stop() override {
    log.events.push_back(std::string("stop, shut-down ") + (board.ShutdownSeen() ? "sent" : "not sent") +
                         ", root " + (SharedRoot() ? "listed" : "gone from the list"));
    // Only a started server is counted down, so a Stop without a start, or a second Stop, cannot
    // push the count below zero.
    if (started) --log.running;
    started = false;
  }
  std::string Address() const override { return log.settings.listen; }
  std::uint16_t Port() const override { return 7870; }

 private:
  ServerLog& log;
  SimBoard& board;
  bool started = false;
};

class ModuleServerRuleTest : public ModuleRemoteTest {
 protected:
  ModuleServerRuleTest() {
    SetModuleServerFactory([this](CVelMixer& root, const ServerSettings& settings) {
      // Thrown before anything is recorded, so `made` stays 0 and the events stay empty in that
      // case.
      if (log.throwOnMake) throw std::runtime_error("no threads left");
      ++log.made;
      log.root = &root;
      log.settings = settings;
      return std::make_unique<RecordingServer>(log, board);
    });
  }
  ~ModuleServerRuleTest() override {
    // The servers record into `log`, which goes first.
    hosted.clear();
    // The base destructors clear the same lists, but they run after this class's members are
    // destroyed, and stopping a server then would write into a dead log.
    controls.clear();
  }
  ServerLog log;
};

TEST_F(ModuleServerRuleTest, OffWithoutTheSetting) {
  AddControl();
  AddControl();
  EXPECT_EQ(log.made, 0);
  EXPECT_FALSE(ModuleServerRunning());
  EXPECT_EQ(GetModuleRemoteState().note, "");
  // Leaving is checked as well as joining: the last control takes the root away without a server
  // being made on the way out.
  controls.clear();
  EXPECT_EQ(log.made, 0);
}

TEST_F(ModuleServerRuleTest, OneServerPerRootFromItsStartUpUntilBeforeItGoes) {
  SetUserString("RemoteListen", "127.0.0.1:7870");
  SetUserString("RemoteTokenFile", "/home/op/token");

  AddControl();
  CVelMixer* root = SharedRoot();
  ASSERT_EQ(log.made, 1);
  EXPECT_EQ(log.root, root);
  EXPECT_EQ(log.settings.listen, "127.0.0.1:7870");
  EXPECT_EQ(log.settings.tokenFile.string(), "/home/op/token");
  // Taken after the control is made. If the server had started halfway through the start-up, its
  // event would hold a smaller number than this.
  const std::size_t startup = board.CommandTexts().size();
  ASSERT_GT(startup, 0u);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0], "start after " + std::to_string(startup) + " commands");
  EXPECT_TRUE(ModuleServerRunning());
  const ModuleRemoteState state = GetModuleRemoteState();
  EXPECT_TRUE(state.running);
  EXPECT_EQ(state.address, "127.0.0.1:7870");
  EXPECT_EQ(state.port, 7870);

  // More controls share the root and its server; one leaving stops nothing.
  AddControl();
  AddControl();
  // The control that made the root is the first to go. Two of three leave, and the one left must
  // be enough to keep the root and its server.
  controls.erase(controls.begin());
  controls.erase(controls.begin());
  EXPECT_EQ(log.made, 1);
  EXPECT_EQ(log.events.size(), 1u);
  EXPECT_TRUE(ModuleServerRunning());

  // The last control: the server stops while the root still exists (its
  // shut-down not yet sent) and can no longer be found by a new control.
  controls.clear();
  ASSERT_EQ(log.events.size(), 2u);
  // The shut-down is read as "not sent" inside Stop and as sent once the controls are gone, so the
  // server stops before the board gets its last command.
  EXPECT_EQ(log.events[1], "stop, shut-down not sent, root gone from the list");
  EXPECT_TRUE(board.ShutdownSeen());
  EXPECT_EQ(log.running, 0);
  EXPECT_FALSE(ModuleServerRunning());
  EXPECT_FALSE(GetModuleRemoteState().running);
  EXPECT_EQ(GetModuleRemoteState().address, "");

  // A root made afterwards gets a server of its own, reading the setting
  // again.
  SetUserString("RemoteListen", "127.0.0.1:7871");
  AddControl();
  EXPECT_EQ(log.made, 2);
  EXPECT_EQ(log.root, SharedRoot());
  EXPECT_EQ(log.settings.listen, "127.0.0.1:7871");
  EXPECT_TRUE(ModuleServerRunning());
  controls.clear();
  EXPECT_FALSE(ModuleServerRunning());
}

TEST_F(ModuleServerRuleTest, AServerThatCannotStartLeavesTheModuleWorkingWithoutIt) {
  struct Case {
    const char* what;
    bool throwOnMake;
    std::string failWith;
    std::string note;
  };
  const Case cases[] = {
      {"address in use", false, "cannot listen on 127.0.0.1:7870: address in use",
       "remote control is off: cannot listen on 127.0.0.1:7870: address in use"},
      {"the server cannot be made", true, "", "remote control is off: no threads left"},
  };
  SetUserString("RemoteListen", "127.0.0.1:7870");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigned in place, so the log the factory refers to stays the same object; the previous case
    // has already removed its controls and with them its server.
    log = {};
    log.throwOnMake = c.throwOnMake;
    log.failWith = c.failWith;
    // Declared inside the loop and before the control, so the host outlives the control, which is
    // cleared at the end of the round.
    HostFixture host;
    CVelMixerCtrl& control = InitializedControl(host);
    ASSERT_NE(SharedRoot(), nullptr);
    EXPECT_FALSE(ModuleServerRunning());
    const ModuleRemoteState state = GetModuleRemoteState();
    EXPECT_FALSE(state.running);
    EXPECT_EQ(state.note, c.note);
    // The control still drives the board.
    board.ClearLog();
    std::int32_t status = 0;
    control.OnCommand("Zorvid Swap", &status);
    EXPECT_FALSE(board.CommandTexts().empty());
    // The root must go within the round: the server is tried only when a root is made, so a root
    // left over would keep the next case from being tested.
    controls.clear();
    EXPECT_EQ(SharedRoot(), nullptr);
    EXPECT_TRUE(board.ShutdownSeen());
    // Nothing was stopped that had not started.
    for (const std::string& event : log.events) EXPECT_EQ(event.rfind("stop", 0), std::string::npos) << event;
  }
  // A start that works clears the note.
  log = {};
  AddControl();
  EXPECT_TRUE(ModuleServerRunning());
  EXPECT_EQ(GetModuleRemoteState().note, "");
}

TEST_F(ModuleServerRuleTest, ASettingThatCannotBeReadIsNotedAndStartsNothing) {
  SetUserValue("RemoteListen", RegType::Dword, std::string(4, '\0'));
  AddControl();
  // The bad type is found while reading the setting, so the factory is not even asked for a
  // server.
  EXPECT_EQ(log.made, 0);
  EXPECT_FALSE(ModuleServerRunning());
  EXPECT_NE(GetModuleRemoteState().note.find("RemoteListen is not a string value"), std::string::npos)
      << GetModuleRemoteState().note;
}

// Roots made and deleted on two threads at once: a root's server starts
// only once the server of the root before has stopped (it would find its
// port taken), and never outlives its root.
TEST_F(ModuleRemoteTest, ServersOfSuccessiveRootsNeverOverlap) {
  SetUserString("RemoteListen", "127.0.0.1:7870");
  // Roots without a port keep the fixture's one simulated board out of a test that makes roots on
  // two threads.
  SetRootPortFactory([] { return std::unique_ptr<DevicePort>(); });
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> starts{0};
  struct CountingServer : ModuleServer {
    CountingServer(std::atomic<int>& r, std::atomic<int>& o, std::atomic<int>& s)
        : running(r), overlaps(o), starts(s) {}
    bool Start(std::string*) override {
      // fetch_add returns the count before the addition. 0 means this server is alone; 1 means the
      // one before has not finished stopping, which is an overlap.
      if (running.fetch_add(1) != 0) ++overlaps;
      ++starts;
      // Long enough for the other thread to come by.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      return true;
    }
    void Stop() override {
      // Its threads take a while to end, longer than a root takes to start.
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      // Lowered only after the pause, so a server counts as running until its Stop is nearly over.
      // A root that started its server while the old one was still stopping would be caught within
      // those 3 ms.
      running.fetch_sub(1);
    }
    std::string Address() const override { return "127.0.0.1:7870"; }
    std::uint16_t Port() const override { return 7870; }
    std::atomic<int>& running;
    std::atomic<int>& overlaps;
    std::atomic<int>& starts;
  };
  // The servers refer to this test's local counters. That holds because both threads are joined,
  // and their roots gone, before the test returns.
  SetModuleServerFactory([&](CVelMixer&, const ServerSettings&) {
    return std::make_unique<CountingServer>(running, overlaps, starts);
  });
  auto churn = [] {
    CountingOwner owner;
    for (int i = 0; i < 100; ++i) {
      // When the two threads' stays overlap they share one root, and otherwise each makes its own.
      // The 200 rounds thus give at most 200 starts, and how many varies from run to run.
      JoinSharedRoot(&owner);
      LeaveSharedRoot(&owner);
    }
  };
  std::thread a(churn);
  std::thread b(churn);
  a.join();
  b.join();
  EXPECT_EQ(SharedRoot(), nullptr);
  // Guards against an empty success: with no server ever started, the overlap count would be 0 as
  // well.
  EXPECT_GT(starts.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(running.load(), 0);
  EXPECT_FALSE(ModuleServerRunning());
}

// ------------------------------------------------- the real server, loopback

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A line client with a deadline on every read.
class LineClient {
 public:
  explicit LineClient(std::uint16_t port) : socket(io) {
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  void Send(const std::string& line) { asio::write(socket, asio::buffer(line + "\n")); }
  // Runs the read and a 10-second timer against each other on one io_context. Whichever finishes
  // first cancels the other, and run() returns when both handlers have been called. A failure
  // comes back as text, so a comparison that fails shows the reason.
  std::string ReadLine() {
    std::string line;
    boost::system::error_code ec;
    asio::steady_timer timer(io, std::chrono::seconds(10));
    timer.async_wait([this](boost::system::error_code e) {
      // An error here means the read finished first and cancelled the timer, so the socket is left
      // alone. Without one the time is up, and cancelling makes the read end with an error.
      if (!e) socket.cancel();
    });
    asio::async_read_until(socket, asio::dynamic_buffer(pending), '\n',
                           [&](boost::system::error_code e, std::size_t n) {
                             ec = e;
                             if (!e) {
                               // n includes the newline: "200 OK\n" gives n = 7 and a line of 6
                               // characters. The read may have fetched more than one line, so only
                               // these n bytes are removed and the rest waits for the next call.
                               line = pending.substr(0, n - 1);
                               pending.erase(0, n);
                             }
                             timer.cancel();
                           });
    // A finished run() leaves the context stopped; without the restart the second ReadLine would
    // return at once with nothing read.
    io.restart();
    io.run();
    if (ec) return "(no line: " + ec.message() + ")";
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  // Must stay ahead of the socket, which is constructed on it and has to be destroyed before it.
  asio::io_context io;
  tcp::socket socket;
  std::string pending;
};

// True only when the connection is actively refused. A connection that succeeds, or fails in
// another way, gives false.
bool Refused(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  return ec == asio::error::connection_refused;
}

TEST_F(ModuleRemoteTest, RemoteStatementsReachTheRootsBoardWhileTheRootLives) {
  // Port 0 lets the system choose a free port, so the test cannot collide with another program;
  // the real number is read from the module's state.
  SetUserString("RemoteListen", "127.0.0.1:0");
  AddControl();
  const ModuleRemoteState state = GetModuleRemoteState();
  ASSERT_TRUE(state.running) << state.note;
  ASSERT_NE(state.port, 0);
  const SimOutputState before = board.StateSlot(1).value_or(SimOutputState{});
  {
    LineClient client(state.port);
    board.ClearLog();
    client.Send("level 1 1 50");
    // Waiting for the reply comes first: the server works on threads of its own, and the board is
    // looked at only once the statement has been answered.
    EXPECT_EQ(client.ReadLine(), "200 OK");
    // The level reached the board: layer 1 of output 1's state at half of
    // 255.
    const std::optional<SimOutputState> after = board.StateSlot(1);
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(after->levels[0], before.levels[0]);
    // 255 * 50 / 100 is 127.5, and the fraction is dropped.
    EXPECT_EQ(after->levels[0], 127);
    EXPECT_FALSE(board.CommandTexts().empty());

    client.Send("status");
    const std::string status = client.ReadLine();
    EXPECT_EQ(status.rfind("201 OK {", 0), 0u) << status;
    // Saving a file is a statement that remote clients are not allowed, and it must be answered
    // with a refusal, not silence.
    client.Send("save /tmp/x.pvm");
    EXPECT_EQ(client.ReadLine().rfind("403 NOT-ALLOWED", 0), 0u);
  }
  controls.clear();
  EXPECT_FALSE(ModuleServerRunning());
  // `state` is a copy taken while the server ran, so it still holds the port after the module's
  // own state has been reset.
  EXPECT_TRUE(Refused(state.port)) << "the port is still open after the root went";
}

TEST_F(ModuleRemoteTest, APortInUseLeavesTheServerOffAndTheNextRootTriesAgain) {
  asio::io_context io;
  // Bound to port 0 to get a port that is surely taken, and held by pointer so that the test can
  // release it midway.
  auto taken = std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t port = taken->local_endpoint().port();
  SetUserString("RemoteListen", "127.0.0.1:" + std::to_string(port));

  AddControl();
  ASSERT_NE(SharedRoot(), nullptr);
  EXPECT_FALSE(ModuleServerRunning());
  const std::string note = GetModuleRemoteState().note;
  EXPECT_EQ(note.rfind("remote control is off: ", 0), 0u) << note;
  // The server is not tried again during a root's life, so this root has to go before the freed
  // port can make a difference.
  controls.clear();

  taken.reset();
  AddControl();
  EXPECT_TRUE(ModuleServerRunning()) << GetModuleRemoteState().note;
  EXPECT_EQ(GetModuleRemoteState().port, port);
  EXPECT_EQ(GetModuleRemoteState().note, "");
}

}  // namespace
}  // namespace palvo::test
