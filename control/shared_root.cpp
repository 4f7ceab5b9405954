#include "control/shared_root.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "board/builtin_ports.h"
#include "control/module_remote.h"
#include "model/mixer.h"

namespace palvo {

namespace {

std::unique_ptr<DevicePort> DefaultRootPort() {
  RegisterBuiltinPorts();
  return CreateDevicePort(DefaultBoardName());
}

struct ModuleRoot {
  std::mutex mutex;
  RootPortFactory factory;
  // Declared before the root, which must go first.
  std::unique_ptr<DevicePort> port;
  std::unique_ptr<CVelMixer> root;
  // The root's remote-control server, when the operator turned it on; it
  // stops before the root goes.
  std::unique_ptr<ModuleServer> server;
  // The controls holding a reference, in the order they joined.
  std::vector<CVelMixerOwner*> members;
  // A root is being made, or the last one is going, outside the lock.
  bool creating = false;
  bool deleting = false;
  std::condition_variable changed;
};

ModuleRoot& Module() {
  static ModuleRoot module;
  return module;
}

}  // namespace

void SetRootPortFactory(RootPortFactory factory) {
  ModuleRoot& m = Module();
  std::lock_guard<std::mutex> guard(m.mutex);
  m.factory = std::move(factory);
}

CVelMixer* JoinSharedRoot(CVelMixerOwner* control) {
  if (!control) return nullptr;
  ModuleRoot& m = Module();
  std::unique_lock<std::mutex> guard(m.mutex);
  // One root at a time: a root being made is waited for and joined, and a
  // root going (its server stopping, its shut-down sent) is waited for
  // before the next is made, so that the board never hears two roots at once
  // and the next server finds its port free.
  m.changed.wait(guard, [&m] { return m.root || (!m.creating && !m.deleting); });
  if (m.root) {
    if (std::find(m.members.begin(), m.members.end(), control) == m.members.end()) {
      m.members.push_back(control);
      std::lock_guard<MixerLock> tree(m.root->GetLock());
      m.root->AddRef();
    }
    return m.root.get();
  }
  RootPortFactory factory = m.factory;
  m.creating = true;
  guard.unlock();
  // The root's start-up talks to the board; the module lock is not held.
  std::unique_ptr<DevicePort> port = factory ? factory() : DefaultRootPort();
  auto root = std::make_unique<CVelMixer>(control, port.get());
  // Remote clients reach the root once its start-up is done.
  std::unique_ptr<ModuleServer> server = StartModuleServer(*root);
  guard.lock();
  m.port = std::move(port);
  m.root = std::move(root);
  m.server = std::move(server);
  m.members.assign(1, control);
  m.creating = false;
  m.changed.notify_all();
  return m.root.get();
}

void LeaveSharedRoot(CVelMixerOwner* control) {
  ModuleRoot& m = Module();
  std::unique_lock<std::mutex> guard(m.mutex);
  auto it = std::find(m.members.begin(), m.members.end(), control);
  if (!m.root || it == m.members.end()) return;
  m.members.erase(it);
  bool last = false;
  {
    std::lock_guard<MixerLock> tree(m.root->GetLock());
    m.root->Release(nullptr);
    // Nothing of the tree may keep naming the control that goes: the root
    // and the scene effects it numbered pass to the control that stays
    // longest (none when it was the last).
    CVelMixerOwner* next = m.members.empty() ? nullptr : m.members.front();
    if (m.root->GetOwner() == control) m.root->SetOwner(next);
    for (auto& [number, effect] : m.root->primitives) {
      if (effect && effect->GetOwner() == control) effect->SetOwner(next);
    }
    last = m.root->GetRefCount() <= 0;
  }
  if (!last) return;
  std::unique_ptr<CVelMixer> root = std::move(m.root);
  std::unique_ptr<DevicePort> port = std::move(m.port);
  std::unique_ptr<ModuleServer> server = std::move(m.server);
  // Controls still listed when the count ran out elsewhere hold nothing any
  // more; they find no root from now on.
  m.members.clear();
  m.deleting = true;
  guard.unlock();
  // The server's statement thread may be running a statement on the root:
  // it finishes, and no client reaches the root after this.
  StopModuleServer(std::move(server));
  root.reset();
  port.reset();
  guard.lock();
  m.deleting = false;
  m.changed.notify_all();
}

CVelMixer* SharedRoot() {
  ModuleRoot& m = Module();
  std::lock_guard<std::mutex> guard(m.mutex);
  return m.root.get();
}

}  // namespace palvo
