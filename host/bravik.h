// Wrappers of the host application's automation objects: the application
// object, canvas, scene, scene node, property object and primitive access
// object.
//
// Each wrapper holds one reference to its host object and resolves all of its
// member names once, when attached. Every call returns a bool:
//   true  - the operation may go on: the host answered, or it does not offer
//           the member (or the wrapper is not attached) and the call yielded
//           the default named with it below;
//   false - the host raised an automation error; the caller ends its
//           operation. Out-parameters then hold the default as well.
// Reading `Node` of a primitive access object or `ActiveObject` of a scene, and
// `ActiveCanvas` with `errorMeansNone`, turn an automation error into "none"
// and return true.
//
// Results are converted leniently: numbers through Variant::ToInt32, booleans
// from a Bool or any number (non-zero is true), objects from an object
// variant, texts from a text variant. A result that does not convert yields
// the default, like an absent member. Out-parameters may be null.
//
// Threading: a wrapper is a plain object and is used from one thread at a
// time. Copies share the host object (each holds its own reference), so a
// thread that needs the same host object keeps its own copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/late_bound.h"
#include "platform/property_context.h"

namespace palvo {

class HostObject {
 public:
  HostObject(const HostObject&) = default;
  HostObject(HostObject&&) = default;
  HostObject& operator=(const HostObject&) = default;
  HostObject& operator=(HostObject&&) = default;
  virtual ~HostObject() = default;

  // Takes one reference to `object` (releasing any previous one) and looks up
  // every member name of this wrapper once. False, and detached, for null.
  bool Attach(ObjectRef object);
  // Releases the reference; every member then counts as absent.
  void Detach();
  bool IsAttached() const { return object != nullptr; }
  const ObjectRef& Object() const { return object; }

 protected:
  // `memberNames` must outlive the wrapper (a static table of the class);
  // member indices below are positions in it.
  explicit HostObject(std::span<const std::string_view> memberNames);

  bool HasMember(std::size_t member) const;

  // Invokes a member; NoMember when absent or not attached.
  CallStatus Call(std::size_t member, CallKind kind, std::span<const Variant> args,
                  Variant* result);

  // Helpers for the wrappers' operations; each returns the bool described at
  // the top of this header and stores `fallback` or none when no usable
  // result came back.
  bool CallVoid(std::size_t member, CallKind kind, std::span<const Variant> args);
  bool CallInt32(std::size_t member, CallKind kind, std::span<const Variant> args,
                 std::int32_t fallback, std::int32_t* out);
  bool CallBool(std::size_t member, CallKind kind, std::span<const Variant> args, bool fallback,
                bool* out);
  bool CallText(std::size_t member, CallKind kind, std::span<const Variant> args,
                std::string* out);
  bool CallObject(std::size_t member, CallKind kind, std::span<const Variant> args,
                  HostObject* out, bool errorMeansNone);

 private:
  std::span<const std::string_view> names;
  ObjectRef object;
  std::vector<MemberId> ids;
};

class HostCanvas;
class HostScene;
class HostSceneNode;
class HostPropertyObject;

// The host application object. It is also the property context of the
// register mode of Persist.
class BravikApplication : public HostObject, public PropertyContext {
 public:
  enum class Member : std::size_t {
    ActiveCanvas,
    RegisterMenuItem,
    RegisterObject,
    RegisterObjectProperty,
    RegisterObjectPropertyEditor,
    MDIFrame,
    GL,
    ActiveFrameBuffer,
    FrameBufferPlaying,
    FrameBufferPlayingHw,
    WaitForNextFrame,
    Count
  };

  BravikApplication();

  bool Has(Member member) const { return HasMember(static_cast<std::size_t>(member)); }
  // Whether the host offers WaitForNextFrame (frame-accurate playout support).
  bool HasWaitForNextFrame() const { return Has(Member::WaitForNextFrame); }

