// The identifiers of the module PALVO.OCX, fixed once. palvo.idl states the
// same values for the type library; the module test checks that the
// registered library answers for these interface ids.
//
//   library VELMIXERLib (version 1.0)  {EE6A6128-EA5B-4237-BA94-3F9F3B2177F6}
//   _DVelMixer                         {5F73F0D5-3583-4E0C-9A50-3D79658C9317}
//   _DVelMixerEvents                   {C1738411-FE16-4E20-8A35-6DF5089B9796}
//   _DVelMixerMDI                      {EAD29C3B-690A-4B69-8F03-654AB3F8D3EF}
//   _DVelMixerMDIEvents                {F49D0EA9-0A94-4DA7-AF12-E9C66D622C17}
//   control VelMixer                   {2B27F20F-3E14-4C5B-9612-D8D7EAFCFA43}
//   control VelMixerMDI                {F9170E38-EFA0-44BE-BAB2-39401D83C7D5}
//   property page of VelMixer          {AD366753-CAB6-4E09-AFEA-02A1AB30419F}
//   property page of VelMixerMDI       {A1178869-A255-4F84-9FA3-3966171ACCE0}
//
// The names differ from those of widl's palvo_h.h (CLSID_VelMixer, ...), so
// both headers can be included together.
#pragma once

#include <guiddef.h>

namespace palvo {

inline constexpr GUID kLibidVelMixer = {
    0xEE6A6128, 0xEA5B, 0x4237, {0xBA, 0x94, 0x3F, 0x9F, 0x3B, 0x21, 0x77, 0xF6}};
inline constexpr unsigned short kLibVersionMajor = 1;
inline constexpr unsigned short kLibVersionMinor = 0;
// Locale of the library: US English.
inline constexpr unsigned long kLibLcid = 0x0409;
// Miscellaneous status of both controls for DVASPECT_CONTENT: recompose on
// resize, cannot link inside, inside-out, activate when visible, set client
// site first (OLEMISC_* bits, 0x20191). Registration writes it in decimal.
inline constexpr unsigned long kControlMiscStatus = 0x20191;

inline constexpr GUID kDiidDVelMixer = {
    0x5F73F0D5, 0x3583, 0x4E0C, {0x9A, 0x50, 0x3D, 0x79, 0x65, 0x8C, 0x93, 0x17}};
inline constexpr GUID kDiidDVelMixerEvents = {
    0xC1738411, 0xFE16, 0x4E20, {0x8A, 0x35, 0x6D, 0xF5, 0x08, 0x9B, 0x97, 0x96}};
inline constexpr GUID kDiidDVelMixerMDI = {
    0xEAD29C3B, 0x690A, 0x4B69, {0x8F, 0x03, 0x65, 0x4A, 0xB3, 0xF8, 0xD3, 0xEF}};
inline constexpr GUID kDiidDVelMixerMDIEvents = {
    0xF49D0EA9, 0x0A94, 0x4DA7, {0xAF, 0x12, 0xE9, 0xC6, 0x6D, 0x62, 0x2C, 0x17}};

inline constexpr GUID kClsidVelMixer = {
    0x2B27F20F, 0x3E14, 0x4C5B, {0x96, 0x12, 0xD8, 0xD7, 0xEA, 0xFC, 0xFA, 0x43}};
inline constexpr GUID kClsidVelMixerMDI = {
    0xF9170E38, 0xEFA0, 0x44BE, {0xBA, 0xB2, 0x39, 0x40, 0x1D, 0x83, 0xC7, 0xD5}};
inline constexpr GUID kClsidVelMixerPropPage = {
    0xAD366753, 0xCAB6, 0x4E09, {0xAF, 0xEA, 0x02, 0xA1, 0xAB, 0x30, 0x41, 0x9F}};
inline constexpr GUID kClsidVelMixerMDIPropPage = {
    0xA1178869, 0xA255, 0x4F84, {0x9F, 0xA3, 0x39, 0x66, 0x17, 0x1A, 0xCC, 0xE0}};

}  // namespace palvo
