/*
 * Answers late-bound calls from in-memory state, so tests can drive wrapper code with no real
 * host. A caller turns a name into an index with GetMemberId and passes it to Invoke, which logs
 * the call under the table mutex and runs a copy of the handler after unlocking. The derived fakes
 * register handlers in their constructors; these check arguments, then use fields that the
 * test-side setters and getters share with them under stateMutex. Frame delivery has its own mutex
 * and condition variable.
 */
#include "tests/support/fake_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

namespace palvo {

void PrintTo(const Variant& value, std::ostream* os) {
  // Each accessor is dereferenced without a null check, which holds only inside the case of its
  // own type. A tag that matches no case reaches the final "?".
  switch (value.GetType()) {
    case Variant::Type::Empty:
      *os << "Empty";
      return;
    case Variant::Type::Int32:
      *os << "Int32(" << *value.AsInt32() << ")";
      return;
    case Variant::Type::Bool:
      *os << "Bool(" << (*value.AsBool() ? "true" : "false") << ")";
      return;
    case Variant::Type::Double:
      *os << "Double(" << *value.AsDouble() << ")";
      return;
    case Variant::Type::Text:
      *os << "Text(\"" << *value.AsText() << "\")";
      return;
    case Variant::Type::Object:
      *os << "Object(" << value.AsObject().get() << ")";
      return;
    case Variant::Type::TextArray: {
      *os << "TextArray[";
      // Empty for the first element and a comma afterwards, so two texts print as TextArray["a",
      // "b"] and an empty array as TextArray[].
      const char* sep = "";
      for (const std::string& s : *value.AsTextArray()) {
        *os << sep << '"' << s << '"';
        sep = ", ";
      }
      *os << "]";
      return;
    }
    case Variant::Type::DoubleArray: {
      *os << "DoubleArray[";
      const char* sep = "";
      for (double d : *value.AsDoubleArray()) {
        *os << sep << d;
        sep = ", ";
      }
      *os << "]";
      return;
    }
  }
  *os << "?";
}

void PrintTo(CallKind kind, std::ostream* os) {
  switch (kind) {
    case CallKind::Method:
      *os << "Method";
      return;
    case CallKind::PropertyGet:
      *os << "PropertyGet";
      return;
    case CallKind::PropertyPut:
      *os << "PropertyPut";
      return;
  }
  *os << "?";
}

void PrintTo(CallStatus status, std::ostream* os) {
  switch (status) {
    case CallStatus::Ok:
      *os << "Ok";
      return;
    case CallStatus::NoMember:
      *os << "NoMember";
      return;
    case CallStatus::AutomationError:
      *os << "AutomationError";
      return;
  }
  *os << "?";
}

}  // namespace palvo

namespace palvo::test {

namespace {

// Shared by all fake objects, so calls on different objects can be ordered by number. It is atomic
// because each object has its own mutex, which can't guard it.
std::atomic<std::uint64_t> nextSequence{1};

// Upper bound of the Await helpers: far beyond any honest wait in a test.
constexpr auto kAwaitBound = std::chrono::seconds(30);

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

// The size test must come first: std::equal gets no end for b and would read past it if b were
// shorter.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Lower(x) == Lower(y);
         });
}

// A null pointer becomes an Empty variant, which is how the fakes report "none", instead of an
// Object variant around null.
Variant ObjectOrEmpty(std::shared_ptr<LateBound> object) {
  return object != nullptr ? Variant(ObjectRef(std::move(object))) : Variant();
}

}  // namespace

// A seventh call that passes 1 to GL prints as #7 GL Method(Int32(1)) -> Ok.
void PrintTo(const FakeCall& call, std::ostream* os) {
  *os << "#" << call.sequence << " " << call.member << " ";
  palvo::PrintTo(call.kind, os);
  *os << "(";
  const char* sep = "";
  for (const Variant& arg : call.args) {
    *os << sep;
    palvo::PrintTo(arg, os);
    sep = ", ";
  }
  *os << ") -> ";
  palvo::PrintTo(call.status, os);
}

