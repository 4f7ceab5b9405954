// A simulated host application, shipped with the product: the automation
// objects the plug-in talks to (application, canvas, scene, scene node,
// property object, primitive access object), implemented in C++. The
// command-line front end runs the core against it, and the tests drive it.
//
// Every simulated object is a LateBound with a table of members (name ->
// handler). It records each call it receives (member, kind, arguments,
// outcome) in a bounded history: the newest CallHistoryLimit() calls are
// kept, so that a host that plays out for hours holds constant memory, and
// the counts cover every call. It counts each name lookup, and on demand lacks
// any member
// (RemoveMember) or raises an automation error from it (RaiseError). Member
// names are matched ignoring ASCII case, as automation does.
//
// The default members check the call kind and the argument count and types the
// way the host's automation layer does: a property read as a method, a put on
// a read-only property, a missing argument or a number where a text is
// expected raises an automation error, so a wrapper that calls wrongly fails.
//
// The scene holds nodes in insertion order and inserts primitives the way the
// host does: ProxyBasedPrimitive adds a node, makes a primitive access object
// for it and asks the control registered for the programmatic identifier
// (SimApplication::RegisterPrimitiveServer) for the primitive, which the node
// then holds. Preview and CallPrimitives call every primitive by name, as the
// host does while it renders.
//
// The application's frame buffers play out frame by frame: StartPlayout,
// ShowFrame and StopPlayout drive what WaitForNextFrame hands out (see
// SimApplication). The playout driver in sim/sim_playout.h paces them.
// Nothing here sleeps or reads the clock, except that the Await helpers give
// up after a generous bound so that a broken caller fails instead of hanging.
//
// All simulated objects are safe to call from several threads. Handlers,
// hooks, primitive servers, the event sink and the primitives' members run
// without any of the simulator's locks held, so they may call back into it.
//
// Lifetime: a primitive usually holds the application, which holds the active
// canvas and through it the scene that holds the primitive. SimScene::Clear
// (or RemoveNode) releases the primitives and so breaks that cycle; call it
// when the host shuts down.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/late_bound.h"

namespace palvo::sim {

// Calls each simulated object keeps unless told otherwise.
inline constexpr std::size_t kDefaultCallHistory = 4096;
// A history limit that keeps every call for the life of the object.
inline constexpr std::size_t kWholeCallLog = std::numeric_limits<std::size_t>::max();

// A field of a simulated object read or replaced whole under the lock that
// guards it: the one way the objects' plain getters, setters and member
// handlers take their lock. A replaced value is released after the lock, as
// it may hold the last reference to an object whose release calls back into
// this host.
template <typename T>
T ReadLocked(std::mutex& mutex, const T& field) {
  std::lock_guard lock(mutex);
  return field;
}

template <typename T, typename U>
void WriteLocked(std::mutex& mutex, T& field, U&& value) {
  std::unique_lock lock(mutex);
  [[maybe_unused]] T previous = std::exchange(field, std::forward<U>(value));
  lock.unlock();
}

// Thrown by a member handler to make the call end with an automation error.
struct SimAutomationError {};

struct SimCall {
  std::uint64_t sequence = 0;  // order of entry across all simulated objects
  std::string member;          // the member's name as the object spells it
  CallKind kind = CallKind::Method;
  std::vector<Variant> args;   // for a put, the value is the last argument
  CallStatus status = CallStatus::Ok;  // Ok while a call is still running
};

class SimObject : public LateBound {
 public:
  using Handler = std::function<Variant(CallKind kind, std::span<const Variant> args)>;
  using Body = std::function<Variant(std::span<const Variant> args)>;
  using Setter = std::function<void(std::span<const Variant> index, const Variant& value)>;

  explicit SimObject(std::string typeName);
  SimObject(const SimObject&) = delete;
  SimObject& operator=(const SimObject&) = delete;

  MemberId GetMemberId(std::string_view name) override;
  CallStatus Invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                    Variant* result) override;

  const std::string& TypeName() const { return typeName; }

