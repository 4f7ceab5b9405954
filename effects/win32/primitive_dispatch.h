// Scene effects as the host holds them: IDispatch objects without type
// information, one per effect, and the Windows side of the main control's
// primitive factory.
//
// Members, found by name ignoring ASCII case, with their fixed dispatch ids:
//   1 Render(render state, frame, force)    4 Transform(render state, a, b)
//   2 Enable(render state)                  5 Activate()
//   3 SetGLRenderState(state, render state) 6 Trigger([unused]) -> status
// A render state is any VARIANT. Render, Enable and Transform act only on a
// one-dimensional array of at least 25 numbers (VT_ARRAY|VT_R8, or of
// VARIANTs holding numbers, by value or by reference), of which they take the
// first 25; given anything else they do nothing and succeed.
// SetGLRenderState ignores its render state. frame, force, state, a and b are longs: anything
// automation coerces to VT_I4 is taken, anything else fails the call with
// DISP_E_TYPEMISMATCH (or DISP_E_OVERFLOW) and the argument's position.
// Trigger's argument may be anything or left out; its result is the status as
// VT_I4: S_OK (0) when the transition ran, E_FAIL (0x80004005) when the effect
// was not armed or the run failed. Invoke itself fails (DISP_E_EXCEPTION) only
// when the host raised an automation error during the call.
//
// Lifetime: the IDispatch holds the effect; its last Release destroys the
// effect, which then leaves the root's effect map and releases the host's
// objects.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <memory>

class CVelMixer;
class CVelMixerPrimitive;

namespace palvo::win32 {

// A new IDispatch over `effect` with one reference, which the caller owns;
// null for a null effect or when out of memory (the effect is then no longer
// held here).
IDispatch* ExposeScenePrimitive(std::shared_ptr<CVelMixerPrimitive> effect);

// Creates a scene effect for the host: wraps `application` and `primAccess`
// (each wrapper taking its own reference), creates the effect, enters it in
// `root`'s effect map and exposes it. The caller owns the one reference of
// the result. Null, with nothing created and no reference taken, when either
// host object is null or the effect cannot be started.
IDispatch* CreateScenePrimitiveForHost(CVelMixer* root, IDispatch* application,
                                       IDispatch* primAccess);

}  // namespace palvo::win32
