// The object: identity, IOleObject, the stock properties, events, type
// information and automation.
#include "control/win32/activex/activex_control.h"

#include "control/win32/activex/connection_point.h"
#include "control/win32/activex/enumerator.h"
#include "platform/ascii.h"
#include "platform/win32/dispatch_adapter.h"

namespace palvo {

namespace {

// Raised as the constructor's last step and lowered as the destructor's last, so a control still
// counts in LiveCount while its window is being destroyed.
std::atomic<long> liveControls{0};

// The copy comes from the COM task allocator because the caller of GetUserType frees it with
// CoTaskMemFree. The size includes the terminator: "Text" is (4 + 1) * 2 = 10 bytes with two-byte
// characters. Null when the allocation fails; `text` must not be null.
LPOLESTR CoTaskCopy(const wchar_t* text) {
  const std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) memcpy(copy, text, bytes);
  return copy;
}

// Member ids the automation object gives the stock properties: below
// kNoMember, so that they never meet the derived class's ids (>= 0).
constexpr MemberId StockMember(std::size_t index) {
  // Indexes 0, 1 and 2 become kNoMember - 1, kNoMember - 2 and kNoMember - 3. The extra 1 keeps
  // index 0 from being kNoMember itself, which would read as "not found".
  return kNoMember - 1 - static_cast<MemberId>(index);
}

}  // namespace

// What DispatchServer calls: the stock properties, then the derived class's
// members, numbered by their table. Holds the control without a reference;
// the server it is given to is owned by the control and reached only through
// it.
class ActiveXControl::Automation final : public win32::DispatchTarget {
 public:
  explicit Automation(ActiveXControl& c) : control(c) {}

  // The stock names are tried first, so a derived member named like one of them, in whatever ASCII
  // case, is not reached by name.
  MemberId GetMemberId(std::string_view name) override {
    for (std::size_t i = 0; i < std::size(kStockProperties); ++i) {
      if (EqualsIgnoringAsciiCase(name, kStockProperties[i].name)) return StockMember(i);
    }
    return win32::FindDispatchMember(control.DispatchMembers(), name);
  }

  CallStatus Invoke(MemberId id, CallKind kind, std::span<Variant> args,
                    Variant* result) override {
    // The sign of the id alone decides who answers: the derived class's table numbers from 0 up,
    // StockMember only below kNoMember.
    if (id >= 0) return control.CallMember(id, kind, args, result);
    // Undoes StockMember by trying each row. An id that is no stock property runs the index to the
    // end of the table and is answered with NoMember.
    std::size_t index = 0;
    while (index < std::size(kStockProperties) && StockMember(index) != id) ++index;
    if (index == std::size(kStockProperties)) return CallStatus::NoMember;
    const StockProperty& property = kStockProperties[index];
    if (kind == CallKind::PropertyGet) {
      // A caller that wants no value passes null; the get still succeeds.
      if (result != nullptr) {
        if (property.text != nullptr) {
          const std::wstring& text = control.*property.text;
          *result = Variant(win32::Utf8FromWide(text.data(), text.size()));
        } else {
          *result = Variant(static_cast<std::int32_t>(control.*property.color));
        }
      }
      return CallStatus::Ok;
    }
    // What is neither a get nor a put with a value, such as a method call on Text, is answered as
    // if the member did not exist.
    if (kind != CallKind::PropertyPut || args.empty()) return CallStatus::NoMember;
    HRESULT hr;
    if (property.text != nullptr) {
      // The value being put is the last argument. Nothing is converted here: a value that is not
      // text fails the put and leaves the property as it was.
      const std::string* value = args.back().AsText();
      if (value == nullptr) return CallStatus::AutomationError;
      hr = control.SetText(win32::WideFromUtf8(*value));
    } else {
      const std::int32_t* value = args.back().AsInt32();
      if (value == nullptr) return CallStatus::AutomationError;
      // The cast keeps the bits, so system colours survive the signed type: 0x8000000F, the button
      // face, arrives as -2147483633 and becomes 0x8000000F again. The get casts the other way.
      hr = control.SetColor(property, static_cast<OLE_COLOR>(*value));
    }
    // A refused edit (S_FALSE) fails the put as well: the value did not change.
    return hr == S_OK ? CallStatus::Ok : CallStatus::AutomationError;
  }

 private:
  ActiveXControl& control;
};