  // Property get [none]. With `errorMeansNone`, an automation error also
  // yields none and true (the probe the host answers when it is ready).
  bool ActiveCanvas(HostCanvas* out, bool errorMeansNone = false);
  bool RegisterMenuItem(std::string_view plugin, std::string_view menuPath,
                        std::string_view handler);
  bool RegisterObject(std::string_view name);
  // `list` goes to the host as an array of texts.
  bool RegisterObjectProperty(std::string_view objectName, std::string_view propertyName,
                              std::int32_t type, std::string_view defaultText,
                              const std::vector<std::string>& list, std::string_view extra);
  bool RegisterObjectPropertyEditor(std::string_view objectName, std::string_view progId,
                                    const std::vector<std::string>& list);
  // Opens an MDI child window hosting a new control of `progId`.
  bool MDIFrame(std::string_view title, std::int32_t x, std::int32_t y, std::int32_t width1,
                std::int32_t height1, std::int32_t width2, std::int32_t height2,
                std::int32_t width3, std::int32_t height3, std::string_view progId);
  // The GL object is released as soon as the call returns.
  bool GL(std::int32_t index);
  // Property get [0].
  bool ActiveFrameBuffer(std::int32_t* out);
  bool FrameBufferPlaying(std::int32_t buffer, bool* out);    // [false]
  bool FrameBufferPlayingHw(std::int32_t buffer, bool* out);  // [false]
  // Blocks in the host until `buffer` shows its next frame; that frame's
  // number, or -1 when the buffer no longer plays [-1]. A result that is not a
  // number also gives -1.
  bool WaitForNextFrame(std::int32_t buffer, std::int32_t* out);
};

class HostCanvas : public HostObject {
 public:
  enum class Member : std::size_t { Scene, RenderToZorvid, Count };

  HostCanvas();

  bool Has(Member member) const { return HasMember(static_cast<std::size_t>(member)); }

  bool Scene(HostScene* out);         // property get [none]
  bool RenderToZorvid(bool* out);     // [false]
};

class HostScene : public HostObject {
 public:
  enum class Member : std::size_t {
    ActiveObject,
    ProxyBasedPrimitive,
    Select,
    CurrentFrame,
    IsOnOutput,
    Count
  };

  HostScene();

  bool Has(Member member) const { return HasMember(static_cast<std::size_t>(member)); }

  // Property get [none]; an automation error also yields none and true.
  bool ActiveObject(HostSceneNode* out);
  // The host adds a primitive named `primitiveName`, served by the control
  // `progId`, for the mixer `mixerName`.
  bool ProxyBasedPrimitive(std::string_view primitiveName, std::string_view progId,
                           std::string_view mixerName);
  // `flags` (bits 0 to 2) goes to the host as a 32-bit integer.
  bool Select(std::string_view nodeName, std::int32_t flags);
  bool CurrentFrame(std::int32_t* out);  // property get [0]
  bool IsOnOutput(bool* out);            // method without arguments [false]
};

// A node of a host scene. It is also the property context of the load and
// save modes of Persist.
class HostSceneNode : public HostObject, public PropertyContext {
 public:
  enum class Member : std::size_t { Visible, Name, InTime, OutTime, Scene, Properties, Count };

  HostSceneNode();

  bool Has(Member member) const { return HasMember(static_cast<std::size_t>(member)); }

  bool Visible(bool* out);              // property get [true]
  bool Name(std::string* out);          // property get [empty]
  bool SetName(std::string_view name);  // property put
  bool InTime(std::int32_t* out);       // property get [0]
  bool SetOutTime(std::int32_t frame);  // property put
  bool Scene(HostScene* out);           // property get [none]
  // The node's property object named `objectName` [none].
  bool Properties(std::string_view objectName, HostPropertyObject* out);
};

class HostPropertyObject : public HostObject {
 public:
  enum class Member : std::size_t { Value, Count };

  HostPropertyObject();

  bool Has(Member member) const { return HasMember(static_cast<std::size_t>(member)); }

  // The item's value as the host holds it [empty: a failed read].
  bool GetValue(std::string_view item, Variant* out);
  // Stores `value` in the item; the system puts 32-bit integers.
  bool PutValue(std::string_view item, const Variant& value);
};

// The host's access object of one scene primitive.
class HostPrimAccess : public HostObject {
 public:
  enum class Member : std::size_t { Node, FrameBuffer, Transform, Count };

  HostPrimAccess();

  bool Has(Member member) const { return HasMember(static_cast<std::size_t>(member)); }

  // Property get [none]; an automation error also yields none and true.
  bool Node(HostSceneNode* out);
  bool FrameBuffer(std::int32_t* out);  // property get [0]
  // `matrix` (the primitive's 25 render values) goes to the host as an array
  // of doubles; `a` and `b` are passed through.
  bool Transform(const std::vector<double>& matrix, std::int32_t a, std::int32_t b);
};

}  // namespace palvo