  // Adds the member or replaces its handler; the member is then offered.
  void SetMember(std::string_view name, Handler handler);
  // The host no longer offers the member: lookups give kNoMember and calls
  // through ids handed out earlier give CallStatus::NoMember.
  void RemoveMember(std::string_view name);
  // Offers a removed member again with its handler.
  void RestoreMember(std::string_view name);
  // While set, every call of the member ends with an automation error.
  void RaiseError(std::string_view name, bool raise = true);
  bool HasMember(std::string_view name) const;

  // The history limit of objects made from now on [kDefaultCallHistory]; for
  // a host that runs for hours and reads little back (a soak).
  static void SetDefaultCallHistoryLimit(std::size_t calls);
  // Calls kept (kWholeCallLog: all; 0: none). Lowering it forgets the oldest
  // calls at once.
  void SetCallHistoryLimit(std::size_t calls);
  std::size_t CallHistoryLimit() const;
  // The calls kept, oldest first, all of them or those of one member.
  std::vector<SimCall> Calls() const;
  std::vector<SimCall> CallsTo(std::string_view member) const;
  // Calls of the member since the last ClearCalls, kept or not.
  std::size_t CallCount(std::string_view member) const;
  // Forgets the calls and zeroes their counts; keeps the limit.
  void ClearCalls();
  // GetMemberId calls received, in total and for one name.
  std::size_t LookupCount() const;
  std::size_t LookupCount(std::string_view name) const;

  // Handlers that check the call kind and argument count. A method takes
  // exactly `arity` arguments. A property takes `indexArity` index arguments
  // on get and those plus the value on put; a null getter or setter makes the
  // property write-only or read-only.
  static Handler Method(std::size_t arity, Body body);
  static Handler Property(std::size_t indexArity, Body get, Setter put = nullptr);
  static Handler ReadOnly(Body get) { return Property(0, std::move(get)); }

  // Argument conversions that raise an automation error on a wrong type.
  static std::string TextArg(const Variant& v);
  static std::int32_t Int32Arg(const Variant& v);  // anything Variant::ToInt32 accepts
  static std::vector<std::string> TextArrayArg(const Variant& v);
  static std::vector<double> DoubleArrayArg(const Variant& v);

 private:
  struct Entry {
    std::string name;
    Handler handler;
    bool present = true;
    bool raising = false;
    std::size_t calls = 0;  // since the last ClearCalls
  };
  Entry* Find(std::string_view name);
  const Entry* Find(std::string_view name) const;

  std::string typeName;
  mutable std::mutex mutex;
  std::vector<Entry> entries;  // the id of a member is its index; never shrinks
  std::deque<SimCall> calls;  // the newest callLimit calls
  std::size_t callLimit;
  std::map<std::string, std::size_t> lookups;  // lower-case name -> count
  std::size_t lookupTotal = 0;
};

class SimCanvas;
class SimScene;
class SimSceneNode;
class SimPropertyObject;
class SimPrimAccess;

// A menu item the plug-in registered: RegisterMenuItem(objectName, path,
// handler), the handler being the plug-in's member the host calls by name.
struct RegisteredMenuItem {
  std::string objectName;
  std::string path;
  std::string handler;
  bool operator==(const RegisteredMenuItem&) const = default;
};

struct RegisteredProperty {
  std::string objectName;
  std::string propertyName;
  std::int32_t type = 0;
  std::string defaultText;
  std::vector<std::string> list;
  std::string extra;
};

// The control that serves scene primitives of one programmatic identifier:
// called with the application object and the new primitive's access object,
// it returns the primitive (null: none). It may throw SimAutomationError to
// make the host's call fail.
using PrimitiveServer = std::function<ObjectRef(ObjectRef application, ObjectRef primAccess)>;

// Application object: ActiveCanvas, RegisterMenuItem, RegisterObject,
// RegisterObjectProperty, RegisterObjectPropertyEditor, MDIFrame, GL,
// ActiveFrameBuffer, FrameBufferPlaying, FrameBufferPlayingHw,
// WaitForNextFrame.
//
// Frame buffers. WaitForNextFrame(buffer) blocks until the buffer has a frame
// for the caller and returns it, or returns -1 once the buffer is stopped
// (StopPlayout, until the next StartPlayout) or ReleaseWaiters was called. A
// buffer that never started is not stopped: its waiters block until a frame
// is pushed or shown. Frames are kept per buffer:
// - exact delivery (the default): every frame shown or pushed is handed out,
//   in order, one per WaitForNextFrame call, of the newest kMaxQueuedFrames
//   waiting: a caller further behind than that has lost the oldest (frames
//   shown while nobody watches would otherwise pile up for the whole run);
// - live delivery: at most the newest frame shown waits for the caller; a
//   caller that comes back late misses the frames shown in between, as with a
//   buffer that plays on while its watcher falls behind.
class SimApplication : public SimObject {
 public:
  // Frames a buffer holds for its callers in exact delivery.
  static constexpr std::size_t kMaxQueuedFrames = 4096;