// Text starts empty; the colours start as the system's button face and
// button text.
const ActiveXControl::StockProperty ActiveXControl::kStockProperties[3] = {
    {DISPID_TEXT, "Text", &ActiveXControl::text, nullptr, 0},
    {DISPID_BACKCOLOR, "BackColor", nullptr, &ActiveXControl::backColor,
     0x80000000u | COLOR_BTNFACE},
    {DISPID_FORECOLOR, "ForeColor", nullptr, &ActiveXControl::foreColor,
     0x80000000u | COLOR_BTNTEXT},
};

// An id outside the table yields the Text row, whose colour member is null. Callers must therefore
// pass a listed id; SetBackColor and SetForeColor pass the two colour ids, as SetColor needs a row
// with a colour.
const ActiveXControl::StockProperty& ActiveXControl::Stock(DISPID dispid) {
  for (const StockProperty& property : kStockProperties) {
    if (property.dispid == dispid) return property;
  }
  return kStockProperties[0];
}

long ActiveXControl::LiveCount() { return liveControls.load(); }

// The two connection points are held by plain pointers from here until the destructor deletes
// them, so the other methods use them without a null check. ResetProperties gives the colours
// their first values from the table.
ActiveXControl::ActiveXControl(const ActiveXClass& classInfo)
    : info(classInfo),
      extent(classInfo.defaultExtent),
      events(new ConnectionPoint(*this, classInfo.eventsIid, IID_IDispatch)),
      propertyNotify(new ConnectionPoint(*this, IID_IPropertyNotifySink, IID_NULL)) {
  ResetProperties();
  ++liveControls;
}

ActiveXControl::~ActiveXControl() {
  // The site goes first: nothing the window hears while it is destroyed may
  // reach the site (or take a reference to this object) any more.
  DropInPlaceState();
  DestroyControlWindow();
  // The connection points go after the window: FireEvent and PropertyChanged read their sinks
  // without a check.
  delete events;
  delete propertyNotify;
  --liveControls;
}

// Builds the automation object on first use and keeps it. The pointer returned is borrowed: no
// reference is added, and it lives only as long as the control. Null when it could not be created,
// which GetIDsOfNames and Invoke report as E_OUTOFMEMORY.
IDispatch* ActiveXControl::Server() {
  if (!server) {
    std::vector<win32::DispatchMember> members;
    // Text is put as text; the colours as 32-bit integers.
    for (const StockProperty& property : kStockProperties) {
      members.push_back({property.dispid, property.name, win32::DispatchMemberKind::Property, 0,
                         property.text != nullptr ? 0 : win32::DispatchArg(0)});
    }
    for (const win32::DispatchMember& m : DispatchMembers()) members.push_back(m);
    server = win32::DispatchServer::Create(std::make_shared<Automation>(*this), members,
                                           win32::Utf8FromWide(info.userType, wcslen(info.userType)));
  }
  return server.Get();
}

// ---- IUnknown -------------------------------------------------------------

void* ActiveXControl::FindInterface(REFIID iid, void* listed) {
  // The class's own dispatch interface is asked for by an id that differs per class, so it is
  // matched here and answered with the object's IDispatch. An interface already found in the list
  // is passed through, and null stays null for an unknown id. No reference is added here.
  if (listed == nullptr && IsEqualIID(iid, info.dispatchIid))
    return static_cast<IDispatch*>(this);
  return listed;
}

// ---- IOleObject -----------------------------------------------------------

HRESULT ActiveXControl::SetClientSite(IOleClientSite* site) {
  // Setting the same site again does nothing: the window stays and the ambient properties are not
  // read anew.
  if (site == clientSite.Get()) return S_OK;
  // Letting go of the old site or asking the new one for its ambient
  // properties may end the container's hold on the object.
  ComPtr<IOleObject> self(this);
  if (site == nullptr) {
    // The container is letting go: nothing of its may be called again.
    DestroyControlWindow();
    DropInPlaceState();
  }
  clientSite = ComPtr<IOleClientSite>(site);
  // DISPID_UNKNOWN is OLE's way to say that several or all ambient properties may have changed,
  // which holds for a new site.
  if (clientSite) OnAmbientChanged(DISPID_UNKNOWN);
  return S_OK;
}

// Copying the pointer adds a reference and Detach hands that reference to the caller, who releases
// it. Without a site the caller gets null and still S_OK.
HRESULT ActiveXControl::GetClientSite(IOleClientSite** site) {
  if (site == nullptr) return E_POINTER;
  *site = ComPtr<IOleClientSite>(clientSite).Detach();
  return S_OK;
}

