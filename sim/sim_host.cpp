/*
 * Simulates a late-bound host in process: objects whose members are found by name, then invoked by
 * number, with each object keeping a history of its calls. SimObject supplies this machinery, and
 * the application, canvas, scene, node, property and access classes fill it with handlers in their
 * constructors, next to plain C++ setters that drive the simulated state. A caller first gets an
 * id from GetMemberId and passes it to Invoke, which records the call and then runs the handler
 * with the object's mutex released. Inserting a primitive leads from the scene to the server
 * registered with the application, and the primitive it returns is kept on a new node. Playout
 * threads meet through one condition variable in SimApplication, where a consumer blocks for
 * frames and the driving side can wait until it has caught up.
 */
#include "sim/sim_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "platform/ascii.h"

namespace palvo::sim {

namespace {

// Shared by all objects in the process, so sequence numbers put calls to different objects in one
// order. Numbers can have gaps in a history, because Invoke also takes one for calls it then
// rejects by id.
std::atomic<std::uint64_t> nextSequence{1};

// Upper bound of the Await helpers: far beyond any honest wait.
constexpr auto kAwaitBound = std::chrono::seconds(30);

// Gives the key form for the lookup counters, so that "Value" and "VALUE" count as one name. It
// folds character by character and must agree with what SameName treats as equal.
std::string LowerCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
  return out;
}

bool SameName(std::string_view a, std::string_view b) { return EqualsIgnoringAsciiCase(a, b); }

// A null pointer becomes an empty Variant rather than a Variant holding a null object, so callers
// see "nothing there" in one form only.
Variant ObjectOrEmpty(std::shared_ptr<LateBound> object) {
  return object != nullptr ? Variant(ObjectRef(std::move(object))) : Variant();
}

}  // namespace

// ---------------------------------------------------------------------------
// SimObject

namespace {
std::atomic<std::size_t> defaultCallHistory{kDefaultCallHistory};
}  // namespace

// The limit is copied from the default at construction; a later change of the default leaves this
// object as it is.
SimObject::SimObject(std::string typeName)
    : typeName(std::move(typeName)), callLimit(defaultCallHistory.load()) {}

// Affects objects created from now on. Existing ones are changed through their own
// SetCallHistoryLimit.
void SimObject::SetDefaultCallHistoryLimit(std::size_t calls) { defaultCallHistory = calls; }

// Expects the caller to hold the mutex, and the returned pointer is good only while it is held,
// since SetMember may grow the entries. It also returns entries marked as not present, which is
// how SetMember and RestoreMember bring a removed member back.
SimObject::Entry* SimObject::Find(std::string_view name) {
  for (Entry& e : entries) {
    if (SameName(e.name, name)) return &e;
  }
  return nullptr;
}

const SimObject::Entry* SimObject::Find(std::string_view name) const {
  for (const Entry& e : entries) {
    if (SameName(e.name, name)) return &e;
  }
  return nullptr;
}

// The id is the entry's index, so it stays valid for the life of the object: entries are appended
// or flagged, not erased. Lookups are counted before the search, so asking for a missing member
// counts too.
MemberId SimObject::GetMemberId(std::string_view name) {
  std::lock_guard lock(mutex);
  ++lookupTotal;
  ++lookups[LowerCase(name)];
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].present && SameName(entries[i].name, name)) return static_cast<MemberId>(i);
  }
  return kNoMember;
}

// Works in two phases: under the lock it picks the handler and records the call, then it runs the
// handler unlocked, so a handler may call back into this object or block. The result is written
// only on success and not for PropertyPut, so on failure the caller's variable keeps its value.
CallStatus SimObject::Invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                              Variant* result) {
  Handler handler;
  std::uint64_t sequence = nextSequence++;
  CallStatus status = CallStatus::Ok;
  {
    std::lock_guard lock(mutex);
    // An id outside the table names no entry to charge the call to, so it leaves neither a count
    // nor a history record.
    if (id < 0 || static_cast<std::size_t>(id) >= entries.size()) return CallStatus::NoMember;
    const Entry& e = entries[static_cast<std::size_t>(id)];
    // An id obtained before RemoveMember still reaches its entry here. Such a call fails with
    // NoMember but is counted and recorded below, as is a call to a member set to raise.
    if (!e.present) {
      status = CallStatus::NoMember;
    } else if (e.raising) {
      status = CallStatus::AutomationError;
    } else {
      handler = e.handler;
    }
    ++entries[static_cast<std::size_t>(id)].calls;
    if (callLimit > 0) {
      // Dropping the oldest record before adding one keeps the history within the limit. With a
      // limit of 3 and calls 1, 2, 3 held, call 4 leaves 2, 3, 4.
      if (calls.size() >= callLimit) calls.pop_front();
      calls.push_back(SimCall{sequence, e.name, kind, {args.begin(), args.end()}, status});
    }
  }
  if (status != CallStatus::Ok) return status;

  try {
    Variant value = handler ? handler(kind, args) : Variant();
    // A put has no value to give back, so the caller's result is left alone even when one was
    // passed.
    if (result != nullptr && kind != CallKind::PropertyPut) *result = std::move(value);
  } catch (const SimAutomationError&) {
    status = CallStatus::AutomationError;
    std::lock_guard lock(mutex);
    // The record was stored as Ok before the handler ran and is corrected now. It is found by
    // sequence because other calls may have been added meanwhile; if the history has been trimmed
    // or cleared, the loop finds nothing and only the returned status tells of the failure.
    // Searching from the back reaches recent calls first.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->sequence == sequence) {
        it->status = status;
        break;
      }
    }
  }
  return status;
}

