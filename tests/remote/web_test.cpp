// HTTP and the WebSocket protocol over real sockets, with the tests' own
// backend: keep-alive requests, the panel, the upgrade and its rules, the
// WebSocket's hello, identify, state, ready, events, requests and errors.
#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

#include "remote/server_core.h"
#include "tests/remote/fake_backend.h"
#include "tests/remote/test_clients.h"

namespace palvo {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using json = nlohmann::json;
using test::TcpClient;
using namespace std::chrono_literals;

// A WebSocket client whose every wait has a deadline.
class WsClient {
 public:
  // Connects and upgrades; false with the refusal's status when refused.
  bool Connect(std::uint16_t port, const std::string& origin = "",
               http::status* refused = nullptr) {
    // Stays false unless both the TCP connect and the upgrade succeed, so a failure at either step
    // or a timeout gives the same result.
    bool ok = false;
    beast::get_lowest_layer(ws).async_connect(
        test::tcp::endpoint(test::asio::ip::make_address("127.0.0.1"), port),
        [&](const beast::error_code& ec) {
          if (ec) return;
          // The decorator edits the upgrade request before it is sent, so it must be set before
          // the handshake starts. An empty origin sends no Origin header at all, which is a
          // different case from sending a wrong one.
          ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
            if (!origin.empty()) r.set(http::field::origin, origin);
          }));
          // Started from inside the connect's handler, so the single Run below drives both steps
          // under one deadline. A refused upgrade still fills `response`, which is where the
          // caller's status comes from.
          ws.async_handshake(response, "127.0.0.1:" + std::to_string(port), "/ws",
                             [&](const beast::error_code& handshake) { ok = !handshake; });
        });
    Run(5s);
    if (refused) *refused = response.result();
    return ok;
  }

  void Write(const std::string& text, bool binary = false) {
    // The setting stays on the stream for later messages, so each Write sets it anew.
    ws.binary(binary);
    // The buffer only points at the caller's bytes, so the write is run here, while that string
    // still lives. A write error is dropped; a broken connection shows in the next Read.
    ws.async_write(test::asio::buffer(text), [](const beast::error_code&, std::size_t) {});
    Run(5s);
  }

  // The next message as JSON; none when the connection ended or nothing
  // came in time.
  std::optional<json> Read(std::chrono::milliseconds timeout = 5s) {
    std::optional<json> message;
    beast::flat_buffer buffer;
    // The handler writes to this call's locals, so the read must not be left pending when the
    // function returns.
    ws.async_read(buffer, [&](const beast::error_code& ec, std::size_t) {
      if (ec) {
        ended = true;
        return;
      }
      message = json::parse(beast::buffers_to_string(buffer.data()));
    });
    if (!Run(timeout)) {
      // Cancelling makes the pending read complete with an error, and the second Run lets its
      // handler finish. That error sets `ended` too, so after a timeout Ended() is true although
      // the server closed nothing.
      beast::get_lowest_layer(ws).cancel();
      Run(1s);
    }
    return message;
  }

  // The close code the server sent (after a Read that ended).
  int CloseCode() const { return ws.reason().code; }
  bool Ended() const { return ended; }

 private:
  // Drives the pending operations until none is left or the time is up. True means that all of
  // them completed, false that one is still waiting.
  bool Run(std::chrono::milliseconds timeout) {
    // Once a context has run out of work it counts as stopped and would return at once; the
    // restart makes it usable for the next operation.
    io.restart();
    io.run_for(timeout);
    return io.stopped();
  }

  // Declared before `ws`, which is built on it and has to be destroyed first.
  test::asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  websocket::response_type response;
  bool ended = false;
};

// Each test calls Start itself, since the access rules and limits have to be known before the core
// is made.
class WebTest : public ::testing::Test {
 protected:
  void Start(remote::AccessPolicy access = {}, remote::Limits limits = {}) {
    remote::CoreSettings settings;
    // Port 0 lets the system pick a free port; Host() and the clients read the real one from
    // core->Port().
    settings.listen = "127.0.0.1:0";
    settings.access = access;
    settings.limits = limits;
    settings.serverName = "palvo test";
    // Set after `limits` is copied in, so it holds for every test whatever limits it passes.
    settings.limits.stopGrace = std::chrono::milliseconds(200);
    core = std::make_unique<remote::ServerCore>(backend.Make(), settings);
    backend.Attach(core.get());
    std::string why;
    ASSERT_TRUE(core->Start(&why)) << why;
  }
  void TearDown() override {
    if (core) core->Stop();
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(core->Port()); }
  std::string Origin() const { return "http://" + Host(); }

  // Declared before `core`, so the core made from it is destroyed first.
  test::FakeBackend backend;
  std::unique_ptr<remote::ServerCore> core;
};

