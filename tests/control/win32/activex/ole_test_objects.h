// Hand-written container objects for driving an ActiveX control the way a
// strict container does: a site (client site, in-place site and frame,
// ambient properties, advise sink), an event sink, a property-notify sink and
// a property bag. Each records what reaches it and counts its references, so
// that tests see calls that come too late and references left behind.
#pragma once

#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/com_object.h"
#include "platform/win32/win32_handles.h"

namespace palvo::test {

using win32::ComPtr;

// Each object below starts with one reference, held by whoever created it.
class TestSite final
    : public win32::ComObject<IOleClientSite, IOleInPlaceSite, IOleInPlaceFrame, IDispatch,
                              IAdviseSink, win32::ComVia<IOleWindow, IOleInPlaceSite>,
                              win32::ComVia<IOleInPlaceUIWindow, IOleInPlaceFrame>> {
 public:
  // `window` is the site's window, the parent of the control's window.
  explicit TestSite(HWND window);
  // Sites alive: zero once every holder let go.
  static int Live();

  HWND window;                     // what GetWindow answers
  std::vector<std::string> calls;  // each call by name, in order
  RECT position{10, 20, 110, 70};
  RECT clip{0, 0, 400, 300};
  HRESULT canInPlaceActivate = S_OK;
  bool offerInPlace = true;         // answers QueryInterface for IOleInPlaceSite
  long ambientBackColor = 0x00123456;
  IOleInPlaceActiveObject* activeObject = nullptr;  // as SetActiveObject left it
  int onClose = 0;
  int saveObject = 0;

  bool Called(const std::string& name) const;

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** out) override;
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) override;
  HRESULT STDMETHODCALLTYPE ShowObject() override;
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override;
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override;
  // IOleWindow
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override;
  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override;
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override;
  HRESULT STDMETHODCALLTYPE OnUIActivate() override;
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame,
                                             IOleInPlaceUIWindow** doc, LPRECT pos,
                                             LPRECT clipRect,
                                             LPOLEINPLACEFRAMEINFO info) override;
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override;
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override;
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override;
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override;
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override;
  // IOleInPlaceUIWindow and IOleInPlaceFrame
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override;
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override;
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override;
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object,
                                            LPCOLESTR) override;
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override;
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override;
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override;
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override;
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override;
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override;
  // IDispatch: the ambient properties (only DISPID_AMBIENT_BACKCOLOR)
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*,
                                   VARIANT* result, EXCEPINFO*, UINT*) override;
  // IAdviseSink
  void STDMETHODCALLTYPE OnDataChange(FORMATETC*, STGMEDIUM*) override {}
  void STDMETHODCALLTYPE OnViewChange(DWORD, LONG) override;
  void STDMETHODCALLTYPE OnRename(IMoniker*) override {}
  void STDMETHODCALLTYPE OnSave() override {}
  void STDMETHODCALLTYPE OnClose() override;

 private:
  ~TestSite() override;
  // Without offerInPlace, no IOleInPlaceSite (nor its IOleWindow).
  void* FindInterface(REFIID iid, void* listed) override;
};

// An event sink: a plain IDispatch answering also for the events interface.
// `onEvent` runs inside Invoke.
class EventSink final : public win32::ComObject<IDispatch> {
 public:
  explicit EventSink(REFIID events) : events(events) {}

  std::vector<DISPID> received;
  std::function<void(DISPID)> onEvent;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                   EXCEPINFO*, UINT*) override;

 private:
  // The events interface, beside IDispatch.
  void* FindInterface(REFIID iid, void* listed) override;

  IID events;
};

class PropertySink final : public win32::ComObject<IPropertyNotifySink> {
 public:
  std::vector<DISPID> changed;
  std::vector<DISPID> requested;
  HRESULT answer = S_OK;  // what OnRequestEdit says

  HRESULT STDMETHODCALLTYPE OnChanged(DISPID id) override;
  HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID id) override;
};

// A property bag over a map of values. Read converts to the type the caller
// asks for (VT_EMPTY: as stored) and answers E_INVALIDARG for a missing name.
// `onCall`, when set, runs at the start of each Read and Write.
class PropertyBag final : public win32::ComObject<IPropertyBag> {
 public:
  std::map<std::wstring, win32::UniqueVariant> values;
  std::function<void()> onCall;

  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override;
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override;
};

}  // namespace palvo::test