  SimApplication();

  void SetActiveCanvas(std::shared_ptr<SimCanvas> canvas);  // null: none
  void SetActiveFrameBuffer(std::int32_t buffer);
  // Sets what FrameBufferPlaying and FrameBufferPlayingHw answer, nothing else.
  void SetPlaying(std::int32_t buffer, bool software, bool hardware);

  // The buffer starts playing: FrameBufferPlaying(buffer) is true, and
  // FrameBufferPlayingHw(buffer) when `hardware`; the buffer is no longer
  // stopped, and frames queued before are dropped.
  void StartPlayout(std::int32_t buffer, bool hardware);
  // The buffer stops: both playing answers are false, queued frames are
  // dropped, and every waiting and later WaitForNextFrame(buffer) returns -1
  // until the next StartPlayout.
  void StopPlayout(std::int32_t buffer);
  // The buffer shows frame `frame`, delivered as the buffer's mode says.
  void ShowFrame(std::int32_t buffer, std::int32_t frame);
  // Live delivery on or off for the buffer; switching it on keeps only the
  // newest queued frame.
  void SetLiveDelivery(std::int32_t buffer, bool live);
  bool LiveDelivery(std::int32_t buffer) const;

  // The next WaitForNextFrame(buffer) returns `frame`; pushed frames are
  // queued and handed out in order whatever the delivery mode (the newest
  // kMaxQueuedFrames of them). EndFrames queues -1.
  void PushFrame(std::int32_t buffer, std::int32_t frame);
  void EndFrames(std::int32_t buffer) { PushFrame(buffer, -1); }
  // Every waiting and later WaitForNextFrame returns -1 at once, queued
  // frames or not (for shutting the host down).
  void ReleaseWaiters();
  // WaitForNextFrame(buffer) calls entered so far.
  std::uint64_t WaitCalls(std::int32_t buffer) const;
  // WaitForNextFrame(buffer) calls in progress now.
  std::uint64_t Waiting(std::int32_t buffer) const;
  // Blocks until `count` WaitForNextFrame(buffer) calls have been entered (the
  // caller has handled the frames returned before the last of them). False if
  // that does not happen within a generous bound.
  bool AwaitWaitCalls(std::int32_t buffer, std::uint64_t count);
  // Blocks until a WaitForNextFrame(buffer) call is blocked with no frame
  // queued for it: its caller has taken and handled every frame so far and
  // come back. False if that does not happen within a generous bound, or at
  // once after ReleaseWaiters or while the buffer is stopped.
  bool AwaitCaughtUp(std::int32_t buffer);

  // The control serving primitives of `progId` (ASCII case ignored); a later
  // registration for the same identifier replaces it, a null one removes it.
  void RegisterPrimitiveServer(std::string_view progId, PrimitiveServer server);
  // The server registered for `progId`, or null.
  PrimitiveServer FindPrimitiveServer(std::string_view progId) const;

  // Host events to the plug-in: FireEvent runs the sink with the event id on
  // the calling thread, without any of the simulator's locks held. False when
  // no sink is set.
  void SetEventSink(std::function<void(std::int32_t eventId)> sink);
  bool FireEvent(std::int32_t eventId);

  // What the plug-in registered, kept for the life of the application
  // whatever the call history holds. A registration of a menu path, or of a
  // property of an object, that is already there replaces the earlier one in
  // its place, as a host keeps one entry per item: a plug-in initialised
  // again registers the same items again.
  std::vector<RegisteredMenuItem> RegisteredMenuItems() const;
  // RegisterObjectProperty calls, in the order of first registration.
  std::vector<RegisteredProperty> RegisteredProperties() const;
  std::vector<std::string> RegisteredPropertyNames() const;

