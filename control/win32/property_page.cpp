#include "control/win32/property_page.h"

#include <objbase.h>

#include <new>
#include <string>

namespace palvo::win32 {

namespace {

INT_PTR CALLBACK PageProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// A copy of string `id` of the module (empty when the module has none) in
// memory from CoTaskMemAlloc; null when out of memory.
LPOLESTR ModuleString(int id) {
  std::wstring value;
  LoadModuleString(static_cast<UINT>(id), value);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) value.copy(copy, value.size()), copy[value.size()] = L'\0';
  return copy;
}

// The size in pixels of the page's template, measured by creating it once
// under a hidden window; zero when it cannot be created.
SIZE TemplateSize(int templateId) {
  SIZE size{0, 0};
  HWND holder = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                ModuleInstance(), nullptr);
  if (holder == nullptr) return size;
  if (HWND page = CreateDialogParamW(ModuleInstance(), MAKEINTRESOURCEW(templateId), holder,
                                     PageProc, 0)) {
    RECT rect{};
    GetWindowRect(page, &rect);
    size = {rect.right - rect.left, rect.bottom - rect.top};
    DestroyWindow(page);
  }
  DestroyWindow(holder);
  return size;
}

}  // namespace

PropertyPage::PropertyPage(const CLSID& id, int dialogTemplate, int caption)
    : clsid(id), templateId(dialogTemplate), captionId(caption) {}

PropertyPage::~PropertyPage() {
  if (dialog != nullptr) DestroyWindow(dialog);
  ReleaseObjects();
}

void PropertyPage::ReleaseObjects() {
  for (ULONG i = 0; i < objectCount; ++i) {
    if (objects[i] != nullptr) objects[i]->Release();
  }
  delete[] objects;
  objects = nullptr;
  objectCount = 0;
}

HRESULT PropertyPage::SetPageSite(IPropertyPageSite* pageSite) {
  site = ComPtr<IPropertyPageSite>(pageSite);
  return S_OK;
}

HRESULT PropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
  if (dialog != nullptr) return E_UNEXPECTED;
  dialog = CreateDialogParamW(ModuleInstance(), MAKEINTRESOURCEW(templateId), parent, PageProc,
                              0);
  if (dialog == nullptr) return E_FAIL;
  if (rect != nullptr) Move(rect);
  return S_OK;
}

HRESULT PropertyPage::Deactivate() {
  if (dialog != nullptr) DestroyWindow(dialog);
  dialog = nullptr;
  return S_OK;
}

HRESULT PropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (info == nullptr) return E_POINTER;
  const SIZE size = TemplateSize(templateId);
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = ModuleString(captionId);
  if (info->pszTitle == nullptr) return E_OUTOFMEMORY;
  info->size = size;
  info->pszDocString = nullptr;
  info->pszHelpFile = nullptr;
  info->dwHelpContext = 0;
  return S_OK;
}

HRESULT PropertyPage::SetObjects(ULONG count, IUnknown** given) {
  if (count > 0 && given == nullptr) return E_POINTER;
  ReleaseObjects();
  if (count == 0) return S_OK;
  objects = new (std::nothrow) IUnknown*[count];
  if (objects == nullptr) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < count; ++i) {
    objects[i] = given[i];
    if (objects[i] != nullptr) objects[i]->AddRef();
  }
  objectCount = count;
  return S_OK;
}

HRESULT PropertyPage::Show(UINT show) {
  if (dialog == nullptr) return E_UNEXPECTED;
  ShowWindow(dialog, static_cast<int>(show));
  return S_OK;
}

HRESULT PropertyPage::Move(LPCRECT rect) {
  if (rect == nullptr) return E_POINTER;
  if (dialog == nullptr) return E_UNEXPECTED;
  MoveWindow(dialog, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
             TRUE);
  return S_OK;
}

HRESULT PropertyPage::IsPageDirty() { return S_FALSE; }
HRESULT PropertyPage::Apply() { return S_OK; }
HRESULT PropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }
HRESULT PropertyPage::TranslateAccelerator(MSG*) { return E_NOTIMPL; }

}  // namespace palvo::win32
