// The remote server's network stack as the Windows builds compile it: Asio's
// sockets over Winsock, Beast's HTTP and nlohmann-json, on loopback. Each
// test runs an I/O thread of its own, as the server does, and talks to it
// from the test's thread with blocking calls, as a client would.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <thread>

namespace palvo::test {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

const asio::ip::address kLoopback = asio::ip::make_address("127.0.0.1");

// An io_context run on a thread of its own until the fixture goes.
class LoopbackTest : public ::testing::Test {
 protected:
  LoopbackTest() : acceptor(io, tcp::endpoint(kLoopback, 0)), work(asio::make_work_guard(io)) {}
  ~LoopbackTest() override {
    work.reset();
    asio::post(io, [this] { acceptor.close(); });
    if (runner.joinable()) runner.join();
  }
  void Run() {
    runner = std::thread([this] { io.run(); });
  }
  tcp::endpoint Endpoint() const { return tcp::endpoint(kLoopback, acceptor.local_endpoint().port()); }

  asio::io_context io;
  tcp::acceptor acceptor;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread runner;
};

// Echoes every line it reads, with its end, until the peer closes.
struct EchoSession : std::enable_shared_from_this<EchoSession> {
  explicit EchoSession(tcp::socket s) : socket(std::move(s)) {}
  void Read() {
    asio::async_read_until(socket, asio::dynamic_buffer(pending), '\n',
                           [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                             if (ec) return;
                             auto line = std::make_shared<std::string>(self->pending.substr(0, n));
                             self->pending.erase(0, n);
                             asio::async_write(self->socket, asio::buffer(*line),
                                               [self, line](boost::system::error_code e, std::size_t) {
                                                 if (!e) self->Read();
                                               });
                           });
  }
  tcp::socket socket;
  std::string pending;
};

TEST_F(LoopbackTest, LinesComeBackWholeInTheOrderSent) {
  acceptor.async_accept([](boost::system::error_code ec, tcp::socket s) {
    if (!ec) std::make_shared<EchoSession>(std::move(s))->Read();
  });
  Run();
  tcp::socket client(io);
  client.connect(Endpoint());
  const std::string lines[] = {
      "level 1 2 50\n",
      "REQ 7 status\r\n",
      "\n",
      // The longest line the line protocol takes, larger than one segment of
      // many stacks.
      std::string(4095, 'x') + "\n",
  };
  std::string received;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 20));
    asio::write(client, asio::buffer(line));
    const std::size_t n = asio::read_until(client, asio::dynamic_buffer(received), '\n');
    EXPECT_EQ(received.substr(0, n), line);
    received.erase(0, n);
  }
  EXPECT_TRUE(received.empty());
}

TEST_F(LoopbackTest, AnHttpRequestWithAJsonBodyIsParsedAndAnswered) {
  tcp::socket server(io);
  http::request<http::string_body> request;
  boost::beast::flat_buffer serverBuffer;
  http::response<http::string_body> response;
  acceptor.async_accept(server, [&](boost::system::error_code ec) {
    if (ec) return;
    http::async_read(server, serverBuffer, request, [&](boost::system::error_code e, std::size_t) {
      if (e) return;
      const nlohmann::json body = nlohmann::json::parse(request.body(), nullptr, false);
      response.version(request.version());
      response.result(body.is_discarded() ? http::status::bad_request : http::status::ok);
      response.set(http::field::content_type, "application/json");
      response.body() = nlohmann::json{{"code", 200},
                                       {"target", std::string(request.target())},
                                       {"statement", body.value("statement", "")}}
                            .dump();
      response.prepare_payload();
      http::async_write(server, response, [](boost::system::error_code, std::size_t) {});
    });
  });
  Run();

  tcp::socket client(io);
  client.connect(Endpoint());
  http::request<http::string_body> sent(http::verb::post, "/api/statement", 11);
  sent.set(http::field::host, "127.0.0.1");
  sent.set(http::field::content_type, "application/json");
  // A statement with a label outside ASCII: the body is UTF-8 both ways.
  sent.body() = nlohmann::json{{"statement", "label 1 \"Caméra\""}}.dump();
  sent.prepare_payload();
  http::write(client, sent);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> answer;
  http::read(client, buffer, answer);

  EXPECT_EQ(answer.result(), http::status::ok);
  EXPECT_EQ(answer[http::field::content_type], "application/json");
  const nlohmann::json reply = nlohmann::json::parse(answer.body());
  EXPECT_EQ(reply.at("code"), 200);
  EXPECT_EQ(reply.at("target"), "/api/statement");
  EXPECT_EQ(reply.at("statement"), "label 1 \"Caméra\"");
}

// What the module's server meets when its port is taken, and what a client
// meets once the server has gone: Winsock's errors as Asio names them.
TEST_F(LoopbackTest, ATakenPortRefusesASecondListenerAndAClosedOneRefusesClients) {
  const tcp::endpoint taken = Endpoint();
  tcp::acceptor second(io);
  boost::system::error_code ec;
  second.open(tcp::v4(), ec);
  ASSERT_FALSE(ec) << ec.message();
  second.bind(taken, ec);
  EXPECT_EQ(ec, asio::error::address_in_use) << ec.message();

  acceptor.close();
  second.close();
  tcp::socket client(io);
  client.connect(taken, ec);
  EXPECT_EQ(ec, asio::error::connection_refused) << ec.message();
}

}  // namespace
}  // namespace palvo::test