HRESULT ActiveXControl::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

// The steps run from the container inwards: save while the site and the state are still there,
// leave the in-place state, destroy the window, then tell the advise sinks. Each of them can call
// out to the container, so `self` keeps the object alive to the end.
HRESULT ActiveXControl::Close(DWORD saveOption) {
  ComPtr<IOleObject> self(this);
  // OLECLOSE_PROMPTSAVE saves without asking, just as OLECLOSE_SAVEIFDIRTY does. With
  // OLECLOSE_NOSAVE, or without a site, the changes are not saved.
  if (dirty && clientSite &&
      (saveOption == OLECLOSE_SAVEIFDIRTY || saveOption == OLECLOSE_PROMPTSAVE)) {
    // A local reference, because the container may set another site or none while SaveObject runs;
    // the one being called must outlive its call. The advise holder below is held the same way.
    ComPtr<IOleClientSite> site = clientSite;
    site->SaveObject();
  }
  if (inPlaceSite) InPlaceDeactivate();
  DestroyControlWindow();
  if (adviseHolder) {
    ComPtr<IOleAdviseHolder> holder = adviseHolder;
    holder->SendOnClose();
  }
  return S_OK;
}

HRESULT ActiveXControl::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }

HRESULT ActiveXControl::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  // COM callers may look at an out pointer even after a failure, so it is cleared before the error
  // is returned.
  if (moniker != nullptr) *moniker = nullptr;
  return E_NOTIMPL;
}

HRESULT ActiveXControl::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }

HRESULT ActiveXControl::GetClipboardData(DWORD, IDataObject** data) {
  if (data != nullptr) *data = nullptr;
  return E_NOTIMPL;
}

HRESULT ActiveXControl::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent,
                               LPCRECT) {
  ComPtr<IOleObject> self(this);
  // A site passed with the verb is taken only when the control has none; it never replaces the one
  // set through SetClientSite.
  if (site != nullptr && !clientSite) SetClientSite(site);
  switch (verb) {
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_SHOW:
      return ActivateInPlace(false);
    case OLEIVERB_PRIMARY:
    case OLEIVERB_UIACTIVATE:
      return ActivateInPlace(true);
    case OLEIVERB_HIDE:
      // Hiding gives up the UI-active state first, then hides the window without destroying it, so
      // a later OLEIVERB_SHOW can use it again.
      UIDeactivate();
      if (window != nullptr) ShowWindow(window, SW_HIDE);
      return S_OK;
    case OLEIVERB_PROPERTIES:
      // Without pages the control has no Properties verb.
      if (PropertyPages().empty()) return E_NOTIMPL;
      return ShowPropertyPages(parent);
    default:
      // For example, verb 5 activates the control like the primary verb and returns
      // OLEOBJ_S_INVALIDVERB, a success code telling the container that the number was not known.
      // Negative verbs without a case, such as OLEIVERB_OPEN (-2), do nothing and return
      // E_NOTIMPL.
      if (verb > 0) {
        // An unknown positive verb is taken as the primary one.
        const HRESULT hr = ActivateInPlace(true);
        return FAILED(hr) ? hr : OLEOBJ_S_INVALIDVERB;
      }
      return E_NOTIMPL;
  }
}

// The frame is modal, so the page list and the object pointer on this stack stay valid for as long
// as it shows. Without a parent from the container, the control's own window takes that part.
HRESULT ActiveXControl::ShowPropertyPages(HWND parent) {
  std::vector<CLSID> pages = PropertyPages();
  // The object has several bases that derive from IUnknown, so the conversion must name one of
  // them.
  IUnknown* self = static_cast<IOleObject*>(this);
  if (parent == nullptr) parent = window;
  return OleCreatePropertyFrame(parent, 0, 0, info.userType, 1, &self,
                                static_cast<ULONG>(pages.size()), pages.data(),
                                GetUserDefaultLCID(), 0, nullptr);
}

HRESULT ActiveXControl::EnumVerbs(IEnumOLEVERB** verbs) {
  // OLE_S_USEREG sends the container to the registry for the verbs; no enumerator is handed out.
  if (verbs != nullptr) *verbs = nullptr;
  return OLE_S_USEREG;
}

HRESULT ActiveXControl::Update() { return S_OK; }
HRESULT ActiveXControl::IsUpToDate() { return S_OK; }

