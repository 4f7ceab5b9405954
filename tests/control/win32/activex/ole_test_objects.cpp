#include "tests/control/win32/activex/ole_test_objects.h"

#include <algorithm>

namespace palvo::test {

namespace {
int liveSites = 0;
}  // namespace

TestSite::TestSite(HWND w) : window(w) { ++liveSites; }

TestSite::~TestSite() { --liveSites; }

int TestSite::Live() { return liveSites; }

bool TestSite::Called(const std::string& name) const {
  return std::find(calls.begin(), calls.end(), name) != calls.end();
}

void* TestSite::FindInterface(REFIID iid, void* listed) {
  if (!offerInPlace && (IsEqualIID(iid, IID_IOleInPlaceSite) || IsEqualIID(iid, IID_IOleWindow)))
    return nullptr;
  return listed;
}

HRESULT TestSite::SaveObject() {
  calls.push_back("SaveObject");
  ++saveObject;
  return S_OK;
}
HRESULT TestSite::GetMoniker(DWORD, DWORD, IMoniker** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT TestSite::GetContainer(IOleContainer** out) {
  if (out) *out = nullptr;
  return E_NOINTERFACE;
}
HRESULT TestSite::ShowObject() { return S_OK; }
HRESULT TestSite::OnShowWindow(BOOL) { return S_OK; }
HRESULT TestSite::RequestNewObjectLayout() { return E_NOTIMPL; }

HRESULT TestSite::GetWindow(HWND* out) {
  calls.push_back("GetWindow");
  if (out == nullptr) return E_POINTER;
  *out = window;
  return S_OK;
}
HRESULT TestSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

HRESULT TestSite::CanInPlaceActivate() {
  calls.push_back("CanInPlaceActivate");
  return canInPlaceActivate;
}
HRESULT TestSite::OnInPlaceActivate() {
  calls.push_back("OnInPlaceActivate");
  return S_OK;
}
HRESULT TestSite::OnUIActivate() {
  calls.push_back("OnUIActivate");
  return S_OK;
}
HRESULT TestSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                   LPRECT pos, LPRECT clipRect, LPOLEINPLACEFRAMEINFO info) {
  calls.push_back("GetWindowContext");
  if (!frame || !doc || !pos || !clipRect || !info) return E_POINTER;
  *frame = static_cast<IOleInPlaceFrame*>(this);
  AddRef();
  *doc = nullptr;
  *pos = position;
  *clipRect = clip;
  info->fMDIApp = FALSE;
  info->hwndFrame = window;
  info->haccel = nullptr;
  info->cAccelEntries = 0;
  return S_OK;
}
HRESULT TestSite::Scroll(SIZE) { return E_NOTIMPL; }
HRESULT TestSite::OnUIDeactivate(BOOL) {
  calls.push_back("OnUIDeactivate");
  return S_OK;
}
HRESULT TestSite::OnInPlaceDeactivate() {
  calls.push_back("OnInPlaceDeactivate");
  return S_OK;
}
HRESULT TestSite::DiscardUndoState() { return S_OK; }
HRESULT TestSite::DeactivateAndUndo() { return S_OK; }
HRESULT TestSite::OnPosRectChange(LPCRECT) { return S_OK; }

HRESULT TestSite::GetBorder(LPRECT) { return INPLACE_E_NOTOOLSPACE; }
HRESULT TestSite::RequestBorderSpace(LPCBORDERWIDTHS) { return INPLACE_E_NOTOOLSPACE; }
HRESULT TestSite::SetBorderSpace(LPCBORDERWIDTHS) { return S_OK; }
HRESULT TestSite::SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) {
  calls.push_back(object != nullptr ? "SetActiveObject" : "SetActiveObject(null)");
  // Held without a reference, as a record only.
  activeObject = object;
  return S_OK;
}
HRESULT TestSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
HRESULT TestSite::SetMenu(HMENU, HOLEMENU, HWND) { return S_OK; }
HRESULT TestSite::RemoveMenus(HMENU) { return E_NOTIMPL; }
HRESULT TestSite::SetStatusText(LPCOLESTR) { return S_OK; }
HRESULT TestSite::EnableModeless(BOOL) { return S_OK; }
HRESULT TestSite::TranslateAccelerator(LPMSG, WORD) { return S_FALSE; }

HRESULT TestSite::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT TestSite::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT TestSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT TestSite::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result,
                         EXCEPINFO*, UINT*) {
  calls.push_back("Ambient " + std::to_string(id));
  if (id != DISPID_AMBIENT_BACKCOLOR || !(flags & DISPATCH_PROPERTYGET)) {
    return DISP_E_MEMBERNOTFOUND;
  }
  if (result != nullptr) {
    V_VT(result) = VT_I4;
    V_I4(result) = ambientBackColor;
  }
  return S_OK;
}

void TestSite::OnViewChange(DWORD, LONG) { calls.push_back("OnViewChange"); }
void TestSite::OnClose() {
  calls.push_back("OnClose");
  ++onClose;
}

void* EventSink::FindInterface(REFIID iid, void* listed) {
  if (listed == nullptr && IsEqualIID(iid, events)) return static_cast<IDispatch*>(this);
  return listed;
}
HRESULT EventSink::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT EventSink::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT EventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                          UINT*) {
  // Held for the call, as a caller would: a callback may release the sink's
  // other references.
  AddRef();
  received.push_back(id);
  if (onEvent) onEvent(id);
  Release();
  return S_OK;
}

HRESULT PropertySink::OnChanged(DISPID id) {
  changed.push_back(id);
  return S_OK;
}
HRESULT PropertySink::OnRequestEdit(DISPID id) {
  requested.push_back(id);
  return answer;
}

HRESULT PropertyBag::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
  if (name == nullptr || value == nullptr) return E_POINTER;
  if (onCall) onCall();
  const auto found = values.find(name);
  if (found == values.end()) return E_INVALIDARG;
  const VARTYPE wanted = V_VT(value);
  VariantInit(value);
  if (wanted == VT_EMPTY) return VariantCopy(value, found->second.Get());
  return VariantChangeType(value, found->second.Get(), 0, wanted);
}
HRESULT PropertyBag::Write(LPCOLESTR name, VARIANT* value) {
  if (name == nullptr || value == nullptr) return E_POINTER;
  if (onCall) onCall();
  win32::UniqueVariant copy;
  const HRESULT hr = VariantCopy(copy.Get(), value);
  if (SUCCEEDED(hr)) values[name] = std::move(copy);
  return hr;
}

}  // namespace palvo::test