void SimObject::SetMember(std::string_view name, Handler handler) {
  std::lock_guard lock(mutex);
  // Replacing a member keeps its entry, and with it the id, the call count and the raising flag; a
  // removed member becomes present again. The name keeps the spelling it was first added with.
  if (Entry* e = Find(name)) {
    e->handler = std::move(handler);
    e->present = true;
    return;
  }
  entries.push_back(Entry{std::string(name), std::move(handler)});
}

void SimObject::RemoveMember(std::string_view name) {
  std::lock_guard lock(mutex);
  // Only hides the entry. Erasing it would shift the ids of all later members, which callers may
  // already hold. An unknown name is ignored.
  if (Entry* e = Find(name)) e->present = false;
}

void SimObject::RestoreMember(std::string_view name) {
  std::lock_guard lock(mutex);
  if (Entry* e = Find(name)) e->present = true;
}

void SimObject::RaiseError(std::string_view name, bool raise) {
  std::lock_guard lock(mutex);
  // While set, Invoke answers AutomationError without running the handler. The member can still be
  // found by GetMemberId.
  if (Entry* e = Find(name)) e->raising = raise;
}

bool SimObject::HasMember(std::string_view name) const {
  std::lock_guard lock(mutex);
  const Entry* e = Find(name);
  return e != nullptr && e->present;
}

void SimObject::SetCallHistoryLimit(std::size_t limit) {
  std::lock_guard lock(mutex);
  // Takes effect at once by dropping the oldest records; 0 empties the history and stops
  // recording, while call counts go on.
  callLimit = limit;
  while (calls.size() > limit) calls.pop_front();
}

std::size_t SimObject::CallHistoryLimit() const {
  return ReadLocked(mutex, callLimit);
}

std::vector<SimCall> SimObject::Calls() const {
  std::lock_guard lock(mutex);
  return {calls.begin(), calls.end()};
}

// Sees only what the history still holds, so with a small limit it can return fewer calls than
// CallCount reports.
std::vector<SimCall> SimObject::CallsTo(std::string_view member) const {
  std::lock_guard lock(mutex);
  std::vector<SimCall> out;
  for (const SimCall& c : calls) {
    if (SameName(c.member, member)) out.push_back(c);
  }
  return out;
}

// Reads the entry's own counter, which does not depend on the history limit. It includes calls
// that failed, and removed members keep their count.
std::size_t SimObject::CallCount(std::string_view member) const {
  std::lock_guard lock(mutex);
  const Entry* e = Find(member);
  return e != nullptr ? e->calls : 0;
}

// Resets history and call counts but not the lookup counters, which run for the life of the
// object.
void SimObject::ClearCalls() {
  std::lock_guard lock(mutex);
  calls.clear();
  for (Entry& e : entries) e.calls = 0;
}

std::size_t SimObject::LookupCount() const {
  return ReadLocked(mutex, lookupTotal);
}

std::size_t SimObject::LookupCount(std::string_view name) const {
  std::lock_guard lock(mutex);
  auto it = lookups.find(LowerCase(name));
  return it == lookups.end() ? 0 : it->second;
}

// Wraps a body so that it runs only for a method call with exactly the given number of arguments.
// Bodies can therefore index their arguments without checking the size. The exception thrown
// otherwise is turned into AutomationError by Invoke. An empty body accepts the call and returns
// an empty Variant.
SimObject::Handler SimObject::Method(std::size_t arity, Body body) {
  return [arity, body = std::move(body)](CallKind kind, std::span<const Variant> args) {
    if (kind != CallKind::Method || args.size() != arity) throw SimAutomationError{};
    return body ? body(args) : Variant();
  };
}

// A put carries the index arguments followed by the new value. With indexArity 1, a get takes one
// argument and a put takes two, of which the first goes to the setter as index and the second as
// value. Leaving out get or put makes that direction fail, as does a wrong argument count.
SimObject::Handler SimObject::Property(std::size_t indexArity, Body get, Setter put) {
  return [indexArity, get = std::move(get), put = std::move(put)](
             CallKind kind, std::span<const Variant> args) -> Variant {
    if (kind == CallKind::PropertyGet && get && args.size() == indexArity) return get(args);
    if (kind == CallKind::PropertyPut && put && args.size() == indexArity + 1) {
      put(args.first(indexArity), args.back());
      return Variant();
    }
    throw SimAutomationError{};
  };
}

// The argument helpers throw instead of returning a default, so a handler that calls them before
// touching any state fails without side effects. Calls whose result is dropped serve purely as
// type checks.
std::string SimObject::TextArg(const Variant& v) {
  if (const std::string* s = v.AsText()) return *s;
  throw SimAutomationError{};
}

std::int32_t SimObject::Int32Arg(const Variant& v) {
  std::int32_t n = 0;
  if (!v.ToInt32(&n)) throw SimAutomationError{};
  return n;
}

