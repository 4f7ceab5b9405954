// The server's network side over real sockets on 127.0.0.1, with a backend
// of the tests' own (fake_backend.h): the line protocol's replies, their
// order, subscriptions and events, the limits, the token, the stop.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "remote/server_core.h"
#include "tests/remote/fake_backend.h"
#include "tests/remote/test_clients.h"

namespace palvo {
namespace {

using test::TcpClient;
using namespace std::chrono_literals;

// Starts a ServerCore on a loopback port, sends it raw text and compares the replies word for
// word. Limits and the access policy go in through Start, so they hold from the first connection
// on, and Start must run before a test uses core. Statements end up in the FakeBackend, whose
// Ran() list shows what was executed and in what order, independently of what was answered. Tests
// that depend on connections having come or gone poll the server's own client count, because a
// socket closed by the client is noticed by the server only later.
class ServerCoreTest : public ::testing::Test {
 protected:
  void Start(remote::Limits limits = {}, remote::AccessPolicy access = {}) {
    remote::CoreSettings settings;
    // Port 0 lets the system pick a free port, so tests do not collide; clients must ask
    // core->Port() for the real one.
    settings.listen = "127.0.0.1:0";
    settings.limits = limits;
    settings.access = access;
    core = std::make_unique<remote::ServerCore>(backend.Make(), settings);
    // The backend is made before the core exists, so it learns of the core here, ahead of Start
    // and the first connection.
    backend.Attach(core.get());
    std::string why;
    ASSERT_TRUE(core->Start(&why)) << why;
    ASSERT_NE(core->Port(), 0);
  }

  void TearDown() override {
    if (core) core->Stop();
  }