  // Runs inside MDIFrame with its arguments (the host creates the hosted
  // control there).
  void SetOnMDIFrame(std::function<void(std::span<const Variant> args)> hook);
  // The GL object handed out by the last GL call (expired once released).
  std::weak_ptr<LateBound> LastGL() const;

 private:
  struct FrameBuffer {
    std::deque<std::int32_t> frames;
    std::uint64_t waitCalls = 0;
    std::uint64_t waiting = 0;
    bool software = false;  // FrameBufferPlaying
    bool hardware = false;  // FrameBufferPlayingHw
    bool stopped = false;
    bool live = false;
  };
  Variant WaitForNextFrame(std::int32_t buffer);

  mutable std::mutex stateMutex;
  std::shared_ptr<SimCanvas> activeCanvas;
  std::int32_t activeFrameBuffer = 0;
  std::vector<RegisteredMenuItem> menuItems;
  std::vector<RegisteredProperty> registered;
  std::function<void(std::span<const Variant>)> onMDIFrame;
  std::weak_ptr<LateBound> lastGl;
  std::vector<std::pair<std::string, PrimitiveServer>> servers;
  std::function<void(std::int32_t)> eventSink;

  mutable std::mutex frameMutex;
  std::condition_variable frameChanged;
  std::map<std::int32_t, FrameBuffer> frameBuffers;
  bool released = false;
};

// Canvas: Scene, RenderToZorvid.
class SimCanvas : public SimObject {
 public:
  SimCanvas();
  void SetScene(std::shared_ptr<SimScene> scene);
  void SetRenderToZorvid(bool value);

 private:
  mutable std::mutex stateMutex;
  std::shared_ptr<SimScene> scene;
  bool renderToZorvid = false;
};

// The render state the scene hands to every primitive's Render: 25 doubles,
// the 4x4 identity matrix in row order followed by nine zeros.
inline constexpr std::size_t kSimRenderStateSize = 25;
std::vector<double> SimRenderState();

// Scene: ActiveObject, ProxyBasedPrimitive, Select, CurrentFrame, IsOnOutput.
//
// The scene owns its nodes, in insertion order; names are matched exactly and
// the first node of a name wins. It holds its application weakly
// (SetApplication); a scene without a living application inserts primitive
// nodes without primitives. Make scenes with std::make_shared: nodes answer
// Scene with their scene only then.
class SimScene : public SimObject, public std::enable_shared_from_this<SimScene> {
 public:
  SimScene();
  ~SimScene() override;

  void SetActiveObject(std::shared_ptr<SimSceneNode> node);  // null: none
  void SetCurrentFrame(std::int32_t frame);
  std::int32_t CurrentFrame() const;
  void SetOnOutput(bool onOutput);

  void SetApplication(std::weak_ptr<SimApplication> application);
  // The frame buffer the scene plays in [0]; primitives inserted later answer
  // it as their FrameBuffer.
  void SetFrameBuffer(std::int32_t buffer);
  std::int32_t FrameBuffer() const;
  // The InTime (and OutTime) of the node of a primitive inserted later [0].
  void SetInsertFrame(std::int32_t frame);

  // Adds a visible node with that name, InTime and OutTime `inTime`, whose
  // Properties creates missing property objects on demand.
  std::shared_ptr<SimSceneNode> AddNode(const std::string& name, std::int32_t inTime);
  std::shared_ptr<SimSceneNode> FindNode(const std::string& name) const;  // null: none
  // The node leaves the scene (and stops being its active object); the scene
  // releases the node's primitive, and the node's access object answers Node
  // with none. False when no node has that name.
  bool RemoveNode(const std::string& name);
  // Removes every node as RemoveNode does.
  void Clear();
  std::vector<std::shared_ptr<SimSceneNode>> Nodes() const;

  // The host renders `frame` in preview: CurrentFrame becomes `frame`, then
  // each primitive, in node order, gets Render(SimRenderState(), frame, 0).
  // False when any of the calls ended with an automation error (the others
  // are still made); a primitive that does not offer Render is skipped.
  bool Preview(std::int32_t frame);
  // Calls the method `member` with `args` on each primitive in node order;
  // false and skipping as Preview.
  bool CallPrimitives(std::string_view member, std::span<const Variant> args);