std::vector<std::string> SimObject::TextArrayArg(const Variant& v) {
  if (const auto* a = v.AsTextArray()) return *a;
  throw SimAutomationError{};
}

std::vector<double> SimObject::DoubleArrayArg(const Variant& v) {
  if (const auto* a = v.AsDoubleArray()) return *a;
  throw SimAutomationError{};
}

// ---------------------------------------------------------------------------
// SimApplication

SimApplication::SimApplication() : SimObject("Application") {
  // Handlers capture this without owning it, so they must not run after the object is gone.
  SetMember("ActiveCanvas", ReadOnly([this](auto) {
              return ObjectOrEmpty(ReadLocked(stateMutex, activeCanvas));
            }));
  SetMember("RegisterMenuItem", Method(3, [this](std::span<const Variant> a) {
              RegisteredMenuItem item{TextArg(a[0]), TextArg(a[1]), TextArg(a[2])};
              std::lock_guard lock(stateMutex);
              // The path is the key: registering the same path again replaces the item in place,
              // so the list keeps its order and holds one entry per path.
              auto same = std::find_if(menuItems.begin(), menuItems.end(),
                                       [&](const RegisteredMenuItem& m) { return m.path == item.path; });
              if (same != menuItems.end()) {
                *same = std::move(item);
              } else {
                menuItems.push_back(std::move(item));
              }
              return Variant(std::int32_t{0});
            }));
  // Checks the argument type and reports 0; nothing is stored, so the call shows up only in the
  // call history.
  SetMember("RegisterObject", Method(1, [](std::span<const Variant> a) {
              TextArg(a[0]);
              return Variant(std::int32_t{0});
            }));
  SetMember("RegisterObjectProperty", Method(6, [this](std::span<const Variant> a) {
              RegisteredProperty p{TextArg(a[0]),      TextArg(a[1]),      Int32Arg(a[2]),
                                   TextArg(a[3]),      TextArrayArg(a[4]), TextArg(a[5])};
              std::lock_guard lock(stateMutex);
              // Object name and property name together form the key, so two objects can each have
              // a property of the same name. A repeated pair overwrites the earlier registration
              // in its old position.
              auto same = std::find_if(registered.begin(), registered.end(), [&](const RegisteredProperty& r) {
                return r.objectName == p.objectName && r.propertyName == p.propertyName;
              });
              if (same != registered.end()) {
                *same = std::move(p);
              } else {
                registered.push_back(std::move(p));
              }
              return Variant(std::int32_t{0});
            }));
  SetMember("RegisterObjectPropertyEditor", Method(3, [](std::span<const Variant> a) {
              TextArg(a[0]);
              TextArg(a[1]);
              TextArrayArg(a[2]);
              return Variant(std::int32_t{0});
            }));
  SetMember("MDIFrame", Method(10, [this](std::span<const Variant> a) {
              TextArg(a[0]);
              // The ten arguments are a text, eight integers at positions 1 to 8 and a final text.
              // All are checked before the hook runs, so the hook can rely on their types.
              for (std::size_t i = 1; i <= 8; ++i) Int32Arg(a[i]);
              TextArg(a[9]);
              std::function<void(std::span<const Variant>)> hook;
              {
                // The hook is taken into a local and called afterwards, so it may use the
                // application again or replace itself.
                hook = ReadLocked(stateMutex, onMDIFrame);
              }
              if (hook) hook(a);
              return Variant();
            }));
  SetMember("GL", Method(1, [this](std::span<const Variant> a) {
              Int32Arg(a[0]);
              // Each call makes a new object; LastGL refers to the latest one.
              auto gl = std::make_shared<SimObject>("GL");
              std::lock_guard lock(stateMutex);
              lastGl = gl;
              return Variant(ObjectRef(gl));
            }));
  SetMember("ActiveFrameBuffer", ReadOnly([this](auto) {
              return Variant(ReadLocked(stateMutex, activeFrameBuffer));
            }));
  SetMember("FrameBufferPlaying", Method(1, [this](std::span<const Variant> a) {
              std::int32_t buffer = Int32Arg(a[0]);
              std::lock_guard lock(frameMutex);
              // Uses find rather than indexing, so that asking about an unknown buffer answers
              // false without creating it.
              auto it = frameBuffers.find(buffer);
              return Variant(it != frameBuffers.end() && it->second.software);
            }));
  SetMember("FrameBufferPlayingHw", Method(1, [this](std::span<const Variant> a) {
              std::int32_t buffer = Int32Arg(a[0]);
              std::lock_guard lock(frameMutex);
              auto it = frameBuffers.find(buffer);
              return Variant(it != frameBuffers.end() && it->second.hardware);
            }));
  // Blocks the calling thread. Other members stay usable meanwhile, because Invoke holds no object
  // mutex while a handler runs.
  SetMember("WaitForNextFrame", Method(1, [this](std::span<const Variant> a) {
              return WaitForNextFrame(Int32Arg(a[0]));
            }));
}

void SimApplication::SetActiveCanvas(std::shared_ptr<SimCanvas> canvas) {
  WriteLocked(stateMutex, activeCanvas, std::move(canvas));
}

void SimApplication::SetActiveFrameBuffer(std::int32_t buffer) {
  WriteLocked(stateMutex, activeFrameBuffer, buffer);
}

