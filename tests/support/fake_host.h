// A fake of the host application's automation objects, in C++, for tests.
//
// Every fake object is a LateBound with a table of members (name -> handler).
// It records each call it receives (member, kind, arguments, outcome) and
// each name lookup, and on demand lacks any member (RemoveMember) or raises an
// automation error from it (RaiseError). Member names are matched ignoring
// ASCII case, as automation does.
//
// The default members check the call kind and the argument count and types the
// way the host's automation layer would: a property read as a method, a put
// on a read-only property, a missing argument or a number where a text is
// expected raises an automation error, so a wrapper that calls wrongly fails.
//
// The application's WaitForNextFrame is driven by the test: it blocks until
// the test pushes a frame number (or -1) for that buffer. Nothing here sleeps
// or reads the clock, except that the Await helpers give up after a generous
// bound so that a broken caller fails its test instead of hanging it.
//
// All fake objects are safe to call from several threads; handlers run
// without the object's table lock held, so a handler may call other fakes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/late_bound.h"

namespace palvo {

// Readable Variant, CallKind and CallStatus values in test failure messages.
void PrintTo(const Variant& value, std::ostream* os);
void PrintTo(CallKind kind, std::ostream* os);
void PrintTo(CallStatus status, std::ostream* os);

}  // namespace palvo

namespace palvo::test {

// Thrown by a member handler to make the call end with an automation error.
struct FakeAutomationError {};

struct FakeCall {
  std::uint64_t sequence = 0;  // order of entry across all fake objects
  std::string member;          // the member's name as the fake spells it
  CallKind kind = CallKind::Method;
  std::vector<Variant> args;   // for a put, the value is the last argument
  CallStatus status = CallStatus::Ok;  // Ok while a call is still running
};

void PrintTo(const FakeCall& call, std::ostream* os);

class FakeObject : public LateBound {
 public:
  using Handler = std::function<Variant(CallKind kind, std::span<const Variant> args)>;
  using Body = std::function<Variant(std::span<const Variant> args)>;
  using Setter = std::function<void(std::span<const Variant> index, const Variant& value)>;

  explicit FakeObject(std::string typeName);
  FakeObject(const FakeObject&) = delete;
  FakeObject& operator=(const FakeObject&) = delete;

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

  std::vector<FakeCall> Calls() const;
  std::vector<FakeCall> CallsTo(std::string_view member) const;
  std::size_t CallCount(std::string_view member) const;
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
  };
  Entry* Find(std::string_view name);
  const Entry* Find(std::string_view name) const;

  std::string typeName;
  mutable std::mutex mutex;
  std::vector<Entry> entries;  // the id of a member is its index; never shrinks
  std::vector<FakeCall> calls;
  std::map<std::string, std::size_t> lookups;  // lower-case name -> count
  std::size_t lookupTotal = 0;
};

class FakeCanvas;
class FakeScene;
class FakeSceneNode;
class FakePropertyObject;
class FakePrimAccess;

struct RegisteredProperty {
  std::string objectName;
  std::string propertyName;
  std::int32_t type = 0;
  std::string defaultText;
  std::vector<std::string> list;
  std::string extra;
};

// Application object: ActiveCanvas, RegisterMenuItem, RegisterObject,
// RegisterObjectProperty, RegisterObjectPropertyEditor, MDIFrame, GL,
// ActiveFrameBuffer, FrameBufferPlaying, FrameBufferPlayingHw,
// WaitForNextFrame.
class FakeApplication : public FakeObject {
 public:
  FakeApplication();

  void SetActiveCanvas(std::shared_ptr<FakeCanvas> canvas);  // null: none
  void SetActiveFrameBuffer(std::int32_t buffer);
  void SetPlaying(std::int32_t buffer, bool software, bool hardware);

  // The next WaitForNextFrame(buffer) returns `frame`; frames are queued per
  // buffer and handed out in order. EndFrames queues -1.
  void PushFrame(std::int32_t buffer, std::int32_t frame);
  void EndFrames(std::int32_t buffer) { PushFrame(buffer, -1); }
  // Every waiting and later WaitForNextFrame returns -1 at once, queued
  // frames or not (for tearing a test down).
  void ReleaseWaiters();
  // WaitForNextFrame(buffer) calls entered so far.
  std::uint64_t WaitCalls(std::int32_t buffer) const;
  // Blocks until `count` WaitForNextFrame(buffer) calls have been entered (the
  // caller has handled the frames returned before the last of them). False if
  // that does not happen within a generous bound.
  bool AwaitWaitCalls(std::int32_t buffer, std::uint64_t count);

  // RegisterObjectProperty calls, in the order received.
  std::vector<RegisteredProperty> RegisteredProperties() const;
  std::vector<std::string> RegisteredPropertyNames() const;

