// The setup dialog (template 204) and the register dialog (template 1000) as
// modal Win32 dialogs around their presenters (dialogs/setup_dialog.h,
// dialogs/register_dialog.h). Templates come from palvo::ResourceModule().
#pragma once

#include <windows.h>

class CVelMixer;
class CVelMixerUSB;

namespace palvo {

// Run modally with `owner` as the owner window; IDOK or IDCANCEL, -1 when
// the template is missing.
INT_PTR RunSetupDialogModal(HWND owner, CVelMixer& mixer);
INT_PTR RunRegisterDialogModal(HWND owner, CVelMixerUSB* link);

// The template's initial list items (the resource of type 240 named after
// the template, entries of WORD control id, WORD message 0x0403 (add a
// combo box string) or 0x0401 (add a list box string), DWORD byte length,
// the text with its terminating zero; a WORD 0 ends the list), added to the
// dialog's controls before initialisation. False when the resource is
// missing or malformed; entries before a malformed one stay added.
bool ApplyTemplateLists(HWND dialog, int templateId);

// The module whose resources hold the dialog templates and bitmaps of the
// panel and the dialogs: by default the program's own
// (GetModuleHandle(nullptr)); the control module names itself. Any thread.
void SetResourceModule(HMODULE module);
HMODULE ResourceModule();

}  // namespace palvo