  // ProxyBasedPrimitive(primitiveName, progId, mixerName) adds a node named
  // primitiveName at the insert frame, makes a SimPrimAccess whose Node is that
  // node and whose FrameBuffer is the scene's, and calls the application's
  // server for progId with the application and that access object; the node
  // keeps what the server returns. Without an application, a server or a
  // primitive the node stays without one. Then this hook, if set, runs with
  // the call's arguments.
  void SetOnProxyBasedPrimitive(
      std::function<void(const std::string& primitiveName, const std::string& progId,
                         const std::string& mixerName)>
          hook);

 private:
  void InsertPrimitive(const std::string& primitiveName, const std::string& progId);
  bool CallEach(std::string_view member, std::span<const Variant> args);
  static void Detach(const std::shared_ptr<SimSceneNode>& node);

  mutable std::mutex stateMutex;
  std::shared_ptr<SimSceneNode> activeObject;
  std::int32_t currentFrame = 0;
  bool onOutput = false;
  std::function<void(const std::string&, const std::string&, const std::string&)> onProxy;
  std::weak_ptr<SimApplication> application;
  std::int32_t frameBuffer = 0;
  std::int32_t insertFrame = 0;
  std::vector<std::shared_ptr<SimSceneNode>> nodes;
};

// Scene node: Visible, Name (get and put), InTime, OutTime (get and put),
// Scene, Properties. The node holds its scene weakly (the scene holds the
// node): whoever holds the node keeps the scene alive.
class SimSceneNode : public SimObject {
 public:
  SimSceneNode();
  void SetVisible(bool visible);
  void SetName(std::string name);
  std::string Name() const;
  void SetInTime(std::int32_t frame);
  std::int32_t InTime() const;
  void SetOutTime(std::int32_t frame);
  std::int32_t OutTime() const;
  void SetScene(const std::shared_ptr<SimScene>& scene);

  // The primitive the host holds for this node (null: none) and the access
  // object made for it (null unless the scene inserted a primitive here).
  ObjectRef Primitive() const;
  std::shared_ptr<SimPrimAccess> Access() const;

  // The property object of that name (exact match), created when missing.
  std::shared_ptr<SimPropertyObject> AddProperties(const std::string& objectName);
  // The property object of that name, or null.
  std::shared_ptr<SimPropertyObject> FindProperties(const std::string& objectName) const;
  void RemoveProperties(const std::string& objectName);
  // When set, Properties creates a missing property object instead of
  // returning none. Off by default.
  void SetCreatePropertiesOnDemand(bool create);

 private:
  friend class SimScene;

  mutable std::mutex stateMutex;
  bool visible = true;
  std::string name;
  std::int32_t inTime = 0;
  std::int32_t outTime = 0;
  std::weak_ptr<SimScene> scene;
  std::map<std::string, std::shared_ptr<SimPropertyObject>> properties;
  bool createOnDemand = false;
  bool inScene = false;
  ObjectRef primitive;
  std::shared_ptr<SimPrimAccess> access;
};

// Property object: Value(item), get and put. A missing item reads as empty.
class SimPropertyObject : public SimObject {
 public:
  SimPropertyObject();
  Variant Get(const std::string& item) const;
  void Set(const std::string& item, Variant value);
  bool HasItem(const std::string& item) const;
  std::map<std::string, Variant> Items() const;

 private:
  mutable std::mutex stateMutex;
  std::map<std::string, Variant> items;
};

// Primitive access object: Node, FrameBuffer, Transform.
class SimPrimAccess : public SimObject {
 public:
  SimPrimAccess();
  void SetNode(std::shared_ptr<SimSceneNode> node);  // null: none
  std::shared_ptr<SimSceneNode> Node() const;
  void SetFrameBuffer(std::int32_t buffer);
  std::int32_t FrameBuffer() const;
  // The matrix of the last Transform call (empty before any).
  std::vector<double> LastTransform() const;

 private:
  mutable std::mutex stateMutex;
  std::shared_ptr<SimSceneNode> node;
  std::int32_t frameBuffer = 0;
  std::vector<double> lastTransform;
};

}  // namespace palvo::sim