HRESULT ActiveXControl::GetUserClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = info.clsid;
  return S_OK;
}

HRESULT ActiveXControl::GetUserType(DWORD form, LPOLESTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  // Only the full name is kept in the class data. For the short and application forms the
  // container is sent to the registry, with the name left null.
  if (form != USERCLASSTYPE_FULL || info.userType == nullptr) return OLE_S_USEREG;
  *name = CoTaskCopy(info.userType);
  return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Only the content aspect has a size. Zero is accepted, negative sizes are not, and a refused call
// leaves the old extent.
HRESULT ActiveXControl::SetExtent(DWORD aspect, SIZEL* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (size == nullptr) return E_INVALIDARG;
  if (size->cx < 0 || size->cy < 0) return E_INVALIDARG;
  // Containers often set the size the control already has; that must not mark it as changed, or
  // Close would ask for a save that is not needed.
  if (size->cx != extent.cx || size->cy != extent.cy) {
    extent = *size;
    dirty = true;
  }
  return S_OK;
}

HRESULT ActiveXControl::GetExtent(DWORD aspect, SIZEL* size) {
  if (size == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *size = extent;
  return S_OK;
}

HRESULT ActiveXControl::Advise(IAdviseSink* sink, DWORD* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_INVALIDARG;
  // The holder is made for the first sink only. Until then Unadvise answers OLE_E_NOCONNECTION,
  // and EnumAdvise succeeds with a null enumerator.
  if (!adviseHolder) {
    const HRESULT hr = CreateOleAdviseHolder(adviseHolder.Put());
    if (FAILED(hr)) return hr;
  }
  return adviseHolder->Advise(sink, cookie);
}

HRESULT ActiveXControl::Unadvise(DWORD cookie) {
  if (!adviseHolder) return OLE_E_NOCONNECTION;
  return adviseHolder->Unadvise(cookie);
}

HRESULT ActiveXControl::EnumAdvise(IEnumSTATDATA** advise) {
  if (advise == nullptr) return E_POINTER;
  *advise = nullptr;
  if (!adviseHolder) return S_OK;
  return adviseHolder->EnumAdvise(advise);
}

HRESULT ActiveXControl::GetMiscStatus(DWORD aspect, DWORD* status) {
  if (status == nullptr) return E_POINTER;
  *status = aspect == DVASPECT_CONTENT ? info.miscStatus : 0;
  return S_OK;
}

HRESULT ActiveXControl::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }
// ---- IOleControl ----------------------------------------------------------

HRESULT ActiveXControl::GetControlInfo(CONTROLINFO* controlInfo) {
  if (controlInfo == nullptr) return E_POINTER;
  controlInfo->cb = sizeof(CONTROLINFO);
  // No accelerators are reported, so the container has no mnemonics to pass on and OnMnemonic has
  // nothing to do.
  controlInfo->hAccel = nullptr;
  controlInfo->cAccel = 0;
  controlInfo->dwFlags = 0;
  return S_OK;
}

HRESULT ActiveXControl::OnMnemonic(MSG*) { return S_OK; }

HRESULT ActiveXControl::OnAmbientPropertyChange(DISPID dispid) {
  ComPtr<IOleObject> self(this);
  OnAmbientChanged(dispid);
  return S_OK;
}

// Freezes nest: after two freezes and one unfreeze the count is 1 and FireEvent still sends
// nothing. An unfreeze too many is ignored, so the count never drops below zero.
HRESULT ActiveXControl::FreezeEvents(BOOL freeze) {
  if (freeze) {
    ++freezeCount;
  } else if (freezeCount > 0) {
    --freezeCount;
  }
  return S_OK;
}

bool ActiveXControl::GetAmbientProperty(DISPID dispid, VARIANT* value) {
  if (value == nullptr) return false;
  // Initialized before the first failure past the null check, so the caller can clear the value
  // whatever is returned. On success the caller owns what it holds.
  VariantInit(value);
  ComPtr<IDispatch> ambient;
  if (!clientSite || FAILED(clientSite.As(&ambient, IID_IDispatch))) return false;
  DISPPARAMS none{};
  return SUCCEEDED(ambient->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                   &none, value, nullptr, nullptr));
}
// ---- Stock properties -----------------------------------------------------

