// The server over the mixer on the simulated board, through real sockets:
// every statement answered as `palvo run` answers it, with the same board
// traffic; many clients at once entering the mixer in one serial order that
// the events show and that, run again alone, gives the same traffic byte for
// byte; HTTP and the WebSocket protocol over the real state.
#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/sim_board.h"
#include "model/mixer.h"
#include "remote/line_protocol.h"
#include "remote/server.h"
#include "statements/line_output.h"
#include "statements/script.h"
#include "tests/remote/test_clients.h"
#include "tests/support/temp_dir.h"

namespace palvo {
namespace {

using json = nlohmann::json;
using test::TcpClient;
using namespace std::chrono_literals;

// Each change costs the state feed a status document and its diff, which
// the sanitizers slow down some forty times: fewer statements there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kStatementsPerClient = 25;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kStatementsPerClient = 25;
#else
constexpr int kStatementsPerClient = 1000;
#endif
#else
constexpr int kStatementsPerClient = 1000;
#endif

// A mixer on a simulated board whose commands are kept as one text.
struct Mixer {
  Mixer() : mixer(nullptr, &board) {}
  SimBoard board{16};
  std::mutex mutex;
  std::string traffic;
  CVelMixer mixer;
  void Record() {
    board.onCommand = [this](const SimCommand& command) {
      std::lock_guard<std::mutex> lock(mutex);
      traffic += command.text;
      traffic += '\n';
    };
  }
  std::string Traffic() {
    std::lock_guard<std::mutex> lock(mutex);
    return traffic;
  }
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    served.Record();
    twin.Record();
    ServerSettings settings;
    settings.listen = "127.0.0.1:0";
    settings.statements.json = true;
    server = std::make_unique<Server>(served.mixer, &served.board, nullptr, settings);
    std::string why;
    ASSERT_TRUE(server->Start(&why)) << why;
    ASSERT_EQ(server->Address(), "127.0.0.1:" + std::to_string(server->Port()));
  }
  void TearDown() override { server->Stop(); }

  // What `palvo run` makes of `line` on the twin mixer, as a reply.
  StatementReply RunAlone(const std::string& line) {
    std::ostringstream out, err;
    LineOutput lines(out);
    ScriptSettings settings;
    settings.json = true;
    ScriptRunner runner(twin.mixer, &twin.board, lines, err, nullptr, settings);
    StatementReply reply;
    switch (runner.RunLine(line, "remote")) {
      case ScriptRunner::Outcome::Ok:
        break;
      case ScriptRunner::Outcome::Refused:
        reply.code = ReplyCode::Refused;
        break;
      case ScriptRunner::Outcome::Malformed:
        reply.code = ReplyCode::Malformed;
        break;
    }
    reply.message = err.str();
    const std::string prefix = "palvo: remote: ";
    if (reply.message.rfind(prefix, 0) == 0) reply.message.erase(0, prefix.size());
    while (!reply.message.empty() && reply.message.back() == '\n') reply.message.pop_back();
    std::istringstream shown(out.str());
    std::string text;
    while (std::getline(shown, text)) reply.data.push_back(text.rfind("# ", 0) == 0 ? text.substr(2) : text);
    if (reply.code == ReplyCode::Ok && !reply.data.empty())
      reply.code = reply.data.size() == 1 ? ReplyCode::OkLine : ReplyCode::OkBlock;
    return reply;
  }