// ---------------------------------------------------------------------------
// FakeObject

FakeObject::FakeObject(std::string typeName) : typeName(std::move(typeName)) {}

// Neither overload locks, so the caller must hold mutex and drop the pointer before unlocking, as
// a later push_back can move the entries. Removed members are found too.
FakeObject::Entry* FakeObject::Find(std::string_view name) {
  for (Entry& e : entries) {
    if (SameName(e.name, name)) return &e;
  }
  return nullptr;
}

const FakeObject::Entry* FakeObject::Find(std::string_view name) const {
  for (const Entry& e : entries) {
    if (SameName(e.name, name)) return &e;
  }
  return nullptr;
}

MemberId FakeObject::GetMemberId(std::string_view name) {
  // Lookups are counted before the search, so failed ones count as well. The id is the entry's
  // index: the third member registered gets 2. A removed member is skipped but keeps its slot, so
  // the ids of the others stay right.
  std::lock_guard lock(mutex);
  ++lookupTotal;
  ++lookups[LowerCase(name)];
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].present && SameName(entries[i].name, name)) return static_cast<MemberId>(i);
  }
  return kNoMember;
}

CallStatus FakeObject::Invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                              Variant* result) {
  Handler handler;
  // Drawn before the lock, so it marks entry into Invoke; with several threads the log may hold a
  // higher number ahead of a lower one.
  std::uint64_t sequence = nextSequence++;
  CallStatus status = CallStatus::Ok;
  {
    std::lock_guard lock(mutex);
    // An id outside the table has no entry to name in a record, so it returns without logging.
    if (id < 0 || static_cast<std::size_t>(id) >= entries.size()) return CallStatus::NoMember;
    const Entry& e = entries[static_cast<std::size_t>(id)];
    // Removal wins over a forced error: a member that is both removed and raising answers
    // NoMember. Either way the handler does not run.
    if (!e.present) {
      status = CallStatus::NoMember;
    } else if (e.raising) {
      status = CallStatus::AutomationError;
    } else {
      handler = e.handler;
    }
    // Logged before the handler runs, with the arguments copied out of the caller's span, so a
    // test can see a call that is still blocked, such as WaitForNextFrame.
    calls.push_back(FakeCall{sequence, e.name, kind, {args.begin(), args.end()}, status});
  }
  if (status != CallStatus::Ok) return status;

  try {
    // A member with a null handler succeeds and gives Empty. The result is written only on success
    // and not for a put, so otherwise the caller's variable keeps its old value.
    Variant value = handler ? handler(kind, args) : Variant();
    if (result != nullptr && kind != CallKind::PropertyPut) *result = std::move(value);
  } catch (const FakeAutomationError&) {
    status = CallStatus::AutomationError;
    std::lock_guard lock(mutex);
    // The log may have grown or been cleared while the handler ran, so the record is found again
    // by sequence number, not by a saved index. If ClearCalls removed it, only the returned status
    // tells of the error.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->sequence == sequence) {
        it->status = status;
        break;
      }
    }
  }
  return status;
}

void FakeObject::SetMember(std::string_view name, Handler handler) {
  std::lock_guard lock(mutex);
  // Replacing keeps the slot, and with it any id a caller has stored. A flag set by RaiseError
  // survives too, so the new handler does not run until that is turned off.
  if (Entry* e = Find(name)) {
    e->handler = std::move(handler);
    e->present = true;
    return;
  }
  entries.push_back(Entry{std::string(name), std::move(handler)});
}

void FakeObject::RemoveMember(std::string_view name) {
  std::lock_guard lock(mutex);
  // An unknown name is ignored here, and in RestoreMember and RaiseError too: a member must be
  // registered before it can be removed or made to fail.
  if (Entry* e = Find(name)) e->present = false;
}