  // Waits until the server counts `count` clients.
  bool ClientsBecome(std::size_t count) {
    // Polls up to 500 times with 5 ms between, so it gives up after about 2.5 seconds. The count
    // must match exactly; a larger one does not pass.
    for (int i = 0; i < 500; ++i) {
      if (core->Clients() == count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Declared before core, so it is destroyed after it and the core never outlives its backend.
  test::FakeBackend backend;
  std::unique_ptr<remote::ServerCore> core;
};

TEST_F(ServerCoreTest, AnswersEveryKindOfLineInOrder) {
  Start();
  struct Case {
    const char* line;
    std::vector<std::string> reply;
  };
  const Case cases[] = {
      {"ok", {"200 OK"}},
      {"line hello  world", {"201 OK hello  world"}},
      {"block a b c", {"202 OK 3", "a", "b", "c"}},
      {"refuse", {"409 REFUSED refuse refused: it said no"}},
      {"nonsense 1", {"400 MALFORMED unknown statement \"nonsense\""}},
      {"REQ 7 ok", {"REQ 7 200 OK"}},
      {"REQ a.b:c-d_E9 line x", {"REQ a.b:c-d_E9 201 OK x"}},
      {"REQ 12 block p q", {"REQ 12 202 OK 2", "p", "q"}},
      {"REQ 8 nonsense", {"REQ 8 400 MALFORMED unknown statement \"nonsense\""}},
      {"REQ a/b ok", {"400 MALFORMED bad request id (1 to 64 letters, digits, '-', '_', '.', ':')"}},
      {"REQ 7", {"REQ 7 400 MALFORMED a statement must follow the request id"}},
      {"REQ", {"400 MALFORMED REQ needs a request id"}},
      {"subscribe now", {"400 MALFORMED subscribe takes no arguments"}},
      {"auth", {"400 MALFORMED usage: auth TOKEN"}},
      {"auth anything", {"200 OK"}},  // no token is required here
      {"unsubscribe", {"200 OK"}},
      {"ok\r", {"200 OK"}},
      {"  ok  # a comment", {"200 OK"}},
      {"ok\x01", {"400 MALFORMED the line holds a control character"}},
  };
  std::string all;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    all += c.line;
    // An empty line and a comment line follow each case; a reply to either would shift all the
    // later ones and show up in the comparison.
    all += "\n\n# a comment line, no reply\n";
    expected.insert(expected.end(), c.reply.begin(), c.reply.end());
  }
  TcpClient client(core->Port());
  ASSERT_TRUE(client.Connected());
  client.Send(all);  // one write: the replies must still come in order
  std::vector<std::string> got;
  while (got.size() < expected.size()) {
    auto line = client.ReadLine();
    // Stops at the first missing reply, so a shortfall appears as a difference between the two
    // lists.
    if (!line) break;
    got.push_back(*line);
  }
  EXPECT_EQ(got, expected);
  // Nothing more: blank lines and comments are not answered.
  EXPECT_FALSE(client.ReadLine(100ms));
}

TEST_F(ServerCoreTest, StatementsOfOneClientRunInItsOrderAndRepliesFollowIt) {
  Start();
  TcpClient client(core->Port());
  std::string all;
  for (int i = 0; i < 300; ++i) all += "REQ " + std::to_string(i) + " line " + std::to_string(i) + "\n";
  client.Send(all);
  for (int i = 0; i < 300; ++i) {
    auto line = client.ReadLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "REQ " + std::to_string(i) + " 201 OK " + std::to_string(i));
  }
  const std::vector<std::string> ran = backend.Ran();
  ASSERT_EQ(ran.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(ran[i], "line " + std::to_string(i));
}

TEST_F(ServerCoreTest, QuitAnswersAndCloses) {
  Start();
  TcpClient client(core->Port());
  // All three lines go in one write, so the statement after quit may already have arrived when
  // quit is handled, and must still not run.
  client.Send("ok\nquit\nset x 1\n");
  EXPECT_EQ(client.ReadLine(), "200 OK");
  EXPECT_EQ(client.ReadLine(), "200 OK");
  EXPECT_TRUE(client.ClosedWithin(2s));
  EXPECT_TRUE(client.Pending().empty());
  // quit itself is missing from the list too: the core answers it without handing it to the
  // backend.
  EXPECT_EQ(backend.Ran(), std::vector<std::string>{"ok"});  // nothing after quit ran
}

TEST_F(ServerCoreTest, SubscribeGivesStateThenReadyThenEveryLaterChange) {
  Start();
  TcpClient writer(core->Port());
  writer.Send("set a 1\n");
  ASSERT_EQ(writer.ReadLine(), "200 OK");

  TcpClient watcher(core->Port());
  watcher.Send("subscribe\n");
  EXPECT_EQ(watcher.ReadLine(), "200 OK");
  EXPECT_EQ(watcher.ReadLine(), "601 STATE {\"a\":1}");
  // The number is that of the last event already contained in the state. The set before the
  // subscription was event 1, so the first event this client receives must be 2.
  EXPECT_EQ(watcher.ReadLine(), "602 READY 1");

  writer.Send("set b 2\n");
  EXPECT_EQ(writer.ReadLine(), "200 OK");
  EXPECT_EQ(watcher.ReadLine(),
            "600 EVENT {\"seq\":2,\"patch\":[{\"op\":\"replace\",\"path\":\"/b\",\"value\":2}]}");

  // A subscribed client sees the events of its own statement before the
  // statement's reply.
  watcher.Send("REQ s set c 3\n");
  EXPECT_EQ(watcher.ReadLine(),
            "600 EVENT {\"seq\":3,\"patch\":[{\"op\":\"replace\",\"path\":\"/c\",\"value\":3}]}");
  EXPECT_EQ(watcher.ReadLine(), "REQ s 200 OK");

  // A second subscribe changes nothing; unsubscribe ends the events.
  watcher.Send("subscribe\nunsubscribe\n");
  EXPECT_EQ(watcher.ReadLine(), "200 OK");
  EXPECT_EQ(watcher.ReadLine(), "200 OK");
  writer.Send("set d 4\n");
  EXPECT_EQ(writer.ReadLine(), "200 OK");
  // Shows the absence of an event without waiting for a timeout: an event for d would have been
  // sent before this reply and would be read in its place.
  watcher.Send("ok\n");
  EXPECT_EQ(watcher.ReadLine(), "200 OK");
}

TEST_F(ServerCoreTest, EverySubscriberSeesEveryEventOnceInOneOrder) {
  Start();
  constexpr int kWatchers = 16;
  constexpr int kWriters = 8;
  constexpr int kSets = 50;
  std::vector<std::unique_ptr<TcpClient>> watchers;
  for (int i = 0; i < kWatchers; ++i) {
    watchers.push_back(std::make_unique<TcpClient>(core->Port()));
    watchers.back()->Send("subscribe\n");
    // Each watcher is fully subscribed before a writer starts, so all of them must see the events
    // from number 1.
    ASSERT_EQ(watchers.back()->ReadUntil("602 READY").back(), "602 READY 0");
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([this, w] {
      TcpClient writer(core->Port());
      std::string all;
      for (int i = 0; i < kSets; ++i)
        all += "set w" + std::to_string(w) + " " + std::to_string(i) + "\n";
      writer.Send(all);
      for (int i = 0; i < kSets; ++i) EXPECT_EQ(writer.ReadLine(), "200 OK");
    });
  }
  for (auto& writer : writers) writer.join();
  std::vector<std::string> first;
  for (auto& watcher : watchers) {
    std::vector<std::string> events;
    // 8 writers with 50 sets each make 400 events. They are read only after the writers are done,
    // so until then they wait in the server's queues and the socket buffers.
    for (int i = 0; i < kWriters * kSets; ++i) {
      auto line = watcher->ReadLine();
      ASSERT_TRUE(line);
      events.push_back(*line);
    }
    // The numbers must run from 1 without a gap. The comma in the prefix ends the number, so that
    // 1 does not match 10.
    for (std::size_t i = 0; i < events.size(); ++i)
      ASSERT_EQ(events[i].rfind("600 EVENT {\"seq\":" + std::to_string(i + 1) + ",", 0), 0u)
          << events[i];
    if (first.empty()) first = events;
    EXPECT_EQ(events, first);
    EXPECT_FALSE(watcher->ReadLine(10ms));
  }
}

TEST_F(ServerCoreTest, EventsWhileASubscribeWaitsAreNeitherLostNorDoubled) {
  Start();
  TcpClient writer(core->Port());
  TcpClient watcher(core->Port());
  // The subscribe's snapshot is taken after "sleep" on the statement thread;
  // sets from another client queue behind it.
  std::string sets;
  for (int i = 0; i < 20; ++i) sets += "set v " + std::to_string(i) + "\n";
  writer.Send("sleep 50\n");
  // Gives the sleep time to reach the statement thread, so that the subscribe and the sets pile up
  // behind it.
  std::this_thread::sleep_for(10ms);
  watcher.Send("subscribe\n");
  writer.Send(sets);
  std::vector<std::string> lines = watcher.ReadUntil("602 READY");
  ASSERT_EQ(lines.size(), 3u);
  // "602 READY " is 10 characters long, and what follows is the number of the last event in the
  // snapshot.
  const std::uint64_t ready = std::stoull(lines.back().substr(10));
  // Where the snapshot falls among the sets is left open. With READY 0 all 20 events must follow,
  // with READY 3 those from 4 to 20, and with READY 20 none.
  for (std::uint64_t seq = ready + 1; seq <= 20; ++seq) {
    auto line = watcher.ReadLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("600 EVENT {\"seq\":" + std::to_string(seq) + ",", 0), 0u) << *line;
  }
  EXPECT_FALSE(watcher.ReadLine(20ms));
}

TEST_F(ServerCoreTest, ALineTooLongIsRefusedOnceAndTheNextLineRuns) {
  Start();
  TcpClient client(core->Port());
  // "line " takes 5 characters, so this line is exactly 4096 bytes and is the longest one
  // accepted. With one more "z" it is 4097 and refused.
  const std::string longest = "line " + std::string(4096 - 5, 'y');
  // The first line is more than twice the limit, yet may be refused only once; the rest of it must
  // be skipped up to its newline.
  client.Send(std::string(10000, 'z') + "\nok\n" + longest + "\n" + longest + "z\r\nok\n");
  EXPECT_EQ(client.ReadLine(), "400 MALFORMED line too long (at most 4096 bytes)");
  EXPECT_EQ(client.ReadLine(), "200 OK");
  EXPECT_EQ(client.ReadLine(), "201 OK " + std::string(4096 - 5, 'y'));
  EXPECT_EQ(client.ReadLine(), "400 MALFORMED line too long (at most 4096 bytes)");
  EXPECT_EQ(client.ReadLine(), "200 OK");
}

TEST_F(ServerCoreTest, AClientThatGoesAwayMidLineRunsNothingOfThatLine) {
  Start();
  {
    TcpClient client(core->Port());
    client.Send("ok\n");
    ASSERT_EQ(client.ReadLine(), "200 OK");
    // No newline is sent, so the statement is never complete when the client goes out of scope.
    client.Send("set half");
  }
  {
    // Statements whose replies can no longer be delivered still run, in
    // order, and the server goes on.
    TcpClient client(core->Port());
    std::string all;
    for (int i = 0; i < 200; ++i) all += "line " + std::to_string(i) + "\n";
    client.Send(all);
  }
  ASSERT_TRUE(ClientsBecome(0));
  TcpClient next(core->Port());
  next.Send("line after\n");
  EXPECT_EQ(next.ReadLine(), "201 OK after");
  for (const std::string& ran : backend.Ran()) EXPECT_NE(ran, "set half");
}

TEST_F(ServerCoreTest, AClientThatDoesNotReadIsDisconnectedWithoutSlowingOthers) {
  remote::Limits limits;
  limits.queuedBytes = 64 * 1024;
  Start(limits);
  // A small receive window, so that the server's queue fills soon.
  test::asio::io_context io;
  test::tcp::socket stalled(io);
  stalled.open(test::tcp::v4());
  // Set between open and connect, so that the small buffer already counts when the connection is
  // set up.
  stalled.set_option(test::asio::socket_base::receive_buffer_size(4096));
  stalled.connect({test::asio::ip::make_address("127.0.0.1"), core->Port()});
  test::asio::write(stalled, test::asio::buffer(std::string("subscribe\n")));
  ASSERT_TRUE(ClientsBecome(1));

  TcpClient writer(core->Port());
  TcpClient watcher(core->Port());
  watcher.Send("subscribe\n");
  ASSERT_EQ(watcher.ReadUntil("602 READY").size(), 3u);
  // 4000 events of 1 KB, in bursts a reading client keeps up with: far
  // more than the stalled client's queue and socket buffers hold.
  for (int round = 0; round < 200; ++round) {
    writer.Send("fill 20\n");
    ASSERT_EQ(writer.ReadLine(), "200 OK");
    // The watcher takes all 20 events before the next burst, so about 20 KB at most waits for it,
    // well under the 64 KB limit that the stalled client runs into.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(watcher.ReadLine());
  }
  EXPECT_TRUE(ClientsBecome(2));  // the stalled one is gone
  writer.Send("ok\n");
  EXPECT_EQ(writer.ReadLine(), "200 OK");
}

TEST_F(ServerCoreTest, TheClientLimitRefusesTheNextInItsProtocol) {
  remote::Limits limits;
  limits.clients = 3;
  Start(limits);
  std::vector<std::unique_ptr<TcpClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<TcpClient>(core->Port()));
    clients.back()->Send("ok\n");
    // The reply proves that the server has taken this client in; a mere connect could still be
    // pending when the fourth one arrives.
    ASSERT_EQ(clients.back()->ReadLine(), "200 OK");
  }
  TcpClient refused(core->Port());
  refused.Send("ok\n");
  EXPECT_EQ(refused.ReadLine(), "500 ERROR too many clients");
  EXPECT_TRUE(refused.ClosedWithin(2s));

