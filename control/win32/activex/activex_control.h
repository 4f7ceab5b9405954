// A reusable base for an in-process, windowed, apartment-threaded ActiveX
// control: the OLE interfaces a container asks a control for, with the stock
// properties Text, BackColor and ForeColor, the event connection point and
// property-change notification. A control derives from ActiveXControl and
// overrides the hooks it needs (the protected section).
#pragma once

#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/late_bound.h"
#include "platform/win32/com_object.h"
#include "platform/win32/dispatch_server.h"
#include "platform/win32/win32_handles.h"

namespace palvo {

using win32::ComPtr;

// What identifies a control class and how its window is made.
struct ActiveXClass {
  CLSID clsid;
  IID dispatchIid;  // the default dispatch interface
  IID eventsIid;    // the default source (event) dispatch interface
  GUID typeLibrary;
  WORD typeLibraryMajor;
  WORD typeLibraryMinor;
  const wchar_t* userType;  // full user type name
  DWORD miscStatus;         // OLEMISC_* for DVASPECT_CONTENT
  // Null: the window is of the layer's own class, filled by Paint. Otherwise
  // a system window class ("BUTTON") that the window is created from and
  // subclassed; that class then paints the window.
  const wchar_t* windowClass;
  DWORD windowStyle;  // added to WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS
  SIZEL defaultExtent;  // HIMETRIC
  // The control's property page (what PropertyPages() names unless the
  // derived class says otherwise); null: none.
  const CLSID* propertyPage = nullptr;
};

// The version word of the persisted property set.
inline constexpr std::uint32_t kPropertySetVersion = 0x00010000;
// Longest Text a stream may hold; a longer length is refused on load.
inline constexpr std::uint32_t kMaxTextLength = 0x100000;

class ConnectionPoint;

// Threading: apartment; every call is expected on the thread that created
// the object. The object stays alive while any of its interfaces or
// connection points is held, and is deleted by its last Release. Calls out to
// containers and sinks hold a reference to the object, so a sink that
// releases the container's last reference inside a callback is safe.
class ActiveXControl
    : public win32::ComObject<IOleObject, IOleInPlaceObject, IOleInPlaceActiveObject, IOleControl,
                              IViewObject2, IPersistStreamInit, IPersistStorage,
                              IPersistPropertyBag, IProvideClassInfo2, IConnectionPointContainer,
                              ISpecifyPropertyPages, IDispatch,
                              win32::ComVia<IOleWindow, IOleInPlaceObject>,
                              win32::ComVia<IViewObject, IViewObject2>,
                              win32::ComVia<IPersist, IPersistStreamInit>,
                              win32::ComVia<IProvideClassInfo, IProvideClassInfo2>> {
 public:
  // ActiveXControl objects alive in this module: what DllCanUnloadNow asks.
  static long LiveCount();

  // The stock properties. They start as Text "", BackColor the system's
  // button face and ForeColor the system's button text (0x8000000F and
  // 0x80000012); InitNew restores them.
  const std::wstring& Text() const { return text; }
  OLE_COLOR BackColor() const { return backColor; }
  OLE_COLOR ForeColor() const { return foreColor; }
  // Setters as automation sees them: a colour that OleTranslateColor refuses,
  // or a Text longer than kMaxTextLength, is CTL_E_INVALIDPROPERTYVALUE; S_FALSE when a property-notify sink
  // refused the edit (automation then fails the put); otherwise the value is taken, the object is marked
  // dirty, the window and views are refreshed and sinks are told.
  HRESULT SetText(std::wstring value);
  HRESULT SetBackColor(OLE_COLOR value);
  HRESULT SetForeColor(OLE_COLOR value);
  // Whether a colour is one the stock colour properties take (what
  // OleTranslateColor accepts); persisted colours are checked the same way.
  static bool IsValidColor(OLE_COLOR value);

  // Calls Invoke(dispid) on every event sink, in the order they connected,
  // with `params` (none when null). Nothing is sent while events are frozen
  // (IOleControl::FreezeEvents). Returns the number of sinks called.
  int FireEvent(DISPID dispid, DISPPARAMS* params = nullptr);

  // The control's window while in-place active, else null. The window is
  // destroyed on in-place deactivation, Close, SetClientSite(nullptr) or the
  // final release, whichever comes first; a window destroyed by its parent is
  // noticed and never touched again (the next activation makes a new one).
  HWND Window() const { return window; }
  bool IsInPlaceActive() const { return inPlaceSite.operator bool(); }
  bool IsUIActive() const { return uiActive; }
  // An ambient property from the client site's IDispatch; false without a
  // site or when the site does not have it.
  bool GetAmbientProperty(DISPID dispid, VARIANT* value);

  // IOleObject
  // Once the client site is cleared, and from the final release on, the
  // object calls none of the site's interfaces again.
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override;
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override;
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR app, LPCOLESTR object) override;
  HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) override;
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD which, IMoniker* moniker) override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* data, BOOL creation,
                                         DWORD reserved) override;
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject** data) override;
  // OLEIVERB_INPLACEACTIVATE and OLEIVERB_SHOW activate in place;
  // OLEIVERB_UIACTIVATE, OLEIVERB_PRIMARY and any unknown positive verb
  // (which answers OLEOBJ_S_INVALIDVERB) also activate the user interface;
  // OLEIVERB_HIDE hides the window; OLEIVERB_PROPERTIES shows the system's
  // property frame over PropertyPages(), and is E_NOTIMPL when there are
  // none; other negative verbs are E_NOTIMPL. Without a client site
  // activation is E_UNEXPECTED; a site that refuses it (CanInPlaceActivate
  // not S_OK) gives OLEOBJ_S_CANNOT_DOVERB_NOW.
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG msg, IOleClientSite* site, LONG index,
                                   HWND parent, LPCRECT rect) override;
  // EnumVerbs and the short user types answer OLE_S_USEREG (the registry's
  // entries).
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) override;
  HRESULT STDMETHODCALLTYPE Update() override;
  HRESULT STDMETHODCALLTYPE IsUpToDate() override;
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* name) override;
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advise) override;
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) override;
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* palette) override;

  // IOleWindow (both in-place interfaces)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* hwnd) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enter) override;
  // IOleInPlaceObject. In-place activation is windowed: the window is a
  // child of the site's window at the position rectangle, cut to the clip
  // rectangle by a window region; focus reaching it activates its user
  // interface (inside-out). A failed activation is undone with the site
  // (OnInPlaceDeactivate).
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE UIDeactivate() override;
  HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT clip) override;
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;
  // IOleInPlaceActiveObject
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg) override;
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) override;
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) override;
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window,
                                         BOOL frame) override;
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) override;

  // IOleControl
  HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) override;
  HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* msg) override;
  HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID dispid) override;
  HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) override;

  // IViewObject2
  HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspectInfo,
                                 DVTARGETDEVICE* device, HDC targetDc, HDC drawDc,
                                 LPCRECTL bounds, LPCRECTL windowBounds,
                                 BOOL(STDMETHODCALLTYPE* cont)(ULONG_PTR),
                                 ULONG_PTR contArg) override;
  HRESULT STDMETHODCALLTYPE GetColorSet(DWORD aspect, LONG index, void* aspectInfo,
                                        DVTARGETDEVICE* device, HDC targetDc,
                                        LOGPALETTE** colors) override;
  HRESULT STDMETHODCALLTYPE Freeze(DWORD aspect, LONG index, void* aspectInfo,
                                   DWORD* freezeCookie) override;
  HRESULT STDMETHODCALLTYPE Unfreeze(DWORD freezeCookie) override;
  HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
  HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags,
                                      IAdviseSink** sink) override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device,
                                      LPSIZEL size) override;

  // IPersist (all three persistence interfaces). They hold the property-set
  // version 1.0 and the stock properties. A colour that a put would refuse
  // fails a load with CTL_E_INVALIDPROPERTYVALUE; a load that fails leaves
  // the properties as they were. The object holds itself across every call
  // to the container's stream, storage or bag.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
  // IPersistStreamInit and IPersistStorage
  HRESULT STDMETHODCALLTYPE IsDirty() override;
  // IPersistStreamInit and IPersistPropertyBag
  HRESULT STDMETHODCALLTYPE InitNew() override;
  // IPersistStreamInit. The stream layout, all little-endian:
  //   uint32  version word: major version in the high 16 bits, minor in the
  //           low (1.0 is 0x00010000); a stream of another major version is
  //           refused
  //   uint32  length of Text in UTF-16 code units (at most kMaxTextLength)
  //   uint16  Text, that many code units, no terminator
  //   uint32  BackColor (OLE_COLOR)
  //   uint32  ForeColor (OLE_COLOR)
  HRESULT STDMETHODCALLTYPE Load(LPSTREAM stream) override;
  HRESULT STDMETHODCALLTYPE Save(LPSTREAM stream, BOOL clearDirty) override;
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;
  // IPersistStorage: the storage holds that stream as its stream "Contents".
  HRESULT STDMETHODCALLTYPE InitNew(IStorage* storage) override;
  HRESULT STDMETHODCALLTYPE Load(IStorage* storage) override;
  HRESULT STDMETHODCALLTYPE Save(IStorage* storage, BOOL sameAsLoad) override;
  HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* storage) override;
  HRESULT STDMETHODCALLTYPE HandsOffStorage() override;
  // IPersistPropertyBag: the bag holds the values "Version" (the version
  // word), "Text", "BackColor" and "ForeColor"; values missing from a bag
  // keep their defaults.
  HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override;
  HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty,
                                 BOOL saveAll) override;

  // IProvideClassInfo2
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override;

  // IConnectionPointContainer
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

  // ISpecifyPropertyPages
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;

  // IDispatch: type information from the type library, calls through
  // DispatchServer.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argError) override;

 protected:
  // `info` (static lifetime) describes the control's identity and window.
  explicit ActiveXControl(const ActiveXClass& info);
  virtual ~ActiveXControl();
  ActiveXControl(const ActiveXControl&) = delete;
  ActiveXControl& operator=(const ActiveXControl&) = delete;

  // Paints the control into `dc` within `bounds`: the client area of its own
  // window (when the class names no system window class), or the rectangle a
  // container draws into through IViewObject2::Draw when it is not active.
  // The default fills BackColor.
  virtual void Paint(HDC dc, const RECT& bounds);
  // A message for the control's window. Return true with *result set to
  // handle it; false passes it to the window class (or the layer's default).
  virtual bool OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // After the window was created (it exists and is positioned) and before the
  // object destroys it. Neither this nor OnWindowMessage reaches the derived
  // class from the final release (its part of the object is gone by then).
  // OnWindowDestroying is not called when the window's parent destroys it;
  // OnWindowMessage still sees that window's WM_DESTROY.
  virtual void OnWindowCreated() {}
  virtual void OnWindowDestroying() {}
  // An ambient property changed (DISPID_UNKNOWN: any of them, also when a
  // client site was set).
  virtual void OnAmbientChanged(DISPID) {}
  // A stock property changed.
  virtual void OnStockPropertyChanged(DISPID) {}
  // The property pages the control names (ISpecifyPropertyPages); the
  // default is ActiveXClass::propertyPage.
  virtual std::vector<CLSID> PropertyPages() const;
  // The type library of ActiveXClass::typeLibrary; the default loads the
  // registered library for `locale`.
  virtual HRESULT LoadTypeLibrary(LCID locale, ITypeLib** library);
  // The derived class's automation members, called by CallMember with their
  // index in DispatchMembers() (as win32::DispatchTarget describes).
  virtual std::span<const win32::DispatchMember> DispatchMembers() const { return {}; }
  virtual CallStatus CallMember(MemberId, CallKind, std::span<Variant>, Variant*) {
    return CallStatus::NoMember;
  }

  void SetDirty() { dirty = true; }

 private:
  friend class ConnectionPoint;
  class Automation;

  HRESULT ActivateInPlace(bool ui);
  HRESULT ActivateUI();
  void DestroyControlWindow();
  void DropInPlaceState();
  HRESULT ShowPropertyPages(HWND parent);
  void ClipWindow(LPCRECT clip);
  // One stock property, as automation, the setters, InitNew, the stream and
  // the property bag all see it. kStockProperties lists them in the order
  // the stream and the bag hold them.
  struct StockProperty {
    DISPID dispid;
    std::string_view name;                // automation name and bag value name
    std::wstring ActiveXControl::*text;   // Text's value; null for a colour
    OLE_COLOR ActiveXControl::*color;     // a colour's value; null for Text
    OLE_COLOR initial;                    // a colour's value after InitNew
  };
  static const StockProperty kStockProperties[3];
  static const StockProperty& Stock(DISPID dispid);

  HRESULT SetColor(const StockProperty& property, OLE_COLOR value);
  void ResetProperties();
  // Shows properties just loaded in the window, if there is one.
  void ShowLoadedProperties();
  HRESULT WriteStream(IStream* stream) const;
  HRESULT ReadStream(IStream* stream);
  HRESULT ChangeProperty(DISPID dispid);
  void PropertyChanged(DISPID dispid);
  HRESULT TypeInfoOf(REFGUID guid, LCID locale, ITypeInfo** info);
  IDispatch* Server();
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  // IUnknown: the class's default dispatch interface, beside the listed ones.
  void* FindInterface(REFIID iid, void* listed) override;

  const ActiveXClass& info;

  std::wstring text;
  OLE_COLOR backColor;
  OLE_COLOR foreColor;
  bool dirty = false;
  SIZEL extent;

  ComPtr<IOleClientSite> clientSite;
  ComPtr<IOleAdviseHolder> adviseHolder;
  ComPtr<IAdviseSink> viewSink;
  DWORD viewAspects = 0;
  DWORD viewFlags = 0;
  ComPtr<IStorage> storage;

  ComPtr<IOleInPlaceSite> inPlaceSite;
  ComPtr<IOleInPlaceFrame> frame;
  ComPtr<IOleInPlaceUIWindow> uiWindow;
  bool uiActive = false;
  HWND window = nullptr;
  WNDPROC classProc = nullptr;
  RECT position{};

  long freezeCount = 0;
  ConnectionPoint* events;
  ConnectionPoint* propertyNotify;
  ComPtr<IDispatch> server;
};

// Creates a control of type T (derived from ActiveXControl) with new and
// returns the interface `iid` of it with the one reference it starts with,
// the way a class factory's CreateInstance does.
template <typename T, typename... Args>
HRESULT CreateActiveXControl(REFIID iid, void** out, Args&&... args) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  T* control = new (std::nothrow) T(std::forward<Args>(args)...);
  if (control == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = control->QueryInterface(iid, out);
  control->Release();
  return hr;
}

}  // namespace palvo