HRESULT ActiveXControl::ChangeProperty(DISPID dispid) {
  // Asks the sinks before the value changes. Only S_FALSE is a refusal, and the first one ends the
  // asking; an error code from a sink counts as consent.
  for (const ComPtr<IUnknown>& sink : propertyNotify->Sinks()) {
    if (static_cast<IPropertyNotifySink*>(sink.Get())->OnRequestEdit(dispid) == S_FALSE) {
      return S_FALSE;
    }
  }
  return S_OK;
}

// Runs after the new value is stored, so whoever is told here reads the new one. The window comes
// first, then the derived class, then the property sinks and last the view sink. SetText and
// SetColor hold a reference across the call, since a sink may let go of the object.
void ActiveXControl::PropertyChanged(DISPID dispid) {
  dirty = true;
  if (window != nullptr) {
    if (dispid == DISPID_TEXT) SetWindowTextW(window, text.c_str());
    InvalidateRect(window, nullptr, TRUE);
  }
  OnStockPropertyChanged(dispid);
  for (const ComPtr<IUnknown>& sink : propertyNotify->Sinks()) {
    static_cast<IPropertyNotifySink*>(sink.Get())->OnChanged(dispid);
  }
  // The local copy keeps the sink alive if it is replaced during its own call. The index -1 stands
  // for the whole view.
  if (ComPtr<IAdviseSink> sink = viewSink) sink->OnViewChange(DVASPECT_CONTENT, -1);
}

HRESULT ActiveXControl::SetText(std::wstring value) {
  // Longer texts could not be persisted.
  if (value.size() > kMaxTextLength) return CTL_E_INVALIDPROPERTYVALUE;
  // An equal value returns before the sinks are asked, so it neither sets `dirty` nor sends a
  // notification.
  if (value == text) return S_OK;
  ComPtr<IOleObject> self(this);
  // S_FALSE passes the refusal on to the caller with the old text still in place; Automation turns
  // it into a failed put.
  if (ChangeProperty(DISPID_TEXT) == S_FALSE) return S_FALSE;
  text = std::move(value);
  PropertyChanged(DISPID_TEXT);
  return S_OK;
}

// Only whether OLE can translate the colour counts; the translated value is dropped. Plain RGB
// values and system colours such as 0x8000000F pass.
bool ActiveXControl::IsValidColor(OLE_COLOR value) {
  COLORREF rgb;
  return SUCCEEDED(OleTranslateColor(value, nullptr, &rgb));
}

HRESULT ActiveXControl::SetBackColor(OLE_COLOR value) {
  return SetColor(Stock(DISPID_BACKCOLOR), value);
}

HRESULT ActiveXControl::SetForeColor(OLE_COLOR value) {
  return SetColor(Stock(DISPID_FORECOLOR), value);
}

// `property` must be a row with a colour member. The order is that of SetText: check the value,
// skip an equal one, ask the sinks, store, then notify.
HRESULT ActiveXControl::SetColor(const StockProperty& property, OLE_COLOR value) {
  if (!IsValidColor(value)) return CTL_E_INVALIDPROPERTYVALUE;
  if (value == this->*property.color) return S_OK;
  ComPtr<IOleObject> self(this);
  if (ChangeProperty(property.dispid) == S_FALSE) return S_FALSE;
  this->*property.color = value;
  PropertyChanged(property.dispid);
  return S_OK;
}

// Writes the members directly: no sink is asked or told, the window is not redrawn and `dirty`
// keeps its value. The constructor can therefore call it before there is a window.
void ActiveXControl::ResetProperties() {
  for (const StockProperty& property : kStockProperties) {
    if (property.text != nullptr) {
      (this->*property.text).clear();
    } else {
      this->*property.color = property.initial;
    }
  }
}

// ---- Events ---------------------------------------------------------------

int ActiveXControl::FireEvent(DISPID dispid, DISPPARAMS* params) {
  // Events fired while frozen are dropped, not queued; the unfreeze does not send them later.
  if (freezeCount > 0) return 0;
  ComPtr<IOleObject> self(this);
  DISPPARAMS none{};
  int called = 0;
  for (const ComPtr<IUnknown>& sink : events->Sinks()) {
    // What a sink returns is ignored, so a failing one does not keep the event from the next. The
    // count returned is of sinks called, not of calls that succeeded.
    static_cast<IDispatch*>(sink.Get())
        ->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                 params != nullptr ? params : &none, nullptr, nullptr, nullptr);
    ++called;
  }
  return called;
}