  TcpClient web(core->Port());
  web.Send("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(core->Port()) +
           "\r\n\r\n");
  // ReadLine cuts at the newline only, so the carriage return of the HTTP line is still there.
  EXPECT_EQ(web.ReadLine(), "HTTP/1.1 503 Service Unavailable\r");

  clients.pop_back();  // one leaves: the next is served
  // The server must have noticed the departure first, or the next client could still be refused.
  // Reaching 2 also shows that the refused connections are no longer counted.
  ASSERT_TRUE(ClientsBecome(2));
  TcpClient next(core->Port());
  next.Send("ok\n");
  EXPECT_EQ(next.ReadLine(), "200 OK");
}

TEST_F(ServerCoreTest, SilentAndIdleConnectionsClose) {
  remote::Limits limits;
  limits.firstRequest = 150ms;
  limits.idle = 300ms;
  Start(limits);
  TcpClient silent(core->Port());
  TcpClient partial(core->Port());
  partial.Send("ok");  // never ends its first line
  TcpClient idle(core->Port());
  idle.Send("ok\n");
  EXPECT_EQ(idle.ReadLine(), "200 OK");
  TcpClient subscribed(core->Port());
  subscribed.Send("subscribe\n");
  EXPECT_EQ(subscribed.ReadUntil("602 READY").size(), 3u);

  EXPECT_TRUE(silent.ClosedWithin(2s));
  // Sending bytes is not enough to meet the first-request limit; the line has to be finished.
  EXPECT_TRUE(partial.ClosedWithin(2s));
  EXPECT_TRUE(idle.ClosedWithin(2s));
  // A subscribed client waits for events as long as it likes.
  EXPECT_FALSE(subscribed.ClosedWithin(500ms));
  subscribed.Send("ok\n");
  EXPECT_EQ(subscribed.ReadLine(), "200 OK");
}

TEST_F(ServerCoreTest, ATokenIsAskedFirstAndAWrongOneCloses) {
  remote::AccessPolicy access;
  access.tokenRequired = true;
  access.token = std::string(64, 'a');
  Start({}, access);
  {
    TcpClient client(core->Port());
    client.Send("ok\nok\n");
    EXPECT_EQ(client.ReadLine(), "401 UNAUTHORIZED this server requires 'auth TOKEN' first");
    EXPECT_TRUE(client.ClosedWithin(2s));
  }
  {
    TcpClient client(core->Port());
    // As long as the right token and different in the last character only, so a comparison of the
    // length or of a leading part would wrongly accept it.
    client.Send("REQ 1 auth " + std::string(63, 'a') + "b\nok\n");
    EXPECT_EQ(client.ReadLine(), "REQ 1 401 UNAUTHORIZED wrong token");
    EXPECT_TRUE(client.ClosedWithin(2s));
    EXPECT_TRUE(client.Pending().empty());
  }
  {
    TcpClient client(core->Port());
    client.Send("auth " + std::string(64, 'a') + "\nline in\n");
    EXPECT_EQ(client.ReadLine(), "200 OK");
    EXPECT_EQ(client.ReadLine(), "201 OK in");
  }
  // Neither the statements sent without a token or after a wrong one, nor the auth lines
  // themselves, reached the backend.
  EXPECT_EQ(backend.Ran(), std::vector<std::string>{"line in"});
}

TEST_F(ServerCoreTest, StopSaysByeAfterTheRepliesDueAndEndsEveryConnection) {
  remote::Limits limits;
  limits.stopGrace = 500ms;
  Start(limits);
  TcpClient client(core->Port());
  client.Send("subscribe\n");
  ASSERT_EQ(client.ReadUntil("602 READY").size(), 3u);
  client.Send("sleep 100\nline last\n");
  // A client that reads nothing does not hold the stop up beyond its grace.
  test::asio::io_context io;
  test::tcp::socket stalled(io);
  stalled.connect({test::asio::ip::make_address("127.0.0.1"), core->Port()});
  test::asio::write(stalled, test::asio::buffer(std::string("subscribe\n")));
  // Lets both statements arrive before the stop, since only replies already due are owed ahead of
  // the BYE.
  std::this_thread::sleep_for(20ms);
  const auto before = std::chrono::steady_clock::now();
  core->Stop();
  // The grace is 500 ms; the rest of the 3 seconds is room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  // The answer to the sleep, which was sent before the stop; the order checked is both replies,
  // then BYE, then the close.
  EXPECT_EQ(client.ReadLine(), "200 OK");
  EXPECT_EQ(client.ReadLine(), "201 OK last");
  EXPECT_EQ(client.ReadLine(), "603 BYE the server is going away");
  EXPECT_TRUE(client.ClosedWithin(2s));
  core->Stop();  // twice is harmless
  TcpClient late(core->Port());
  EXPECT_FALSE(late.Connected());
}

TEST(ServerCoreStart, RefusesAddressesItCannotListenOn) {
  test::FakeBackend backend;
  struct Case {
    const char* listen;
    const char* why;
  };
  const Case cases[] = {
      {"127.0.0.1", "give ADDR:PORT"},
      {"127.0.0.1:99999", "give ADDR:PORT"},
      {"::1:80", "give ADDR:PORT"},
      {"no.such.host.invalid:7870", "cannot listen on no.such.host.invalid:7870: "},
      // Not loopback: a token is needed, and none can be had here.
      {"0.0.0.0:0", "needs a token: no token was given"},
  };
  for (const Case& c : cases) {
    remote::CoreSettings settings;
    settings.listen = c.listen;
    // Constructing a core with an unusable address is allowed; the refusal comes from Start, with
    // its reason in why.
    remote::ServerCore core(backend.Make(), settings);
    std::string why;
    EXPECT_FALSE(core.Start(&why)) << c.listen;
    // Looks for a part of the text only, because the system's own reason may follow the colon.
    EXPECT_NE(why.find(c.why), std::string::npos) << c.listen << ": " << why;
  }
  // A port in use.
  remote::CoreSettings settings;
  settings.listen = "127.0.0.1:0";
  remote::ServerCore first(backend.Make(), settings);
  std::string why;
  ASSERT_TRUE(first.Start(&why));
  // Asks for the very port the first core is listening on, which stays taken as long as that core
  // is in scope.
  settings.listen = "127.0.0.1:" + std::to_string(first.Port());
  remote::ServerCore second(backend.Make(), settings);
  EXPECT_FALSE(second.Start(&why));
  EXPECT_NE(why.find("cannot listen on 127.0.0.1:"), std::string::npos) << why;
}

}  // namespace
}  // namespace palvo