  test::TempRegistry registry;
  Mixer served;
  Mixer twin;
  std::unique_ptr<Server> server;
};

TEST_F(ServerTest, StatementsAnswerAndReachTheBoardAsPalvoRunsThem) {
  const char* const statements[] = {
      "ping",          "level 1 2 50",    "status",        "regs read",  "help level",
      "show",          "lvl 1 2 50",      "level 9 2 50",  "route 2 2",  "keyer 2 on",
      "effect fade",   "duration 30",     "frame 10",      "play",       "swap",
      "genlock free-run", "standard pal", "setup-save",    "LEVEL 1 1 20",
  };
  TcpClient client(server->Port());
  for (const char* line : statements) {
    SCOPED_TRACE(line);
    const std::string before = twin.Traffic();
    client.Send(std::string("REQ t ") + line + "\n");
    const std::string expected = remote::FormatLineReply("t", RunAlone(line));
    std::string got;
    for (std::size_t lines = std::count(expected.begin(), expected.end(), '\n'); lines > 0; --lines) {
      auto next = client.ReadLine();
      ASSERT_TRUE(next);
      got += *next + "\n";
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(served.Traffic(), twin.Traffic());
  }
  // What names a file or drives the host's scene is not allowed, and sends
  // the board nothing; quit closes the connection.
  const std::string traffic = served.Traffic();
  for (const char* line : {"save /tmp/x.pvs", "load /etc/passwd", "scene add 10", "scene play 0 10"}) {
    client.Send(std::string(line) + "\n");
    auto reply = client.ReadLine();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind("403 NOT-ALLOWED ", 0), 0u) << *reply;
  }
  EXPECT_EQ(served.Traffic(), traffic);
  client.Send("quit\n");
  EXPECT_EQ(client.ReadLine(), "200 OK");
  EXPECT_TRUE(client.ClosedWithin(2s));
}

// Each client owns a value pair on one layer's level, so that every event
// names the statement that made it: the events give the one serial order the
// statements entered the mixer in, and that order run alone must give the
// board's traffic byte for byte.
TEST_F(ServerTest, ManyClientsAtOnceEnterTheMixerInOneSerialOrder) {
  constexpr int kClients = 64;
  constexpr int kWatchers = 4;
  std::vector<std::unique_ptr<TcpClient>> watchers;
  std::uint64_t start = 0;
  for (int i = 0; i < kWatchers; ++i) {
    watchers.push_back(std::make_unique<TcpClient>(server->Port()));
    watchers.back()->Send("subscribe\n");
    std::vector<std::string> lines = watchers.back()->ReadUntil("602 READY");
    ASSERT_EQ(lines.size(), 3u);
    start = std::stoull(lines.back().substr(10));
  }
  const std::string startup = served.Traffic();
  // The watchers read as the events come (a client that does not read is
  // disconnected once 1 MiB waits for it).
  std::atomic<std::uint64_t> end{0};
  std::vector<std::vector<std::string>> seen(kWatchers);
  std::vector<std::thread> readers;
  for (int w = 0; w < kWatchers; ++w) {
    readers.emplace_back([&, w] {
      std::uint64_t seq = start;
      const auto patience = std::chrono::steady_clock::now() + 60s;
      while (end == 0 || seq < end) {
        auto line = watchers[w]->ReadLine(20ms);
        if (!line) {
          if (watchers[w]->Closed() || std::chrono::steady_clock::now() > patience) return;
          continue;
        }
        ++seq;
        if (line->rfind("600 EVENT {\"seq\":" + std::to_string(seq) + ",", 0) != 0) return;
        seen[w].push_back(*line);
      }
    });
  }
  auto slotOf = [](int c) { return c % 8; };
  auto valueOf = [](int c, int i) { return 2 + 2 * (c / 8) + i % 2; };
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      TcpClient client(server->Port());
      std::string all;
      for (int i = 0; i < kStatementsPerClient; ++i)
        all += "level " + std::to_string(slotOf(c) / 4 + 1) + " " + std::to_string(slotOf(c) % 4 + 1) +
               " " + std::to_string(valueOf(c, i)) + "\n";
      client.Send(all);
      for (int i = 0; i < kStatementsPerClient; ++i) {
        auto reply = client.ReadLine(20s);
        ASSERT_TRUE(reply);
        ASSERT_EQ(*reply, "200 OK");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  TcpClient last(server->Port());
  last.Send("subscribe\n");
  const std::vector<std::string> ready = last.ReadUntil("602 READY");
  ASSERT_EQ(ready.size(), 3u);
  end = std::stoull(ready.back().substr(10));
  for (auto& reader : readers) reader.join();

  // Every watcher saw every event once, in one order.
  const std::vector<std::string>& first = seen.front();
  ASSERT_EQ(first.size(), end - start);
  for (const auto& events : seen) ASSERT_TRUE(events == first);

  // The statements, in the order their events came.
  const std::regex path("^/outputs/([01])/layers/([0-3])/level$");
  std::vector<std::string> order;
  std::map<int, int> perValueAndSlot;
  for (const std::string& event : first) {
    const json patch = json::parse(event.substr(10))["patch"];
    for (const json& op : patch) {
      std::smatch m;
      const std::string where = op.value("path", "");
      if (op.value("op", "") != "replace" || !std::regex_match(where, m, path)) continue;
      const std::string statement = "level " + std::to_string(std::stoi(m[1]) + 1) + " " +
                                    std::to_string(std::stoi(m[2]) + 1) + " " +
                                    std::to_string(op["value"].get<int>());
      if (!order.empty() && order.back() == statement) continue;  // one statement, two events
      order.push_back(statement);
    }
  }
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kClients * kStatementsPerClient));

  // Run alone in that order, the statements give the same traffic.
  std::ostringstream out, err;
  LineOutput lines(out);
  ScriptRunner runner(twin.mixer, &twin.board, lines, err);
  ASSERT_EQ(twin.Traffic(), startup);
  for (const std::string& statement : order)
    ASSERT_EQ(runner.RunLine(statement, "replay"), ScriptRunner::Outcome::Ok) << statement;
  EXPECT_TRUE(served.Traffic() == twin.Traffic())
      << "the served board's traffic differs from the serial order's";
}

TEST_F(ServerTest, HttpAndWebSocketSeeTheMixersState) {
  const std::string host = "127.0.0.1:" + std::to_string(server->Port());
  TcpClient http(server->Port());
  const std::string body = "level 1 2 50\nsave x.pvs\nlvl 1\n";
  http.Send("POST /api/batch HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::vector<std::string> answer = http.ReadUntil("{\"replies\"");
  ASSERT_FALSE(answer.empty());
  const json replies = json::parse(answer.back())["replies"];
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["code"], 200);
  EXPECT_EQ(replies[1]["code"], 403);
  EXPECT_EQ(replies[2]["code"], 400);

  namespace beast = boost::beast;
  test::asio::io_context io;
  beast::websocket::stream<test::tcp::socket> ws(io);
  ws.next_layer().connect({test::asio::ip::make_address("127.0.0.1"), server->Port()});
  ws.handshake(host, "/ws");
  auto read = [&ws] {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  };
  EXPECT_EQ(read()["op"], "hello");
  ws.write(test::asio::buffer(std::string(R"({"op":"identify"})")));
  EXPECT_EQ(read()["op"], "identified");
  const json state = read();
  EXPECT_EQ(state["op"], "state");
  EXPECT_EQ(state["state"]["outputs"][0]["layers"][1]["level"], 50);
  EXPECT_EQ(read()["op"], "ready");
  ws.write(test::asio::buffer(std::string(R"({"op":"request","id":1,"statement":"level 1 2 60"})")));
  const json event = read();
  EXPECT_EQ(event["op"], "event");
  EXPECT_NE(event.dump().find("\"value\":60"), std::string::npos) << event.dump();
  const json response = read();
  EXPECT_EQ(response["op"], "response");
  EXPECT_EQ(response["code"], 200);
}

}  // namespace
}  // namespace palvo