void FakeObject::RestoreMember(std::string_view name) {
  std::lock_guard lock(mutex);
  if (Entry* e = Find(name)) e->present = true;
}

void FakeObject::RaiseError(std::string_view name, bool raise) {
  std::lock_guard lock(mutex);
  if (Entry* e = Find(name)) e->raising = raise;
}

bool FakeObject::HasMember(std::string_view name) const {
  std::lock_guard lock(mutex);
  const Entry* e = Find(name);
  return e != nullptr && e->present;
}

std::vector<FakeCall> FakeObject::Calls() const {
  std::lock_guard lock(mutex);
  return calls;
}

std::vector<FakeCall> FakeObject::CallsTo(std::string_view member) const {
  std::lock_guard lock(mutex);
  std::vector<FakeCall> out;
  for (const FakeCall& c : calls) {
    if (SameName(c.member, member)) out.push_back(c);
  }
  return out;
}

std::size_t FakeObject::CallCount(std::string_view member) const {
  // CallsTo takes the lock, so none is taken here: std::mutex is not recursive, and one thread
  // must not lock it twice.
  return CallsTo(member).size();
}

void FakeObject::ClearCalls() {
  std::lock_guard lock(mutex);
  calls.clear();
}

std::size_t FakeObject::LookupCount() const {
  std::lock_guard lock(mutex);
  return lookupTotal;
}

std::size_t FakeObject::LookupCount(std::string_view name) const {
  std::lock_guard lock(mutex);
  auto it = lookups.find(LowerCase(name));
  return it == lookups.end() ? 0 : it->second;
}

FakeObject::Handler FakeObject::Method(std::size_t arity, Body body) {
  // With arity 3, a call with two or four arguments, or a property get, throws before body runs;
  // bodies can therefore index their arguments below arity without checking. A null body gives
  // Empty.
  return [arity, body = std::move(body)](CallKind kind, std::span<const Variant> args) {
    if (kind != CallKind::Method || args.size() != arity) throw FakeAutomationError{};
    return body ? body(args) : Variant();
  };
}

FakeObject::Handler FakeObject::Property(std::size_t indexArity, Body get, Setter put) {
  return [indexArity, get = std::move(get), put = std::move(put)](
             CallKind kind, std::span<const Variant> args) -> Variant {
    if (kind == CallKind::PropertyGet && get && args.size() == indexArity) return get(args);
    // The value comes last on a put: with indexArity 1, setting item "x" to 5 arrives as {"x", 5},
    // so first(1) is the index and back() the value. A call that fits neither branch ends in the
    // error.
    if (kind == CallKind::PropertyPut && put && args.size() == indexArity + 1) {
      put(args.first(indexArity), args.back());
      return Variant();
    }
    throw FakeAutomationError{};
  };
}

std::string FakeObject::TextArg(const Variant& v) {
  // Another type shows as a null pointer, which becomes the error that Invoke catches. The result
  // is a copy, so it outlives the argument.
  if (const std::string* s = v.AsText()) return *s;
  throw FakeAutomationError{};
}

std::int32_t FakeObject::Int32Arg(const Variant& v) {
  std::int32_t n = 0;
  if (!v.ToInt32(&n)) throw FakeAutomationError{};
  return n;
}

std::vector<std::string> FakeObject::TextArrayArg(const Variant& v) {
  if (const auto* a = v.AsTextArray()) return *a;
  throw FakeAutomationError{};
}

std::vector<double> FakeObject::DoubleArrayArg(const Variant& v) {
  if (const auto* a = v.AsDoubleArray()) return *a;
  throw FakeAutomationError{};
}

// ---------------------------------------------------------------------------
// FakeApplication

