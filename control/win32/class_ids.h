// The module's identifiers, as widl declares them from palvo.idl (the one
// place they are written): LIBID_VELMIXERLib, DIID__DVelMixer,
// DIID__DVelMixerEvents, DIID__DVelMixerMDI, DIID__DVelMixerMDIEvents,
// CLSID_VelMixer, CLSID_VelMixerMDI, CLSID_VelMixerPropPage and
// CLSID_VelMixerMDIPropPage; palvo_i.c, compiled into palvo_module_core,
// defines them. Beside them, the library's version and locale as palvo.idl
// states them, which registration and type information name.
#pragma once

#include <guiddef.h>

#include "palvo_h.h"

namespace palvo {

// version(1.0) and lcid(0x0409) of the library in palvo.idl; the
// registration test reads them back from the registered library.
inline constexpr unsigned short kLibVersionMajor = 1;
inline constexpr unsigned short kLibVersionMinor = 0;
inline constexpr unsigned long kLibLcid = 0x0409;
// Miscellaneous status of both controls for DVASPECT_CONTENT: recompose on
// resize, cannot link inside, inside-out, activate when visible, set client
// site first (OLEMISC_* bits, 0x20191). Registration writes it in decimal.
inline constexpr unsigned long kControlMiscStatus = 0x20191;

}  // namespace palvo
