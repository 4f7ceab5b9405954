#include "effects/win32/primitive_dispatch.h"

#include <new>
#include <string>
#include <utility>

#include "effects/primitive.h"
#include "platform/win32/dispatch_adapter.h"
#include "platform/win32/dispatch_server.h"

namespace palvo::win32 {

namespace {

using Kind = DispatchMemberKind;

// Render states take any value (the effect ignores what is not an array of
// numbers); Trigger's argument is not used, so any value, or none, is taken.
constexpr DispatchMember kMembers[] = {
    {CVelMixerPrimitive::kRender, "Render", Kind::Method, 3, DispatchArg(1) | DispatchArg(2),
     DispatchArg(0)},
    {CVelMixerPrimitive::kEnable, "Enable", Kind::Method, 1, 0, DispatchArg(0)},
    {CVelMixerPrimitive::kSetGLRenderState, "SetGLRenderState", Kind::Method, 2, DispatchArg(0),
     DispatchArg(1)},
    {CVelMixerPrimitive::kTransform, "Transform", Kind::Method, 3,
     DispatchArg(1) | DispatchArg(2), DispatchArg(0)},
    {CVelMixerPrimitive::kActivate, "Activate", Kind::Method, 0, 0, 0},
    {CVelMixerPrimitive::kTrigger, "Trigger", Kind::Method, kAnyParamCount, 0, DispatchArg(0)},
};

}  // namespace

IDispatch* ExposeScenePrimitive(std::shared_ptr<CVelMixerPrimitive> effect) {
  if (!effect) return nullptr;
  try {
    // The effect's name ("Palvo n" once numbered) is the source of its
    // automation errors.
    const std::string source = effect->GetName().empty() ? "Palvo" : effect->GetName();
    ObjectRef object = std::move(effect);
    return DispatchServer::Create(std::move(object), kMembers, source).Detach();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

IDispatch* CreateScenePrimitiveForHost(CVelMixer* root, IDispatch* application,
                                       IDispatch* primAccess) {
  if (application == nullptr || primAccess == nullptr) return nullptr;
  try {
    std::shared_ptr<CVelMixerPrimitive> effect =
        CreateScenePrimitive(root, WrapDispatch(application), WrapDispatch(primAccess));
    return ExposeScenePrimitive(std::move(effect));
  } catch (const std::bad_alloc&) {
    // Whatever was made is gone again: an effect no IDispatch holds is
    // destroyed and leaves the effect map.
    return nullptr;
  }
}

}  // namespace palvo::win32