HRESULT ActiveXControl::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (points == nullptr) return E_POINTER;
  const std::vector<IConnectionPoint*> items{events, propertyNotify};
  *points = Enumerator<IEnumConnectionPoints, IConnectionPoint*>::Create(
      static_cast<IConnectionPointContainer*>(this), items);
  return *points != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ActiveXControl::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  // The event source is found only by the class's own event interface id. The caller receives a
  // reference of its own on the point it gets.
  if (IsEqualIID(iid, info.eventsIid)) {
    *point = events;
  } else if (IsEqualIID(iid, IID_IPropertyNotifySink)) {
    *point = propertyNotify;
  } else {
    return CONNECT_E_NOCONNECTION;
  }
  (*point)->AddRef();
  return S_OK;
}

// ---- Type information, property pages, IDispatch ---------------------------

HRESULT ActiveXControl::LoadTypeLibrary(LCID locale, ITypeLib** library) {
  // Works only when the type library is registered under the class's id and version. The type
  // information methods fail without it, while GetIDsOfNames and Invoke go through Server() and do
  // not load it here.
  return LoadRegTypeLib(info.typeLibrary, info.typeLibraryMajor, info.typeLibraryMinor, locale,
                        library);
}

HRESULT ActiveXControl::TypeInfoOf(REFGUID guid, LCID locale, ITypeInfo** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  ComPtr<ITypeLib> library;
  const HRESULT hr = LoadTypeLibrary(locale, library.Put());
  if (FAILED(hr)) return hr;
  return library->GetTypeInfoOfGuid(guid, out);
}

// Describes the whole class, found by its CLSID, whereas GetTypeInfo describes only its dispatch
// interface.
HRESULT ActiveXControl::GetClassInfo(ITypeInfo** out) {
  return TypeInfoOf(info.clsid, LOCALE_USER_DEFAULT, out);
}

HRESULT ActiveXControl::GetGUID(DWORD kind, GUID* guid) {
  if (guid == nullptr) return E_POINTER;
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *guid = GUID_NULL;
    return E_INVALIDARG;
  }
  *guid = info.eventsIid;
  return S_OK;
}

// An empty list means the class has no page: GetPages then succeeds with a count of zero and
// DoVerb refuses OLEIVERB_PROPERTIES.
std::vector<CLSID> ActiveXControl::PropertyPages() const {
  if (info.propertyPage == nullptr) return {};
  return {*info.propertyPage};
}

HRESULT ActiveXControl::GetPages(CAUUID* pages) {
  if (pages == nullptr) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = nullptr;
  const std::vector<CLSID> list = PropertyPages();
  if (list.empty()) return S_OK;
  // The array belongs to the caller, who frees it with CoTaskMemFree. The count is set only once
  // the array is filled, so a failed allocation leaves zero pages and a null pointer.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(list.size() * sizeof(GUID)));
  if (pages->pElems == nullptr) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < list.size(); ++i) pages->pElems[i] = list[i];
  pages->cElems = static_cast<ULONG>(list.size());
  return S_OK;
}

HRESULT ActiveXControl::GetTypeInfoCount(UINT* count) {
  // The type information is really loaded to find the count, so 0 is reported when the library
  // cannot be loaded, rather than a 1 that GetTypeInfo could not honour.
  if (count == nullptr) return E_INVALIDARG;
  ComPtr<ITypeInfo> typeInfo;
  *count = SUCCEEDED(TypeInfoOf(info.dispatchIid, LOCALE_USER_DEFAULT, typeInfo.Put())) ? 1 : 0;
  return S_OK;
}

HRESULT ActiveXControl::GetTypeInfo(UINT index, LCID locale, ITypeInfo** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return TypeInfoOf(info.dispatchIid, locale, out);
}

HRESULT ActiveXControl::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                      DISPID* ids) {
  IDispatch* dispatch = Server();
  if (dispatch == nullptr) return E_OUTOFMEMORY;
  return dispatch->GetIDsOfNames(iid, names, count, locale, ids);
}

HRESULT ActiveXControl::Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                               DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                               UINT* argError) {
  // The member called may make the container release the control, and the control owns the server
  // that is running the call. This reference keeps both until the call returns.
  ComPtr<IOleObject> self(this);
  IDispatch* dispatch = Server();
  if (dispatch == nullptr) return E_OUTOFMEMORY;
  return dispatch->Invoke(id, iid, locale, flags, params, result, exception, argError);
}

}  // namespace palvo