  // Runs inside MDIFrame with its arguments (the host creates the hosted
  // control there).
  void SetOnMDIFrame(std::function<void(std::span<const Variant> args)> hook);
  // The GL object handed out by the last GL call (expired once released).
  std::weak_ptr<LateBound> LastGL() const;

 private:
  struct FrameQueue {
    std::deque<std::int32_t> frames;
    std::uint64_t waitCalls = 0;
  };
  Variant WaitForNextFrame(std::int32_t buffer);

  mutable std::mutex stateMutex;
  std::shared_ptr<FakeCanvas> activeCanvas;
  std::int32_t activeFrameBuffer = 0;
  std::map<std::int32_t, std::pair<bool, bool>> playing;  // buffer -> software, hardware
  std::vector<RegisteredProperty> registered;
  std::function<void(std::span<const Variant>)> onMDIFrame;
  std::weak_ptr<LateBound> lastGl;

  mutable std::mutex frameMutex;
  std::condition_variable frameChanged;
  std::map<std::int32_t, FrameQueue> frameQueues;
  bool released = false;
};

// Canvas: Scene, RenderToZorvid.
class FakeCanvas : public FakeObject {
 public:
  FakeCanvas();
  void SetScene(std::shared_ptr<FakeScene> scene);
  void SetRenderToZorvid(bool value);

 private:
  mutable std::mutex stateMutex;
  std::shared_ptr<FakeScene> scene;
  bool renderToZorvid = false;
};

// Scene: ActiveObject, ProxyBasedPrimitive, Select, CurrentFrame, IsOnOutput.
class FakeScene : public FakeObject {
 public:
  FakeScene();
  void SetActiveObject(std::shared_ptr<FakeSceneNode> node);  // null: none
  void SetCurrentFrame(std::int32_t frame);
  void SetOnOutput(bool onOutput);
  // Runs inside ProxyBasedPrimitive (the host creates the primitive there).
  void SetOnProxyBasedPrimitive(
      std::function<void(const std::string& primitiveName, const std::string& progId,
                         const std::string& mixerName)>
          hook);

 private:
  mutable std::mutex stateMutex;
  std::shared_ptr<FakeSceneNode> activeObject;
  std::int32_t currentFrame = 0;
  bool onOutput = false;
  std::function<void(const std::string&, const std::string&, const std::string&)> onProxy;
};

// Scene node: Visible, Name (get and put), InTime, OutTime (get and put),
// Scene, Properties. The node holds its scene weakly (the scene usually holds
// the node as its active object): keep the scene alive in the test.
class FakeSceneNode : public FakeObject {
 public:
  FakeSceneNode();
  void SetVisible(bool visible);
  void SetName(std::string name);
  std::string Name() const;
  void SetInTime(std::int32_t frame);
  std::int32_t OutTime() const;
  void SetScene(const std::shared_ptr<FakeScene>& scene);

  // The property object of that name (exact match), created when missing.
  std::shared_ptr<FakePropertyObject> AddProperties(const std::string& objectName);
  // The property object of that name, or null.
  std::shared_ptr<FakePropertyObject> FindProperties(const std::string& objectName) const;
  void RemoveProperties(const std::string& objectName);
  // When set, Properties creates a missing property object instead of
  // returning none. Off by default.
  void SetCreatePropertiesOnDemand(bool create);

 private:
  mutable std::mutex stateMutex;
  bool visible = true;
  std::string name;
  std::int32_t inTime = 0;
  std::int32_t outTime = 0;
  std::weak_ptr<FakeScene> scene;
  std::map<std::string, std::shared_ptr<FakePropertyObject>> properties;
  bool createOnDemand = false;
};

// Property object: Value(item), get and put. A missing item reads as empty.
class FakePropertyObject : public FakeObject {
 public:
  FakePropertyObject();
  Variant Get(const std::string& item) const;
  void Set(const std::string& item, Variant value);
  bool HasItem(const std::string& item) const;
  std::map<std::string, Variant> Items() const;

 private:
  mutable std::mutex stateMutex;
  std::map<std::string, Variant> items;
};

// Primitive access object: Node, FrameBuffer, Transform.
class FakePrimAccess : public FakeObject {
 public:
  FakePrimAccess();
  void SetNode(std::shared_ptr<FakeSceneNode> node);  // null: none
  void SetFrameBuffer(std::int32_t buffer);
  // The matrix of the last Transform call (empty before any).
  std::vector<double> LastTransform() const;

 private:
  mutable std::mutex stateMutex;
  std::shared_ptr<FakeSceneNode> node;
  std::int32_t frameBuffer = 0;
  std::vector<double> lastTransform;
};

}  // namespace palvo::test
