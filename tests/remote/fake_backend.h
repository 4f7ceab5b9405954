// A backend for the server's network tests: statements of its own that
// answer with each kind of reply, a state of named numbers whose changes are
// published as events the way StateFeed publishes them (numbered, in order,
// while the change is made), and a record of the order statements ran in.
#pragma once

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "remote/server_core.h"

namespace palvo::test {

class FakeBackend {
 public:
  // Statements:
  //   ok                 200
  //   line TEXT          201 TEXT
  //   block A B ...      202 with one data line per word
  //   refuse             409 "refuse refused: it said no"
  //   set NAME VALUE     200; the state changes and one event is published
  //   fill N             200; N events of 1000 bytes each are published
  //   sleep MS           200 after MS milliseconds
  //   anything else      400 unknown statement
  remote::Backend Make() {
    remote::Backend backend;
    backend.run = [this](const std::string& line) { return Run(line); };
    backend.snapshot = [this] {
      std::lock_guard<std::mutex> lock(mutex);
      return remote::Snapshot{seq, Document()};
    };
    return backend;
  }

  void Attach(remote::ServerCore* server) { core = server; }

  std::vector<std::string> Ran() {
    std::lock_guard<std::mutex> lock(mutex);
    return ran;
  }

  StatementReply Run(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    StatementReply reply;
    std::lock_guard<std::mutex> lock(mutex);
    ran.push_back(line);
    if (word == "ok") return reply;
    if (word == "line") {
      reply.code = ReplyCode::OkLine;
      reply.data.push_back(line.substr(5));
      return reply;
    }
    if (word == "block") {
      reply.code = ReplyCode::OkBlock;
      while (words >> word) reply.data.push_back(word);
      return reply;
    }
    if (word == "refuse") {
      reply.code = ReplyCode::Refused;
      reply.message = "refuse refused: it said no";
      return reply;
    }
    if (word == "set") {
      std::string name;
      int value = 0;
      words >> name >> value;
      values[name] = value;
      Publish("[{\"op\":\"replace\",\"path\":\"/" + name + "\",\"value\":" +
              std::to_string(value) + "}]");
      return reply;
    }
    if (word == "fill") {
      int count = 0;
      words >> count;
      for (int i = 0; i < count; ++i)
        Publish("[{\"op\":\"add\",\"path\":\"/pad\",\"value\":\"" + std::string(1000, 'x') +
                "\"}]");
      return reply;
    }
    if (word == "sleep") {
      int ms = 0;
      words >> ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return reply;
    }
    reply.code = ReplyCode::Malformed;
    reply.message = "unknown statement \"" + word + "\"";
    return reply;
  }

 private:
  void Publish(const std::string& patch) {
    ++seq;
    if (core) core->Publish(seq, patch);
  }

  std::string Document() const {
    std::string text = "{";
    for (const auto& [name, value] : values) {
      if (text.size() > 1) text += ',';
      text += "\"" + name + "\":" + std::to_string(value);
    }
    return text + "}";
  }

  std::mutex mutex;
  remote::ServerCore* core = nullptr;
  std::vector<std::string> ran;
  std::map<std::string, int> values;
  std::uint64_t seq = 0;
};

}  // namespace palvo::test
