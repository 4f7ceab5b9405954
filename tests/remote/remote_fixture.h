// A mixer on the simulated board with its settings in a scratch registry, a
// simulated host scene, and what a remote client reaches it through: the
// statements and the state feed, whose events are collected as they come.
#pragma once

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/sim_board.h"
#include "model/mixer.h"
#include "remote/remote_statements.h"
#include "remote/state_feed.h"
#include "statements/scene_session.h"
#include "tests/support/temp_dir.h"

namespace palvo::test {

// The events a feed handed to its sink, and the threads it handed them on.
class EventLog {
 public:
  void Add(const StateEvent& event) {
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back(event);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<StateEvent> Events() const {
    std::lock_guard<std::mutex> guard(mutex);
    return events;
  }
  std::vector<std::thread::id> Threads() const {
    std::lock_guard<std::mutex> guard(mutex);
    return threads;
  }
  // The events since the last call.
  std::vector<StateEvent> Take() {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<StateEvent> taken(events.begin() + static_cast<long>(taken_), events.end());
    taken_ = events.size();
    return taken;
  }

 private:
  mutable std::mutex mutex;
  std::vector<StateEvent> events;
  std::vector<std::thread::id> threads;
  std::size_t taken_ = 0;
};

class RemoteFixture {
 public:
  RemoteFixture() {
    board.SetHistoryLimit(kSimWholeLog);
    mixer = std::make_unique<CVelMixer>(nullptr, &board);
    scene = std::make_unique<SceneSession>(*mixer);
    remote = std::make_unique<RemoteStatements>(*mixer, &board, scene.get());
    feed = std::make_unique<StateFeed>(*mixer, [this](const StateEvent& e) { log.Add(e); });
    board.ClearLog();
  }
  ~RemoteFixture() {
    feed.reset();
    remote.reset();
    scene.reset();
    mixer.reset();
  }

  static nlohmann::json Parse(const std::string& text) { return nlohmann::json::parse(text); }
  nlohmann::json Document() { return Parse(feed->Snapshot().document); }

  TempRegistry registry;
  SimBoard board;
  std::unique_ptr<CVelMixer> mixer;
  std::unique_ptr<SceneSession> scene;
  std::unique_ptr<RemoteStatements> remote;
  EventLog log;
  std::unique_ptr<StateFeed> feed;
};

}  // namespace palvo::test