FakeApplication::FakeApplication() : FakeObject("Application") {
  // Handlers may capture this because fakes can't be copied and own their handler table. They lock
  // stateMutex, not the table mutex, which Invoke has released by then.
  SetMember("ActiveCanvas", ReadOnly([this](auto) {
              std::lock_guard lock(stateMutex);
              return ObjectOrEmpty(activeCanvas);
            }));
  SetMember("RegisterMenuItem", Method(3, [](std::span<const Variant> a) {
              for (const Variant& arg : a) TextArg(arg);
              return Variant(std::int32_t{0});
            }));
  SetMember("RegisterObject", Method(1, [](std::span<const Variant> a) {
              TextArg(a[0]);
              return Variant(std::int32_t{0});
            }));
  SetMember("RegisterObjectProperty", Method(6, [this](std::span<const Variant> a) {
              // All six conversions finish before the push_back, so a call with one wrong type
              // raises the error and adds nothing to registered.
              RegisteredProperty p{TextArg(a[0]),      TextArg(a[1]),      Int32Arg(a[2]),
                                   TextArg(a[3]),      TextArrayArg(a[4]), TextArg(a[5])};
              std::lock_guard lock(stateMutex);
              registered.push_back(std::move(p));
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
              for (std::size_t i = 1; i <= 8; ++i) Int32Arg(a[i]);
              TextArg(a[9]);
              std::function<void(std::span<const Variant>)> hook;
              {
                std::lock_guard lock(stateMutex);
                // Copied out so the hook runs without stateMutex held; otherwise a hook that read
                // ActiveCanvas or called SetActiveCanvas would deadlock.
                hook = onMDIFrame;
              }
              if (hook) hook(a);
              return Variant();
            }));
  SetMember("GL", Method(1, [this](std::span<const Variant> a) {
              Int32Arg(a[0]);
              auto gl = std::make_shared<FakeObject>("GL");
              std::lock_guard lock(stateMutex);
              // Kept weakly, so this object adds no owner: once the caller drops the returned
              // variant and its copies, the pointer from LastGL expires.
              lastGl = gl;
              return Variant(ObjectRef(gl));
            }));
  SetMember("ActiveFrameBuffer", ReadOnly([this](auto) {
              std::lock_guard lock(stateMutex);
              return Variant(activeFrameBuffer);
            }));
  SetMember("FrameBufferPlaying", Method(1, [this](std::span<const Variant> a) {
              std::int32_t buffer = Int32Arg(a[0]);
              std::lock_guard lock(stateMutex);
              // Using find keeps a query from adding an entry; a buffer not yet passed to
              // SetPlaying counts as not playing, in software or hardware.
              auto it = playing.find(buffer);
              return Variant(it != playing.end() && it->second.first);
            }));
  SetMember("FrameBufferPlayingHw", Method(1, [this](std::span<const Variant> a) {
              std::int32_t buffer = Int32Arg(a[0]);
              std::lock_guard lock(stateMutex);
              auto it = playing.find(buffer);
              return Variant(it != playing.end() && it->second.second);
            }));
  SetMember("WaitForNextFrame", Method(1, [this](std::span<const Variant> a) {
              return WaitForNextFrame(Int32Arg(a[0]));
            }));
}

void FakeApplication::SetActiveCanvas(std::shared_ptr<FakeCanvas> canvas) {
  std::lock_guard lock(stateMutex);
  activeCanvas = std::move(canvas);
}

void FakeApplication::SetActiveFrameBuffer(std::int32_t buffer) {
  std::lock_guard lock(stateMutex);
  activeFrameBuffer = buffer;
}

void FakeApplication::SetPlaying(std::int32_t buffer, bool software, bool hardware) {
  std::lock_guard lock(stateMutex);
  playing[buffer] = {software, hardware};
}