// Changes only the two flags that the playing queries report. Unlike StartPlayout and StopPlayout
// it leaves queued frames and the stopped state alone and wakes nobody.
void SimApplication::SetPlaying(std::int32_t buffer, bool software, bool hardware) {
  std::lock_guard lock(frameMutex);
  FrameBuffer& fb = frameBuffers[buffer];
  fb.software = software;
  fb.hardware = hardware;
}

void SimApplication::StartPlayout(std::int32_t buffer, bool hardware) {
  std::lock_guard lock(frameMutex);
  FrameBuffer& fb = frameBuffers[buffer];
  fb.software = true;
  fb.hardware = hardware;
  fb.stopped = false;
  // Frames left from an earlier run must not be delivered in the new one. Clearing stopped as well
  // lets waits on this buffer block again after a StopPlayout.
  fb.frames.clear();
  frameChanged.notify_all();
}

void SimApplication::StopPlayout(std::int32_t buffer) {
  std::lock_guard lock(frameMutex);
  FrameBuffer& fb = frameBuffers[buffer];
  fb.software = false;
  fb.hardware = false;
  // Ends the waits in progress on this buffer with -1, and later ones return -1 at once until
  // StartPlayout.
  fb.stopped = true;
  fb.frames.clear();
  frameChanged.notify_all();
}

void SimApplication::ShowFrame(std::int32_t buffer, std::int32_t frame) {
  std::lock_guard lock(frameMutex);
  FrameBuffer& fb = frameBuffers[buffer];
  // With live delivery a slow consumer sees only the newest frame. If 5, 6 and 7 are shown while
  // nobody waits, the next wait returns 7; without live delivery the waits return 5, then 6, then
  // 7.
  if (fb.live) fb.frames.clear();
  // A full queue loses its oldest frame, so showing frames never blocks and memory stays bounded.
  if (fb.frames.size() >= kMaxQueuedFrames) fb.frames.pop_front();
  fb.frames.push_back(frame);
  frameChanged.notify_all();
}

void SimApplication::SetLiveDelivery(std::int32_t buffer, bool live) {
  std::lock_guard lock(frameMutex);
  FrameBuffer& fb = frameBuffers[buffer];
  fb.live = live;
  // Switching to live drops the backlog except for its last frame, so 5, 6, 7 becomes 7. A queue
  // that had frames still has one, so no waiter needs waking.
  if (live && fb.frames.size() > 1) fb.frames.erase(fb.frames.begin(), fb.frames.end() - 1);
}

bool SimApplication::LiveDelivery(std::int32_t buffer) const {
  std::lock_guard lock(frameMutex);
  auto it = frameBuffers.find(buffer);
  return it != frameBuffers.end() && it->second.live;
}

// Returns the oldest queued frame, or -1 once the buffer is stopped or all waiters are released.
// Those two win over queued frames, which then stay in the queue.
Variant SimApplication::WaitForNextFrame(std::int32_t buffer) {
  std::unique_lock lock(frameMutex);
  FrameBuffer& fb = frameBuffers[buffer];
  ++fb.waitCalls;
  ++fb.waiting;
  // Announces the new counts before blocking; AwaitWaitCalls and AwaitCaughtUp sleep on the same
  // condition variable and would otherwise miss that a consumer has arrived.
  frameChanged.notify_all();
  frameChanged.wait(lock, [&] { return released || fb.stopped || !fb.frames.empty(); });
  --fb.waiting;
  // The lock is held until return, so threads woken here see the lowered count together with the
  // queue after the frame was taken.
  frameChanged.notify_all();
  if (released || fb.stopped) return Variant(std::int32_t{-1});
  std::int32_t frame = fb.frames.front();
  fb.frames.pop_front();
  return Variant(frame);
}

// Queues a frame regardless of live delivery, so a backlog can build up here even on a live
// buffer.
void SimApplication::PushFrame(std::int32_t buffer, std::int32_t frame) {
  std::lock_guard lock(frameMutex);
  std::deque<std::int32_t>& frames = frameBuffers[buffer].frames;
  if (frames.size() >= kMaxQueuedFrames) frames.pop_front();
  frames.push_back(frame);
  frameChanged.notify_all();
}

// Applies to every buffer and lasts: nothing here sets released back, so later waits return -1
// immediately, even after StartPlayout.
void SimApplication::ReleaseWaiters() {
  std::lock_guard lock(frameMutex);
  released = true;
  frameChanged.notify_all();
}

std::uint64_t SimApplication::WaitCalls(std::int32_t buffer) const {
  std::lock_guard lock(frameMutex);
  auto it = frameBuffers.find(buffer);
  return it == frameBuffers.end() ? 0 : it->second.waitCalls;
}

std::uint64_t SimApplication::Waiting(std::int32_t buffer) const {
  std::lock_guard lock(frameMutex);
  auto it = frameBuffers.find(buffer);
  return it == frameBuffers.end() ? 0 : it->second.waiting;
}

// The count is the total of waits ever begun on the buffer, not reset by StartPlayout. To see one
// more wait after WaitCalls gave 3, pass 4. Returns false if the bound passes first.
bool SimApplication::AwaitWaitCalls(std::int32_t buffer, std::uint64_t count) {
  std::unique_lock lock(frameMutex);
  return frameChanged.wait_for(lock, kAwaitBound,
                               [&] { return frameBuffers[buffer].waitCalls >= count; });
}

