// The two property pages of the module, CVelMixerPropPage (template 200) and
// CVelMixerMDIPropPage (template 201): minimal IPropertyPage objects whose
// dialog shows the template and edits nothing. The caption is string 200 or
// 201 of the module and the size that of the template. IsPageDirty is
// S_FALSE, Apply S_OK, Help and TranslateAccelerator E_NOTIMPL. Each page
// counts as a live object of the module.
#pragma once

#include <ocidl.h>
#include <olectl.h>
#include <windows.h>

#include "module_state.h"
#include "platform/win32/com_object.h"
#include "platform/win32/win32_handles.h"

namespace palvo::win32 {

class PropertyPage final : public ComObject<IPropertyPage> {
 public:
  // A page over dialog template `templateId` with the caption of string
  // `captionId`, with one reference.
  PropertyPage(const CLSID& clsid, int templateId, int captionId);

  // IPropertyPage
  HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override;
  HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override;
  HRESULT STDMETHODCALLTYPE Deactivate() override;
  HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT STDMETHODCALLTYPE Show(UINT show) override;
  HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override;
  HRESULT STDMETHODCALLTYPE IsPageDirty() override;
  HRESULT STDMETHODCALLTYPE Apply() override;
  HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpDir) override;
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* msg) override;

  // The page's dialog while active, else null.
  HWND Dialog() const { return dialog; }

 private:
  ~PropertyPage() override;
  void ReleaseObjects();

  ModuleObjectCount count;
  CLSID clsid;
  int templateId;
  int captionId;
  ComPtr<IPropertyPageSite> site;
  IUnknown** objects = nullptr;
  ULONG objectCount = 0;
  HWND dialog = nullptr;
};

}  // namespace palvo::win32