TEST_F(WebTest, HttpRequestsShareAKeptAliveConnection) {
  Start();
  TcpClient client(core->Port());
  const std::string body = "line one\nok\n";
  // Both requests go out in one write. The length, 12 bytes here, is what tells the server where
  // the first body ends and the GET begins.
  client.Send("POST /api/batch HTTP/1.1\r\nHost: " + Host() +
              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
              "GET /api/state HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
  // ReadLine strips only the LF, so the CR stays in the expected text.
  EXPECT_EQ(client.ReadLine(), "HTTP/1.1 200 OK\r");
  // Skips the headers up to the body. ReadLine needs an LF, so the exact match below also shows
  // that the JSON body ends with one; otherwise the next status line would be joined to it.
  std::vector<std::string> first = client.ReadUntil("{\"replies\"");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(),
            "{\"replies\":[{\"code\":201,\"status\":\"ok\",\"data\":[\"one\"],\"message\":\"\"},"
            "{\"code\":200,\"status\":\"ok\",\"data\":[],\"message\":\"\"}]}");
  EXPECT_EQ(client.ReadLine(), "HTTP/1.1 200 OK\r");
  EXPECT_EQ(client.ReadUntil("{").back(), "{}");
  // A request the server cannot read ends the connection after its answer.
  client.Send("GARBAGE / HTTP/1.1\r\nHost\r\n\r\n");
  // The Host line has no colon, so the request is malformed whatever its method.
  EXPECT_EQ(client.ReadLine(), "HTTP/1.1 400 Bad Request\r");
  EXPECT_TRUE(client.ClosedWithin(2s));
}