// Caught up means that a consumer is blocked again and the queue is empty, so with a single
// consumer it has come back for more after its last frame. An empty queue alone would not do, as
// the frame may still be in use.
bool SimApplication::AwaitCaughtUp(std::int32_t buffer) {
  std::unique_lock lock(frameMutex);
  FrameBuffer& fb = frameBuffers[buffer];
  auto caughtUp = [&] { return fb.waiting > 0 && fb.frames.empty(); };
  frameChanged.wait_for(lock, kAwaitBound, [&] { return released || fb.stopped || caughtUp(); });
  // The wait also ends on stop, release or timeout, so the outcome is tested again to return true
  // only for a real catch-up.
  return !released && !fb.stopped && caughtUp();
}

// Program ids match without regard to ASCII case. A known id gets the new server, and an empty
// server removes the registration or, for an unknown id, does nothing.
void SimApplication::RegisterPrimitiveServer(std::string_view progId, PrimitiveServer server) {
  PrimitiveServer replaced;  // released outside the lock: it may own host objects
  std::lock_guard lock(stateMutex);
  auto it = std::find_if(servers.begin(), servers.end(),
                         [&](const auto& entry) { return SameName(entry.first, progId); });
  if (it != servers.end()) {
    replaced = std::move(it->second);
    if (server) {
      it->second = std::move(server);
    } else {
      servers.erase(it);
    }
  } else if (server) {
    servers.emplace_back(std::string(progId), std::move(server));
  }
}

// Returns the server by value, so the caller can run it after stateMutex is released, even if it
// is being replaced at that moment.
PrimitiveServer SimApplication::FindPrimitiveServer(std::string_view progId) const {
  std::lock_guard lock(stateMutex);
  for (const auto& [id, server] : servers) {
    if (SameName(id, progId)) return server;
  }
  return nullptr;
}

void SimApplication::SetEventSink(std::function<void(std::int32_t)> sink) {
  WriteLocked(stateMutex, eventSink, std::move(sink));
}

// Runs the sink on the calling thread and returns after it is done. The sink is copied out first,
// so it may call the application or set another sink. False means that no sink was set.
bool SimApplication::FireEvent(std::int32_t eventId) {
  std::function<void(std::int32_t)> sink;
  {
    sink = ReadLocked(stateMutex, eventSink);
  }
  if (!sink) return false;
  sink(eventId);
  return true;
}

std::vector<RegisteredMenuItem> SimApplication::RegisteredMenuItems() const {
  return ReadLocked(stateMutex, menuItems);
}

std::vector<RegisteredProperty> SimApplication::RegisteredProperties() const {
  return ReadLocked(stateMutex, registered);
}

std::vector<std::string> SimApplication::RegisteredPropertyNames() const {
  std::lock_guard lock(stateMutex);
  std::vector<std::string> names;
  for (const RegisteredProperty& p : registered) names.push_back(p.propertyName);
  return names;
}

void SimApplication::SetOnMDIFrame(std::function<void(std::span<const Variant>)> hook) {
  WriteLocked(stateMutex, onMDIFrame, std::move(hook));
}

std::weak_ptr<LateBound> SimApplication::LastGL() const {
  return ReadLocked(stateMutex, lastGl);
}

// ---------------------------------------------------------------------------
// SimCanvas

SimCanvas::SimCanvas() : SimObject("Canvas") {
  SetMember("Scene", ReadOnly([this](auto) {
              return ObjectOrEmpty(ReadLocked(stateMutex, scene));
            }));
  SetMember("RenderToZorvid", Method(0, [this](auto) {
              return Variant(ReadLocked(stateMutex, renderToZorvid));
            }));
}

void SimCanvas::SetScene(std::shared_ptr<SimScene> newScene) {
  WriteLocked(stateMutex, scene, std::move(newScene));
}

void SimCanvas::SetRenderToZorvid(bool value) {
  WriteLocked(stateMutex, renderToZorvid, value);
}

// ---------------------------------------------------------------------------
// SimScene

std::vector<double> SimRenderState() {
  std::vector<double> state(kSimRenderStateSize, 0.0);
  // Puts a 4 by 4 identity matrix into the first sixteen values: i * 4 + i gives indexes 0, 5, 10
  // and 15. The other values stay 0, and the size constant must be at least 16.
  for (std::size_t i = 0; i < 4; ++i) state[i * 4 + i] = 1.0;
  return state;
}

