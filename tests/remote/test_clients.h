// Clients of the remote-control server for its tests: a line-protocol
// client and raw HTTP over a TCP socket, each read bounded by a deadline so
// that a fault shows as a failed test, never as a hang.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>

namespace palvo::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

class TcpClient {
 public:
  explicit TcpClient(std::uint16_t port) : socket(io) {
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    connected = !ec;
    if (connected) socket.set_option(tcp::no_delay(true), ec);
  }

  bool Connected() const { return connected; }
  // Whether the server closed the connection (seen by a read).
  bool Closed() const { return closed; }

  void Send(const std::string& bytes) {
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(bytes), ec);
  }

  // The next line without its LF; none when the connection closed or
  // nothing came in time.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 5s) {
    if (!Fill([this] { return buffer.find('\n') != std::string::npos; }, timeout))
      return std::nullopt;
    const std::size_t end = buffer.find('\n');
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    return line;
  }

  // Lines until one starts with `prefix` (included); stops early when the
  // connection ends.
  std::vector<std::string> ReadUntil(const std::string& prefix,
                                     std::chrono::milliseconds timeout = 5s) {
    std::vector<std::string> lines;
    while (auto line = ReadLine(timeout)) {
      lines.push_back(*line);
      if (line->rfind(prefix, 0) == 0) break;
    }
    return lines;
  }

  // Everything until the server closes the connection; false when it did
  // not close in time.
  bool ReadToEnd(std::string* all, std::chrono::milliseconds timeout = 5s) {
    const bool ended = Fill([] { return false; }, timeout);
    (void)ended;
    *all = buffer;
    buffer.clear();
    return closed;
  }

  // Whether the server closed the connection within `timeout` (bytes that
  // arrive meanwhile are kept).
  bool ClosedWithin(std::chrono::milliseconds timeout) {
    Fill([] { return false; }, timeout);
    return closed;
  }

  std::string& Pending() { return buffer; }
  tcp::socket& Socket() { return socket; }

  void Close() {
    boost::system::error_code ec;
    socket.close(ec);
  }

 private:
  template <class Done>
  bool Fill(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (closed) return false;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      bool finished = false;
      socket.async_read_some(asio::buffer(chunk), [&](const boost::system::error_code& ec,
                                                      std::size_t n) {
        finished = true;
        if (ec && ec != asio::error::operation_aborted) closed = true;
        buffer.append(chunk.data(), n);
      });
      io.restart();
      io.run_for(deadline - now);
      if (!finished) {
        socket.cancel();
        io.restart();
        io.run();
        if (!done()) return false;
      }
    }
    return true;
  }

  asio::io_context io;
  tcp::socket socket;
  bool connected = false;
  bool closed = false;
  std::string buffer;
  std::array<char, 65536> chunk{};
};

}  // namespace palvo::test
