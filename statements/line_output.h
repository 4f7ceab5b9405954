// Whole lines to one stream, from any thread. Each call writes its lines with
// their ends and flushes the stream before it returns, so that a program that
// reads a pipe sees each line when it happens, and lines of different threads
// (the board traffic of a watcher thread, the statements' output of the main
// thread) never mix. Nothing is kept back.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace palvo {

class LineOutput {
 public:
  // `stream` must outlive this object.
  explicit LineOutput(std::ostream& stream) : stream(stream) {}
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  void Line(std::string_view text) { Lines({text}); }
  // Lines that belong together (a command and its raw bytes): no line of
  // another thread comes between them.
  void Lines(std::initializer_list<std::string_view> lines);
  void Lines(const std::vector<std::string>& lines);

 private:
  std::mutex mutex;
  std::ostream& stream;
};

}  // namespace palvo