SimScene::SimScene() : SimObject("Scene") {
  SetMember("ActiveObject", ReadOnly([this](auto) {
              return ObjectOrEmpty(ReadLocked(stateMutex, activeObject));
            }));
  SetMember("ProxyBasedPrimitive", Method(3, [this](std::span<const Variant> a) {
              // All three arguments are read before anything is inserted, so a wrong type fails
              // the call without leaving a node behind. The mixer name is only passed on to the
              // hook.
              std::string primitiveName = TextArg(a[0]);
              std::string progId = TextArg(a[1]);
              std::string mixerName = TextArg(a[2]);
              InsertPrimitive(primitiveName, progId);
              std::function<void(const std::string&, const std::string&, const std::string&)>
                  hook;
              {
                hook = ReadLocked(stateMutex, onProxy);
              }
              // Runs after the insertion, so the hook can already find the new node in the scene.
              if (hook) hook(primitiveName, progId, mixerName);
              return Variant();
            }));
  SetMember("Select", Method(2, [this](std::span<const Variant> a) {
              std::string nodeName = TextArg(a[0]);
              Int32Arg(a[1]);
              // An unknown name leaves the active object unchanged and is not an error. The second
              // argument is only checked for its type.
              if (auto node = FindNode(nodeName)) SetActiveObject(std::move(node));
              return Variant();
            }));
  SetMember("CurrentFrame", ReadOnly([this](auto) {
              return Variant(ReadLocked(stateMutex, currentFrame));
            }));
  SetMember("IsOnOutput", Method(0, [this](auto) {
              return Variant(ReadLocked(stateMutex, onOutput));
            }));
}

SimScene::~SimScene() {
  // Nodes and primitives may outlive the scene through other references; the
  // links between them (node -> primitive -> access -> node) are cut here.
  for (const auto& node : nodes) Detach(node);
}

void SimScene::SetActiveObject(std::shared_ptr<SimSceneNode> node) {
  WriteLocked(stateMutex, activeObject, std::move(node));
}

void SimScene::SetCurrentFrame(std::int32_t frame) {
  WriteLocked(stateMutex, currentFrame, frame);
}

std::int32_t SimScene::CurrentFrame() const {
  return ReadLocked(stateMutex, currentFrame);
}

void SimScene::SetOnOutput(bool value) {
  WriteLocked(stateMutex, onOutput, value);
}

void SimScene::SetApplication(std::weak_ptr<SimApplication> value) {
  WriteLocked(stateMutex, application, std::move(value));
}

void SimScene::SetFrameBuffer(std::int32_t buffer) {
  WriteLocked(stateMutex, frameBuffer, buffer);
}

std::int32_t SimScene::FrameBuffer() const {
  return ReadLocked(stateMutex, frameBuffer);
}

void SimScene::SetInsertFrame(std::int32_t frame) {
  WriteLocked(stateMutex, insertFrame, frame);
}

// Completes the node before adding it to the list, so other threads do not find it half set up. It
// starts with zero length, its out time equal to its in time. Names are not checked for
// duplicates.
std::shared_ptr<SimSceneNode> SimScene::AddNode(const std::string& name, std::int32_t inTime) {
  auto node = std::make_shared<SimSceneNode>();
  node->SetName(name);
  node->SetInTime(inTime);
  node->SetOutTime(inTime);
  node->SetCreatePropertiesOnDemand(true);
  {
    std::lock_guard lock(node->stateMutex);
    // Gives a usable link only when the scene is owned by a shared_ptr; otherwise the node's Scene
    // member yields an empty value. The link is weak, so nodes do not keep their scene alive.
    node->scene = weak_from_this();
    node->inScene = true;
  }
  std::lock_guard lock(stateMutex);
  nodes.push_back(node);
  return node;
}

// Returns the first node added under the name, compared with case. Name locks the node while the
// scene is locked, so the order is scene before node; taking the scene's mutex while holding a
// node's could deadlock.
std::shared_ptr<SimSceneNode> SimScene::FindNode(const std::string& name) const {
  std::lock_guard lock(stateMutex);
  for (const auto& node : nodes) {
    if (node->Name() == name) return node;
  }
  return nullptr;
}

// Cuts a node's links after it has left the scene. Node and access own each other, so without this
// the pair would never be freed. The node keeps its access object, which just no longer leads back
// to it.
void SimScene::Detach(const std::shared_ptr<SimSceneNode>& node) {
  ObjectRef primitive;  // released last, outside every lock: it may call the host
  std::shared_ptr<SimPrimAccess> access;
  {
    std::lock_guard lock(node->stateMutex);
    primitive = std::move(node->primitive);
    node->primitive = nullptr;
    access = node->access;
    node->scene.reset();
    node->inScene = false;
  }
  // Done after the node's lock is released, so the node and access mutexes are never held together
  // here.
  if (access) access->SetNode(nullptr);
}

// Removes the first node with the name, and the active object too if it is that node. Both
// references are held in locals declared outside the locked block, so nothing is destroyed while
// the scene is locked.
bool SimScene::RemoveNode(const std::string& name) {
  std::shared_ptr<SimSceneNode> removed;
  std::shared_ptr<SimSceneNode> wasActive;
  {
    std::lock_guard lock(stateMutex);
    auto it = std::find_if(nodes.begin(), nodes.end(),
                           [&](const auto& node) { return node->Name() == name; });
    if (it == nodes.end()) return false;
    removed = *it;
    nodes.erase(it);
    if (activeObject == removed) wasActive = std::exchange(activeObject, nullptr);
  }
  Detach(removed);
  return true;
}

void SimScene::Clear() {
  std::vector<std::shared_ptr<SimSceneNode>> removed;
  std::shared_ptr<SimSceneNode> wasActive;
  {
    std::lock_guard lock(stateMutex);
    // Swapping empties the scene in one step under the lock; detaching then runs unlocked, since
    // releasing primitives may call back into the scene.
    removed.swap(nodes);
    for (const auto& node : removed) {
      if (activeObject == node) wasActive = std::exchange(activeObject, nullptr);
    }
  }
  for (const auto& node : removed) Detach(node);
}

