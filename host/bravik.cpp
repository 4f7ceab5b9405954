/*
 * Gives the program typed C++ operations on the host application's automation objects, which are
 * reached by member name at run time. An operation packs its arguments into Variants and hands a
 * HostObject helper an index from its wrapper's Member enumeration. That index picks both the name
 * in the wrapper's static table and the id Attach resolved for it, so a wrapper has to be attached
 * before its calls reach the host. The helper converts the result, substitutes the fallback where
 * none is usable, and reduces the call status to go on or stop. Operations that yield a host
 * object attach another wrapper to it.
 */
#include "host/bravik.h"

#include <array>
#include <utility>

namespace palvo {

namespace {

// Host member names, in the order of each wrapper's Member enumeration.
constexpr std::array<std::string_view, static_cast<std::size_t>(BravikApplication::Member::Count)>
    kApplicationNames = {"ActiveCanvas",
                         "RegisterMenuItem",
                         "RegisterObject",
                         "RegisterObjectProperty",
                         "RegisterObjectPropertyEditor",
                         "MDIFrame",
                         "GL",
                         "ActiveFrameBuffer",
                         "FrameBufferPlaying",
                         "FrameBufferPlayingHw",
                         "WaitForNextFrame"};
// Count sizes each of these tables. One name too many fails to compile, but one too few compiles
// and leaves an empty name at the end, so an enumerator and its name have to be added together and
// at the same position.
constexpr std::array<std::string_view, static_cast<std::size_t>(HostCanvas::Member::Count)>
    kCanvasNames = {"Scene", "RenderToZorvid"};
constexpr std::array<std::string_view, static_cast<std::size_t>(HostScene::Member::Count)>
    kSceneNames = {"ActiveObject", "ProxyBasedPrimitive", "Select", "CurrentFrame",
                   "IsOnOutput"};
constexpr std::array<std::string_view, static_cast<std::size_t>(HostSceneNode::Member::Count)>
    kSceneNodeNames = {"Visible", "Name", "InTime", "OutTime", "Scene", "Properties"};
constexpr std::array<std::string_view,
                     static_cast<std::size_t>(HostPropertyObject::Member::Count)>
    kPropertyObjectNames = {"Value"};
constexpr std::array<std::string_view, static_cast<std::size_t>(HostPrimAccess::Member::Count)>
    kPrimAccessNames = {"Node", "FrameBuffer", "Transform"};

template <typename E>
constexpr std::size_t Index(E member) {
  return static_cast<std::size_t>(member);
}

// Copies the characters into the Variant, so an argument does not depend on how long the caller's
// view stays valid.
Variant Text(std::string_view text) { return Variant(std::string(text)); }

// A real boolean is taken as it is; anything else has to convert to an integer first, so 2 gives
// true and 0 gives false. On failure `*out` is left alone and the caller applies its own fallback.
bool ToBool(const Variant& value, bool* out) {
  if (const bool* b = value.AsBool()) {
    *out = *b;
    return true;
  }
  std::int32_t n = 0;
  if (!value.ToInt32(&n)) return false;
  *out = n != 0;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// HostObject

HostObject::HostObject(std::span<const std::string_view> memberNames) : names(memberNames) {}

// Drops the old object and its ids first, so a null argument leaves the wrapper detached instead
// of still bound to the previous object.
bool HostObject::Attach(ObjectRef newObject) {
  Detach();
  if (newObject == nullptr) return false;
  ids.reserve(names.size());
  // Names the host does not know are stored as kNoMember rather than skipped, which keeps ids and
  // names at equal positions. A host without WaitForNextFrame, for example, leaves kNoMember at
  // index 10 and the ten ids before it stay usable.
  for (std::string_view name : names) ids.push_back(newObject->GetMemberId(name));
  object = std::move(newObject);
  return true;
}

void HostObject::Detach() {
  object.reset();
  ids.clear();
}

// The range check also covers the detached state, where `ids` is empty.
bool HostObject::HasMember(std::size_t member) const {
  return object != nullptr && member < ids.size() && ids[member] != kNoMember;
}

// The one place where the wrappers invoke the host. For an absent member the host is not contacted
// and `*result` keeps what it held, which is why the helpers below look at it only after Ok.
CallStatus HostObject::Call(std::size_t member, CallKind kind, std::span<const Variant> args,
                            Variant* result) {
  if (!HasMember(member)) return CallStatus::NoMember;
  return object->Invoke(ids[member], kind, args, result);
}

// An absent member counts as success here, so a caller that must know whether the host really
// acted has to ask Has first.
bool HostObject::CallVoid(std::size_t member, CallKind kind, std::span<const Variant> args) {
  return Call(member, kind, args, nullptr) != CallStatus::AutomationError;
}

// The fallback is stored again after a failed conversion, so the outcome does not depend on what
// ToInt32 leaves behind. With fallback -1, an absent member gives -1 and true, while an automation
// error gives -1 and false: the value alone does not tell the two apart.
bool HostObject::CallInt32(std::size_t member, CallKind kind, std::span<const Variant> args,
                           std::int32_t fallback, std::int32_t* out) {
  Variant result;
  CallStatus status = Call(member, kind, args, &result);
  std::int32_t value = fallback;
  if (status != CallStatus::Ok || !result.ToInt32(&value)) value = fallback;
  if (out != nullptr) *out = value;
  return status != CallStatus::AutomationError;
}

bool HostObject::CallBool(std::size_t member, CallKind kind, std::span<const Variant> args,
                          bool fallback, bool* out) {
  Variant result;
  CallStatus status = Call(member, kind, args, &result);
  bool value = fallback;
  if (status != CallStatus::Ok || !ToBool(result, &value)) value = fallback;
  if (out != nullptr) *out = value;
  return status != CallStatus::AutomationError;
}

// AsText points into the local `result`, so the text is copied out before that Variant goes away.
// Without a usable text the output is cleared, so a name from an earlier call cannot be mistaken
// for this one.
bool HostObject::CallText(std::size_t member, CallKind kind, std::span<const Variant> args,
                          std::string* out) {
  Variant result;
  CallStatus status = Call(member, kind, args, &result);
  if (out != nullptr) {
    const std::string* text = status == CallStatus::Ok ? result.AsText() : nullptr;
    if (text != nullptr) {
      *out = *text;
    } else {
      out->clear();
    }
  }
  return status != CallStatus::AutomationError;
}

// Attaching `out` looks up all of that wrapper's names again, even if the host returns the same
// object as before, so a caller that needs the object repeatedly does better to keep the wrapper.
// Without an object `out` is detached, which releases what it held. `errorMeansNone` changes only
// the return value.
bool HostObject::CallObject(std::size_t member, CallKind kind, std::span<const Variant> args,
                            HostObject* out, bool errorMeansNone) {
  Variant result;
  CallStatus status = Call(member, kind, args, &result);
  if (out != nullptr) {
    ObjectRef value = status == CallStatus::Ok ? result.AsObject() : nullptr;
    if (value != nullptr) {
      out->Attach(std::move(value));
    } else {
      out->Detach();
    }
  }
  return status != CallStatus::AutomationError || errorMeansNone;
}

// ---------------------------------------------------------------------------
// BravikApplication

BravikApplication::BravikApplication() : HostObject(kApplicationNames) {}

bool BravikApplication::ActiveCanvas(HostCanvas* out, bool errorMeansNone) {
  return CallObject(Index(Member::ActiveCanvas), CallKind::PropertyGet, {}, out, errorMeansNone);
}

bool BravikApplication::RegisterMenuItem(std::string_view plugin, std::string_view menuPath,
                                         std::string_view handler) {
  const Variant args[] = {Text(plugin), Text(menuPath), Text(handler)};
  return CallVoid(Index(Member::RegisterMenuItem), CallKind::Method, args);
}

bool BravikApplication::RegisterObject(std::string_view name) {
  const Variant args[] = {Text(name)};
  return CallVoid(Index(Member::RegisterObject), CallKind::Method, args);
}

// The arguments go by position, so their order here is the order the host receives; the list
// travels as one array argument and not as separate ones.
bool BravikApplication::RegisterObjectProperty(std::string_view objectName,
                                               std::string_view propertyName,
                                               std::int32_t type, std::string_view defaultText,
                                               const std::vector<std::string>& list,
                                               std::string_view extra) {
  const Variant args[] = {Text(objectName),  Text(propertyName), Variant(type),
                          Text(defaultText), Variant(list),      Text(extra)};
  return CallVoid(Index(Member::RegisterObjectProperty), CallKind::Method, args);
}

bool BravikApplication::RegisterObjectPropertyEditor(std::string_view objectName,
                                                     std::string_view progId,
                                                     const std::vector<std::string>& list) {
  const Variant args[] = {Text(objectName), Text(progId), Variant(list)};
  return CallVoid(Index(Member::RegisterObjectPropertyEditor), CallKind::Method, args);
}

bool BravikApplication::MDIFrame(std::string_view title, std::int32_t x, std::int32_t y,
                                 std::int32_t width1, std::int32_t height1, std::int32_t width2,
                                 std::int32_t height2, std::int32_t width3,
                                 std::int32_t height3, std::string_view progId) {
  const Variant args[] = {Text(title),      Variant(x),       Variant(y),
                          Variant(width1),  Variant(height1), Variant(width2),
                          Variant(height2), Variant(width3),  Variant(height3),
                          Text(progId)};
  return CallVoid(Index(Member::MDIFrame), CallKind::Method, args);
}

bool BravikApplication::GL(std::int32_t index) {
  const Variant args[] = {Variant(index)};
  Variant result;  // holds the GL object until this call returns
  return Call(Index(Member::GL), CallKind::Method, args, &result) !=
         CallStatus::AutomationError;
}

// Buffer 0 is also the fallback, so a result of 0 does not prove that the host has the member.
bool BravikApplication::ActiveFrameBuffer(std::int32_t* out) {
  return CallInt32(Index(Member::ActiveFrameBuffer), CallKind::PropertyGet, {}, 0, out);
}

bool BravikApplication::FrameBufferPlaying(std::int32_t buffer, bool* out) {
  const Variant args[] = {Variant(buffer)};
  return CallBool(Index(Member::FrameBufferPlaying), CallKind::Method, args, false, out);
}

bool BravikApplication::FrameBufferPlayingHw(std::int32_t buffer, bool* out) {
  const Variant args[] = {Variant(buffer)};
  return CallBool(Index(Member::FrameBufferPlayingHw), CallKind::Method, args, false, out);
}

// The fallback equals the host's own end value. A loop that reads frames until -1 therefore also
// ends when the member is absent or the answer is not a number, instead of spinning on a made-up
// frame.
bool BravikApplication::WaitForNextFrame(std::int32_t buffer, std::int32_t* out) {
  const Variant args[] = {Variant(buffer)};
  return CallInt32(Index(Member::WaitForNextFrame), CallKind::Method, args, -1, out);
}

// ---------------------------------------------------------------------------
// HostCanvas

HostCanvas::HostCanvas() : HostObject(kCanvasNames) {}

// An automation error here stops the caller, unlike in HostScene::ActiveObject, where it only
// means that no node is active.
bool HostCanvas::Scene(HostScene* out) {
  return CallObject(Index(Member::Scene), CallKind::PropertyGet, {}, out, false);
}

bool HostCanvas::RenderToZorvid(bool* out) {
  return CallBool(Index(Member::RenderToZorvid), CallKind::Method, {}, false, out);
}

// ---------------------------------------------------------------------------
// HostScene

HostScene::HostScene() : HostObject(kSceneNames) {}

bool HostScene::ActiveObject(HostSceneNode* out) {
  return CallObject(Index(Member::ActiveObject), CallKind::PropertyGet, {}, out, true);
}

bool HostScene::ProxyBasedPrimitive(std::string_view primitiveName, std::string_view progId,
                                    std::string_view mixerName) {
  const Variant args[] = {Text(primitiveName), Text(progId), Text(mixerName)};
  return CallVoid(Index(Member::ProxyBasedPrimitive), CallKind::Method, args);
}

bool HostScene::Select(std::string_view nodeName, std::int32_t flags) {
  const Variant args[] = {Text(nodeName), Variant(flags)};
  return CallVoid(Index(Member::Select), CallKind::Method, args);
}

bool HostScene::CurrentFrame(std::int32_t* out) {
  return CallInt32(Index(Member::CurrentFrame), CallKind::PropertyGet, {}, 0, out);
}

bool HostScene::IsOnOutput(bool* out) {
  return CallBool(Index(Member::IsOnOutput), CallKind::Method, {}, false, out);
}

// ---------------------------------------------------------------------------
// HostSceneNode

HostSceneNode::HostSceneNode() : HostObject(kSceneNodeNames) {}

// Falls back to true, unlike the other boolean reads, so a node whose host cannot tell its
// visibility is treated as shown.
bool HostSceneNode::Visible(bool* out) {
  return CallBool(Index(Member::Visible), CallKind::PropertyGet, {}, true, out);
}

bool HostSceneNode::Name(std::string* out) {
  return CallText(Index(Member::Name), CallKind::PropertyGet, {}, out);
}

// Shares the index and the resolved id with the getter; only the call kind tells the host to
// write.
bool HostSceneNode::SetName(std::string_view name) {
  const Variant args[] = {Text(name)};
  return CallVoid(Index(Member::Name), CallKind::PropertyPut, args);
}

bool HostSceneNode::InTime(std::int32_t* out) {
  return CallInt32(Index(Member::InTime), CallKind::PropertyGet, {}, 0, out);
}

bool HostSceneNode::SetOutTime(std::int32_t frame) {
  const Variant args[] = {Variant(frame)};
  return CallVoid(Index(Member::OutTime), CallKind::PropertyPut, args);
}

bool HostSceneNode::Scene(HostScene* out) {
  return CallObject(Index(Member::Scene), CallKind::PropertyGet, {}, out, false);
}

// Properties is called as a method with the object name as its argument, not read as an indexed
// property. A name the host does not have leaves `out` detached while the call still returns true,
// so check IsAttached before using it.
bool HostSceneNode::Properties(std::string_view objectName, HostPropertyObject* out) {
  const Variant args[] = {Text(objectName)};
  return CallObject(Index(Member::Properties), CallKind::Method, args, out, false);
}

// ---------------------------------------------------------------------------
// HostPropertyObject

HostPropertyObject::HostPropertyObject() : HostObject(kPropertyObjectNames) {}

// Goes through Call directly because the caller wants the Variant unconverted. A failed read
// overwrites `*out` with an empty Variant, so no earlier value survives in it.
bool HostPropertyObject::GetValue(std::string_view item, Variant* out) {
  const Variant args[] = {Text(item)};
  Variant result;
  CallStatus status = Call(Index(Member::Value), CallKind::PropertyGet, args, &result);
  if (out != nullptr) *out = status == CallStatus::Ok ? std::move(result) : Variant();
  return status != CallStatus::AutomationError;
}

// For an indexed put the index comes first and the new value last; swapping them would name the
// item by its value.
bool HostPropertyObject::PutValue(std::string_view item, const Variant& value) {
  const Variant args[] = {Text(item), value};
  return CallVoid(Index(Member::Value), CallKind::PropertyPut, args);
}

// ---------------------------------------------------------------------------
// HostPrimAccess

HostPrimAccess::HostPrimAccess() : HostObject(kPrimAccessNames) {}

bool HostPrimAccess::Node(HostSceneNode* out) {
  return CallObject(Index(Member::Node), CallKind::PropertyGet, {}, out, true);
}

bool HostPrimAccess::FrameBuffer(std::int32_t* out) {
  return CallInt32(Index(Member::FrameBuffer), CallKind::PropertyGet, {}, 0, out);
}

// The matrix is copied into a Variant on each call, so the caller may change or free its vector
// afterwards.
bool HostPrimAccess::Transform(const std::vector<double>& matrix, std::int32_t a,
                               std::int32_t b) {
  const Variant args[] = {Variant(matrix), Variant(a), Variant(b)};
  return CallVoid(Index(Member::Transform), CallKind::Method, args);
}

}  // namespace palvo