Variant FakeApplication::WaitForNextFrame(std::int32_t buffer) {
  std::unique_lock lock(frameMutex);
  // The reference stays valid while the wait unlocks frameMutex: inserting other buffers into a
  // std::map does not move its elements, and none are erased.
  FrameQueue& queue = frameQueues[buffer];
  ++queue.waitCalls;
  // Wakes AwaitWaitCalls, which watches waitCalls. The count must go up before the wait, or a test
  // could not tell that the caller is about to block.
  frameChanged.notify_all();
  frameChanged.wait(lock, [&] { return released || !queue.frames.empty(); });
  if (released) return Variant(std::int32_t{-1});
  std::int32_t frame = queue.frames.front();
  queue.frames.pop_front();
  return Variant(frame);
}

void FakeApplication::PushFrame(std::int32_t buffer, std::int32_t frame) {
  std::lock_guard lock(frameMutex);
  frameQueues[buffer].frames.push_back(frame);
  // Waiters for other buffers and AwaitWaitCalls share this condition variable, so notify_one
  // could wake one whose condition is still false and leave the right one asleep.
  frameChanged.notify_all();
}

void FakeApplication::ReleaseWaiters() {
  std::lock_guard lock(frameMutex);
  released = true;
  frameChanged.notify_all();
}

std::uint64_t FakeApplication::WaitCalls(std::int32_t buffer) const {
  std::lock_guard lock(frameMutex);
  auto it = frameQueues.find(buffer);
  return it == frameQueues.end() ? 0 : it->second.waitCalls;
}

bool FakeApplication::AwaitWaitCalls(std::int32_t buffer, std::uint64_t count) {
  std::unique_lock lock(frameMutex);
  // After a test pushes one frame, a count of 2 shows that the caller took it and came back for
  // the next. A count of 0 is met at once, and a buffer not seen before gets an empty queue.
  return frameChanged.wait_for(lock, kAwaitBound,
                               [&] { return frameQueues[buffer].waitCalls >= count; });
}

std::vector<RegisteredProperty> FakeApplication::RegisteredProperties() const {
  std::lock_guard lock(stateMutex);
  return registered;
}

std::vector<std::string> FakeApplication::RegisteredPropertyNames() const {
  std::lock_guard lock(stateMutex);
  std::vector<std::string> names;
  for (const RegisteredProperty& p : registered) names.push_back(p.propertyName);
  return names;
}

void FakeApplication::SetOnMDIFrame(std::function<void(std::span<const Variant>)> hook) {
  std::lock_guard lock(stateMutex);
  onMDIFrame = std::move(hook);
}

std::weak_ptr<LateBound> FakeApplication::LastGL() const {
  std::lock_guard lock(stateMutex);
  return lastGl;
}

// ---------------------------------------------------------------------------
// FakeCanvas

FakeCanvas::FakeCanvas() : FakeObject("Canvas") {
  SetMember("Scene", ReadOnly([this](auto) {
              std::lock_guard lock(stateMutex);
              return ObjectOrEmpty(scene);
            }));
  // Registered as a method with no arguments, so a wrapper that reads it as a property gets the
  // error from Method.
  SetMember("RenderToZorvid", Method(0, [this](auto) {
              std::lock_guard lock(stateMutex);
              return Variant(renderToZorvid);
            }));
}

void FakeCanvas::SetScene(std::shared_ptr<FakeScene> newScene) {
  std::lock_guard lock(stateMutex);
  scene = std::move(newScene);
}

void FakeCanvas::SetRenderToZorvid(bool value) {
  std::lock_guard lock(stateMutex);
  renderToZorvid = value;
}

// ---------------------------------------------------------------------------
// FakeScene