std::vector<std::shared_ptr<SimSceneNode>> SimScene::Nodes() const {
  return ReadLocked(stateMutex, nodes);
}

// The node and its access object are linked before the server runs, so the server can reach its
// node through the access object. With no application, no matching server or no primitive
// returned, the node stays in the scene without a primitive.
void SimScene::InsertPrimitive(const std::string& primitiveName, const std::string& progId) {
  std::shared_ptr<SimApplication> app;
  std::int32_t buffer = 0;
  std::int32_t inTime = 0;
  {
    std::lock_guard lock(stateMutex);
    app = application.lock();
    buffer = frameBuffer;
    inTime = insertFrame;
  }
  std::shared_ptr<SimSceneNode> node = AddNode(primitiveName, inTime);
  auto access = std::make_shared<SimPrimAccess>();
  access->SetNode(node);
  access->SetFrameBuffer(buffer);
  {
    std::lock_guard lock(node->stateMutex);
    node->access = access;
  }
  PrimitiveServer server = app ? app->FindPrimitiveServer(progId) : nullptr;
  if (!server) return;
  // Called with no lock held, so the server is free to use the application, the scene and the
  // node.
  ObjectRef primitive = server(app, access);
  if (!primitive) return;
  std::lock_guard lock(node->stateMutex);
  // A node removed while its server ran has left the scene: it keeps nothing,
  // and the primitive is released when this call returns.
  if (node->inScene) node->primitive = std::move(primitive);
}

// Calls the member on every primitive in the order of the nodes. The references are collected
// first and the calls made unlocked, so a primitive may change the scene meanwhile; one removed
// during the pass is still called.
bool SimScene::CallEach(std::string_view member, std::span<const Variant> args) {
  std::vector<ObjectRef> primitives;
  {
    std::lock_guard lock(stateMutex);
    for (const auto& node : nodes) {
      if (ObjectRef p = node->Primitive()) primitives.push_back(std::move(p));
    }
  }
  bool ok = true;
  for (const ObjectRef& p : primitives) {
    MemberId id = p->GetMemberId(member);
    // A primitive without the member is skipped and does not count as a failure. Only an
    // automation error makes the result false, and the remaining primitives are still called. An
    // empty scene gives true.
    if (id == kNoMember) continue;
    if (p->Invoke(id, CallKind::Method, args, nullptr) == CallStatus::AutomationError) ok = false;
  }
  return ok;
}

bool SimScene::Preview(std::int32_t frame) {
  // Set before the calls, so a primitive that reads CurrentFrame while rendering gets the frame it
  // was asked to render.
  SetCurrentFrame(frame);
  const Variant args[] = {Variant(SimRenderState()), Variant(frame), Variant(std::int32_t{0})};
  return CallEach("Render", args);
}

bool SimScene::CallPrimitives(std::string_view member, std::span<const Variant> args) {
  return CallEach(member, args);
}

void SimScene::SetOnProxyBasedPrimitive(
    std::function<void(const std::string&, const std::string&, const std::string&)> hook) {
  WriteLocked(stateMutex, onProxy, std::move(hook));
}

// ---------------------------------------------------------------------------
// SimSceneNode

SimSceneNode::SimSceneNode() : SimObject("SceneNode") {
  SetMember("Visible", ReadOnly([this](auto) {
              return Variant(ReadLocked(stateMutex, visible));
            }));
  SetMember("Name", Property(
                        0,
                        [this](auto) {
                          return Variant(ReadLocked(stateMutex, name));
                        },
                        [this](auto, const Variant& value) {
                          // Converted before the write, so a value of the wrong type fails the put
                          // and leaves the name as it was.
                          std::string text = TextArg(value);
                          WriteLocked(stateMutex, name, std::move(text));
                        }));
  SetMember("InTime", ReadOnly([this](auto) {
              return Variant(ReadLocked(stateMutex, inTime));
            }));
  SetMember("OutTime", Property(
                           0,
                           [this](auto) {
                             return Variant(ReadLocked(stateMutex, outTime));
                           },
                           [this](auto, const Variant& value) {
                             std::int32_t frame = Int32Arg(value);
                             WriteLocked(stateMutex, outTime, frame);
                           }));
  SetMember("Scene", ReadOnly([this](auto) {
              // The weak link is turned into an owning one for the caller; once the scene is gone
              // the result is empty.
              std::lock_guard lock(stateMutex);
              return ObjectOrEmpty(scene.lock());
            }));
  SetMember("Properties", Method(1, [this](std::span<const Variant> a) {
              std::string objectName = TextArg(a[0]);
              std::lock_guard lock(stateMutex);
              // Search and creation happen under one lock, so two threads asking for the same new
              // name get the same object. Without creation on demand an unknown name gives an
              // empty value; AddNode turns it on for scene nodes.
              auto it = properties.find(objectName);
              if (it != properties.end()) return ObjectOrEmpty(it->second);
              if (!createOnDemand) return Variant();
              auto created = std::make_shared<SimPropertyObject>();
              properties.emplace(objectName, created);
              return ObjectOrEmpty(created);
            }));
}

void SimSceneNode::SetVisible(bool value) {
  WriteLocked(stateMutex, visible, value);
}