TEST_F(WebTest, SilentAndIdleHttpConnectionsClose) {
  remote::Limits limits;
  limits.firstRequest = 150ms;
  limits.idle = 300ms;
  Start({}, limits);
  TcpClient halfHeader(core->Port());
  halfHeader.Send("GET /api/state HTTP/1.1\r\nHost: " + Host() + "\r\n");  // no blank line
  TcpClient idle(core->Port());
  idle.Send("GET /api/state HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
  EXPECT_EQ(idle.ReadLine(), "HTTP/1.1 200 OK\r");
  // Both limits are far below the 2 s allowed here. Response bytes still unread on `idle` are
  // simply collected while waiting for the close.
  EXPECT_TRUE(halfHeader.ClosedWithin(2s));
  EXPECT_TRUE(idle.ClosedWithin(2s));
  EXPECT_TRUE(backend.Ran().empty());
}

TEST_F(WebTest, WebSocketHelloIdentifyStateReadyEventsAndRequests) {
  Start();
  // Made before the client connects, so this change is already in the state it is sent: seq 1,
  // with the first event to follow numbered 2.
  backend.Run("set a 1");
  WsClient ws;
  ASSERT_TRUE(ws.Connect(core->Port(), Origin()));
  EXPECT_EQ(ws.Read(), json::parse(R"({"op":"hello","protocol":1,"server":"palvo test",
                                       "authentication":"none"})"));
  // A request before identify is answered 401 and runs nothing.
  ws.Write(R"({"op":"request","id":"early","statement":"ok"})");
  auto early = ws.Read();
  ASSERT_TRUE(early);
  EXPECT_EQ((*early)["op"], "response");
  EXPECT_EQ((*early)["id"], "early");
  EXPECT_EQ((*early)["code"], 401);
  EXPECT_EQ((*early)["status"], "unauthorized");

  ws.Write(R"({"op":"identify"})");
  EXPECT_EQ(ws.Read(), json::parse(R"({"op":"identified"})"));
  EXPECT_EQ(ws.Read(), json::parse(R"({"op":"state","seq":1,"state":{"a":1}})"));
  EXPECT_EQ(ws.Read(), json::parse(R"({"op":"ready","seq":1})"));

  // A line-protocol client on the same port makes the change, so the event reaches the WebSocket
  // from another connection.
  TcpClient other(core->Port());
  other.Send("set b 2\n");
  EXPECT_EQ(other.ReadLine(), "200 OK");
  EXPECT_EQ(ws.Read(), json::parse(R"({"op":"event","seq":2,
                                       "patch":[{"op":"replace","path":"/b","value":2}]})"));

  // Requests are answered in order, errors in their turn; the connection
  // stays after a message that is no request.
  ws.Write(R"({"op":"request","id":1,"statement":"sleep 30"})");
  // All six messages are written before any answer is read, so the replies must come in the order
  // sent: 200, 400, 201, 400, 409, 400.
  ws.Write("not json");
  ws.Write(R"({"op":"request","id":"x","statement":"line y"})");
  // The text is valid JSON, so only the binary frame can be the reason for the error.
  ws.Write("{}", true);
  ws.Write(R"({"op":"request","id":"r","statement":"refuse"})");
  ws.Write(R"({"op":"identify"})");
  // The id comes back in the type it was sent in, here a number and below a string.
  EXPECT_EQ(ws.Read(), json::parse(R"({"op":"response","id":1,"code":200,"status":"ok",
                                       "data":[],"message":""})"));
  EXPECT_EQ(ws.Read(), json::parse(R"({"op":"error","code":400,"message":"bad JSON"})"));
  EXPECT_EQ(ws.Read(), json::parse(R"({"op":"response","id":"x","code":201,"status":"ok",
                                       "data":["y"],"message":""})"));
  EXPECT_EQ(ws.Read(), json::parse(R"({"op":"error","code":400,
                                       "message":"messages are JSON text"})"));
  EXPECT_EQ(ws.Read(), json::parse(R"({"op":"response","id":"r","code":409,"status":"refused",
                                       "data":[],"message":"refuse refused: it said no"})"));
  EXPECT_EQ(ws.Read(), json::parse(R"({"op":"error","code":400,"message":"already identified"})"));

  // The events of its own statement come before its response.
  ws.Write(R"({"op":"request","id":"s","statement":"set c 3"})");
  EXPECT_EQ((*ws.Read())["op"], "event");
  EXPECT_EQ((*ws.Read())["id"], "s");

  // The stop closes with "going away".
  core->Stop();
  EXPECT_FALSE(ws.Read());
  EXPECT_TRUE(ws.Ended());
  // The close code is what tells a real close from a Read that merely timed out.
  EXPECT_EQ(ws.CloseCode(), 1001);
}

TEST_F(WebTest, WebSocketTokenAndOriginRules) {
  remote::AccessPolicy access;
  access.tokenRequired = true;
  access.token = std::string(64, 'e');
  Start(access);
  {
    WsClient ws;
    // With no Origin header the upgrade is accepted; the token is asked for afterwards, in
    // identify.
    ASSERT_TRUE(ws.Connect(core->Port()));
    EXPECT_EQ((*ws.Read())["authentication"], "token");
    ws.Write(R"({"op":"identify","token":"wrong"})");
    EXPECT_FALSE(ws.Read());
    EXPECT_EQ(ws.CloseCode(), 4001);
  }
  {
    WsClient ws;
    ASSERT_TRUE(ws.Connect(core->Port(), Origin()));
    ws.Read();
    ws.Write(R"({"op":"identify","token":")" + std::string(64, 'e') + R"("})");
    EXPECT_EQ(ws.Read(), json::parse(R"({"op":"identified"})"));
  }
  for (const std::string& origin : {std::string("http://evil.example"), std::string("null"),
                                    "http://localhost:" + std::to_string(core->Port())}) {
    WsClient ws;
    http::status status{};
    EXPECT_FALSE(ws.Connect(core->Port(), origin, &status)) << origin;
    EXPECT_EQ(status, http::status::forbidden) << origin;
  }
  EXPECT_TRUE(backend.Ran().empty());
}

TEST_F(WebTest, AMessageCutOffOrTooLargeEndsOnlyItsConnection) {
  remote::Limits limits;
  limits.wsMessageBytes = 1024;
  Start({}, limits);
  {
    WsClient ws;
    ASSERT_TRUE(ws.Connect(core->Port()));
    ws.Read();
    // The 2000 letters alone exceed the 1024-byte limit. The client has not identified, so the
    // limit applies before that step as well.
    ws.Write(R"({"op":"request","id":"big","statement":")" + std::string(2000, 'a') + R"("})");
    EXPECT_FALSE(ws.Read());
    EXPECT_EQ(ws.CloseCode(), 1009);  // too big
  }
  {
    // An upgrade, then half a frame, then gone.
    TcpClient raw(core->Port());
    raw.Send("GET /ws HTTP/1.1\r\nHost: " + Host() +
             "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    EXPECT_EQ(raw.ReadLine(), "HTTP/1.1 101 Switching Protocols\r");
    // The explicit length of 8 keeps the zero byte, at which a plain C string would end. The
    // socket closes when `raw` leaves the block.
    raw.Send(std::string("\x81\xfe\x01\x00mask", 8) + "partial");
  }
  {
    // Half an HTTP request, then gone.
    TcpClient raw(core->Port());
    // Announces 100 body bytes but sends 8, so the statement is never complete and must not run.
    raw.Send("POST /api/statement HTTP/1.1\r\nHost: " + Host() +
             "\r\nContent-Length: 100\r\n\r\nset half");
  }
  // A new client that gets through hello and identify shows that the server outlived all three
  // broken connections.
  WsClient ws;
  ASSERT_TRUE(ws.Connect(core->Port()));
  ws.Read();
  ws.Write(R"({"op":"identify"})");
  EXPECT_EQ(ws.Read(), json::parse(R"({"op":"identified"})"));
  EXPECT_TRUE(backend.Ran().empty());
}

}  // namespace
}  // namespace palvo