FakeScene::FakeScene() : FakeObject("Scene") {
  SetMember("ActiveObject", ReadOnly([this](auto) {
              std::lock_guard lock(stateMutex);
              return ObjectOrEmpty(activeObject);
            }));
  SetMember("ProxyBasedPrimitive", Method(3, [this](std::span<const Variant> a) {
              std::string primitiveName = TextArg(a[0]);
              std::string progId = TextArg(a[1]);
              std::string mixerName = TextArg(a[2]);
              std::function<void(const std::string&, const std::string&, const std::string&)>
                  hook;
              {
                std::lock_guard lock(stateMutex);
                // Copied so that it runs unlocked: a hook may then call this scene's setters, such
                // as SetActiveObject for a node it creates, which take stateMutex.
                hook = onProxy;
              }
              if (hook) hook(primitiveName, progId, mixerName);
              return Variant();
            }));
  SetMember("Select", Method(2, [](std::span<const Variant> a) {
              TextArg(a[0]);
              Int32Arg(a[1]);
              return Variant();
            }));
  SetMember("CurrentFrame", ReadOnly([this](auto) {
              std::lock_guard lock(stateMutex);
              return Variant(currentFrame);
            }));
  SetMember("IsOnOutput", Method(0, [this](auto) {
              std::lock_guard lock(stateMutex);
              return Variant(onOutput);
            }));
}

void FakeScene::SetActiveObject(std::shared_ptr<FakeSceneNode> node) {
  std::lock_guard lock(stateMutex);
  activeObject = std::move(node);
}

void FakeScene::SetCurrentFrame(std::int32_t frame) {
  std::lock_guard lock(stateMutex);
  currentFrame = frame;
}

void FakeScene::SetOnOutput(bool value) {
  std::lock_guard lock(stateMutex);
  onOutput = value;
}

void FakeScene::SetOnProxyBasedPrimitive(
    std::function<void(const std::string&, const std::string&, const std::string&)> hook) {
  std::lock_guard lock(stateMutex);
  onProxy = std::move(hook);
}

// ---------------------------------------------------------------------------
// FakeSceneNode

FakeSceneNode::FakeSceneNode() : FakeObject("SceneNode") {
  SetMember("Visible", ReadOnly([this](auto) {
              std::lock_guard lock(stateMutex);
              return Variant(visible);
            }));
  SetMember("Name", Property(
                        0,
                        [this](auto) {
                          std::lock_guard lock(stateMutex);
                          return Variant(name);
                        },
                        [this](auto, const Variant& value) {
                          // Converted before the assignment, so a put of a value that is not text
                          // leaves the old name in place.
                          std::string text = TextArg(value);
                          std::lock_guard lock(stateMutex);
                          name = std::move(text);
                        }));
  SetMember("InTime", ReadOnly([this](auto) {
              std::lock_guard lock(stateMutex);
              return Variant(inTime);
            }));
  SetMember("OutTime", Property(
                           0,
                           [this](auto) {
                             std::lock_guard lock(stateMutex);
                             return Variant(outTime);
                           },
                           [this](auto, const Variant& value) {
                             std::int32_t frame = Int32Arg(value);
                             std::lock_guard lock(stateMutex);
                             outTime = frame;
                           }));
  SetMember("Scene", ReadOnly([this](auto) {
              std::lock_guard lock(stateMutex);
              return ObjectOrEmpty(scene.lock());
            }));
  SetMember("Properties", Method(1, [this](std::span<const Variant> a) {
              std::string objectName = TextArg(a[0]);
              // One lock covers search and insertion, so two threads asking for the same missing
              // name get the same object. It stays in properties, where FindProperties also sees
              // it. Unlike member names, these names are case-sensitive.
              std::lock_guard lock(stateMutex);
              auto it = properties.find(objectName);
              if (it != properties.end()) return ObjectOrEmpty(it->second);
              if (!createOnDemand) return Variant();
              auto created = std::make_shared<FakePropertyObject>();
              properties.emplace(objectName, created);
              return ObjectOrEmpty(created);
            }));
}

void FakeSceneNode::SetVisible(bool value) {
  std::lock_guard lock(stateMutex);
  visible = value;
}

void FakeSceneNode::SetName(std::string value) {
  std::lock_guard lock(stateMutex);
  name = std::move(value);
}

std::string FakeSceneNode::Name() const {
  std::lock_guard lock(stateMutex);
  return name;
}