void SimSceneNode::SetName(std::string value) {
  WriteLocked(stateMutex, name, std::move(value));
}

std::string SimSceneNode::Name() const {
  return ReadLocked(stateMutex, name);
}

void SimSceneNode::SetInTime(std::int32_t frame) {
  WriteLocked(stateMutex, inTime, frame);
}

std::int32_t SimSceneNode::InTime() const {
  return ReadLocked(stateMutex, inTime);
}

void SimSceneNode::SetOutTime(std::int32_t frame) {
  WriteLocked(stateMutex, outTime, frame);
}

std::int32_t SimSceneNode::OutTime() const {
  return ReadLocked(stateMutex, outTime);
}

// Sets only the link used by the Scene member. It does not add the node to the scene's list or
// change inScene.
void SimSceneNode::SetScene(const std::shared_ptr<SimScene>& value) {
  WriteLocked(stateMutex, scene, value);
}

ObjectRef SimSceneNode::Primitive() const {
  return ReadLocked(stateMutex, primitive);
}

std::shared_ptr<SimPrimAccess> SimSceneNode::Access() const {
  return ReadLocked(stateMutex, access);
}

std::shared_ptr<SimPropertyObject> SimSceneNode::AddProperties(const std::string& objectName) {
  std::lock_guard lock(stateMutex);
  // Indexing creates an empty slot for a new name, which is filled next; for a known name the
  // existing object is returned. Works whether or not creation on demand is set.
  auto& slot = properties[objectName];
  if (slot == nullptr) slot = std::make_shared<SimPropertyObject>();
  return slot;
}

std::shared_ptr<SimPropertyObject> SimSceneNode::FindProperties(
    const std::string& objectName) const {
  std::lock_guard lock(stateMutex);
  auto it = properties.find(objectName);
  return it == properties.end() ? nullptr : it->second;
}

// Callers that still hold the object can go on using it, but the node no longer refers to it. With
// creation on demand, the next request for the name makes a fresh one.
void SimSceneNode::RemoveProperties(const std::string& objectName) {
  std::lock_guard lock(stateMutex);
  properties.erase(objectName);
}

void SimSceneNode::SetCreatePropertiesOnDemand(bool create) {
  WriteLocked(stateMutex, createOnDemand, create);
}

// ---------------------------------------------------------------------------
// SimPropertyObject

SimPropertyObject::SimPropertyObject() : SimObject("PropertyObject") {
  // The item name is the single index: a get passes the name, a put passes the name and then the
  // value.
  SetMember("Value", Property(
                         1,
                         [this](std::span<const Variant> index) {
                           std::string item = TextArg(index[0]);
                           return Get(item);
                         },
                         [this](std::span<const Variant> index, const Variant& value) {
                           Set(TextArg(index[0]), value);
                         }));
}

// A missing item and an item that holds an empty Variant look the same here; HasItem tells them
// apart.
Variant SimPropertyObject::Get(const std::string& item) const {
  std::lock_guard lock(stateMutex);
  auto it = items.find(item);
  return it == items.end() ? Variant() : it->second;
}

void SimPropertyObject::Set(const std::string& item, Variant value) {
  std::lock_guard lock(stateMutex);
  items[item] = std::move(value);
}

bool SimPropertyObject::HasItem(const std::string& item) const {
  std::lock_guard lock(stateMutex);
  return items.count(item) != 0;
}

std::map<std::string, Variant> SimPropertyObject::Items() const {
  return ReadLocked(stateMutex, items);
}

// ---------------------------------------------------------------------------
// SimPrimAccess

SimPrimAccess::SimPrimAccess() : SimObject("PrimAccess") {
  SetMember("Node", ReadOnly([this](auto) {
              return ObjectOrEmpty(ReadLocked(stateMutex, node));
            }));
  SetMember("FrameBuffer", ReadOnly([this](auto) {
              return Variant(ReadLocked(stateMutex, frameBuffer));
            }));
  SetMember("Transform", Method(3, [this](std::span<const Variant> a) {
              // All arguments are converted before the lock is taken, so a call with a wrong type
              // leaves the last transform in place. The matrix is stored with whatever length it
              // has, and the two integers are only checked.
              std::vector<double> matrix = DoubleArrayArg(a[0]);
              Int32Arg(a[1]);
              Int32Arg(a[2]);
              std::lock_guard lock(stateMutex);
              lastTransform = std::move(matrix);
              return Variant();
            }));
}

// Holds an owning reference. Passing null, as Detach does, breaks the ownership cycle with the
// node.
void SimPrimAccess::SetNode(std::shared_ptr<SimSceneNode> value) {
  WriteLocked(stateMutex, node, std::move(value));
}

std::shared_ptr<SimSceneNode> SimPrimAccess::Node() const {
  return ReadLocked(stateMutex, node);
}

void SimPrimAccess::SetFrameBuffer(std::int32_t buffer) {
  WriteLocked(stateMutex, frameBuffer, buffer);
}

std::int32_t SimPrimAccess::FrameBuffer() const {
  return ReadLocked(stateMutex, frameBuffer);
}

std::vector<double> SimPrimAccess::LastTransform() const {
  return ReadLocked(stateMutex, lastTransform);
}

}  // namespace palvo::sim