void FakeSceneNode::SetInTime(std::int32_t frame) {
  std::lock_guard lock(stateMutex);
  inTime = frame;
}

std::int32_t FakeSceneNode::OutTime() const {
  std::lock_guard lock(stateMutex);
  return outTime;
}

void FakeSceneNode::SetScene(const std::shared_ptr<FakeScene>& value) {
  std::lock_guard lock(stateMutex);
  scene = value;
}

std::shared_ptr<FakePropertyObject> FakeSceneNode::AddProperties(const std::string& objectName) {
  std::lock_guard lock(stateMutex);
  auto& slot = properties[objectName];
  // For a new name, operator[] has just inserted a null pointer; an existing object is returned
  // with its items kept.
  if (slot == nullptr) slot = std::make_shared<FakePropertyObject>();
  return slot;
}

std::shared_ptr<FakePropertyObject> FakeSceneNode::FindProperties(
    const std::string& objectName) const {
  std::lock_guard lock(stateMutex);
  auto it = properties.find(objectName);
  return it == properties.end() ? nullptr : it->second;
}

void FakeSceneNode::RemoveProperties(const std::string& objectName) {
  std::lock_guard lock(stateMutex);
  // Only the node's reference goes: a caller that holds the object can still use it, while the
  // next AddProperties makes a fresh one.
  properties.erase(objectName);
}

void FakeSceneNode::SetCreatePropertiesOnDemand(bool create) {
  std::lock_guard lock(stateMutex);
  createOnDemand = create;
}

// ---------------------------------------------------------------------------
// FakePropertyObject

FakePropertyObject::FakePropertyObject() : FakeObject("PropertyObject") {
  // The handlers take no lock, since Get and Set lock stateMutex themselves. Tests that call those
  // two directly leave no entry in the call log.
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

Variant FakePropertyObject::Get(const std::string& item) const {
  std::lock_guard lock(stateMutex);
  auto it = items.find(item);
  // A missing item and one stored as Empty read alike; HasItem tells them apart.
  return it == items.end() ? Variant() : it->second;
}

void FakePropertyObject::Set(const std::string& item, Variant value) {
  std::lock_guard lock(stateMutex);
  items[item] = std::move(value);
}

bool FakePropertyObject::HasItem(const std::string& item) const {
  std::lock_guard lock(stateMutex);
  return items.count(item) != 0;
}

std::map<std::string, Variant> FakePropertyObject::Items() const {
  std::lock_guard lock(stateMutex);
  return items;
}

// ---------------------------------------------------------------------------
// FakePrimAccess

FakePrimAccess::FakePrimAccess() : FakeObject("PrimAccess") {
  SetMember("Node", ReadOnly([this](auto) {
              std::lock_guard lock(stateMutex);
              return ObjectOrEmpty(node);
            }));
  SetMember("FrameBuffer", ReadOnly([this](auto) {
              std::lock_guard lock(stateMutex);
              return Variant(frameBuffer);
            }));
  SetMember("Transform", Method(3, [this](std::span<const Variant> a) {
              // The matrix is stored only after all three arguments convert, so a failed call
              // keeps the previous one. Its length is not checked, and the two integers remain
              // only in the call log.
              std::vector<double> matrix = DoubleArrayArg(a[0]);
              Int32Arg(a[1]);
              Int32Arg(a[2]);
              std::lock_guard lock(stateMutex);
              lastTransform = std::move(matrix);
              return Variant();
            }));
}

void FakePrimAccess::SetNode(std::shared_ptr<FakeSceneNode> value) {
  std::lock_guard lock(stateMutex);
  node = std::move(value);
}

void FakePrimAccess::SetFrameBuffer(std::int32_t buffer) {
  std::lock_guard lock(stateMutex);
  frameBuffer = buffer;
}

std::vector<double> FakePrimAccess::LastTransform() const {
  std::lock_guard lock(stateMutex);
  return lastTransform;
}

}  // namespace palvo::test
