// The ActiveX layer driven by a strict client written here: every interface a
// container asks for, the order a strict container calls them in, the
// persistence round trips, events and property notification, and releases in
// the orders containers actually use.
#include "control/win32/activex/activex_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "tests/control/win32/activex/ole_test_objects.h"
#include "tests/control/win32/activex/test_control.h"

namespace palvo::test {
namespace {

using win32::UniqueBstr;
using win32::UniqueVariant;

// Asks `object` for `iid` and hands back the reference that QueryInterface added. The HRESULT is
// dropped, so a null object or a refused interface both come back as an empty pointer; a caller
// that writes `As<...>(...)->Method()` relies on the interface being there. Used that way, the
// reference lives until the end of the full statement, which is long enough for the call but not
// for a raw pointer kept beyond it.
template <typename I>
ComPtr<I> As(IUnknown* object, REFIID iid) {
  ComPtr<I> result;
  if (object != nullptr) object->QueryInterface(iid, result.PutVoid());
  return result;
}

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// RegisterClassW succeeds on the first call in the process and fails later because the class name
// is taken. That result is ignored on purpose of reuse: CreateWindowExW needs nothing but the
// registered name. The window has no WS_VISIBLE and nobody shows it, so a child of it is not
// visible on screen either, whatever the child's own style says.
HWND CreateHostWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = HostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"PalvoActiveXTestHost";
  RegisterClassW(&wc);
  return CreateWindowExW(0, wc.lpszClassName, L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                         0, 0, 400, 300, nullptr, nullptr, wc.hInstance, nullptr);
}

// The control's window rectangle in its parent's client coordinates.
RECT RectInParent(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  // With a count of 2, MapWindowPoints reads the RECT as two POINTs, its top-left and bottom-right
  // corners. HWND_DESKTOP as the source means screen coordinates, which is what GetWindowRect
  // delivers.
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// RECT has no comparison operator, so the edges are compared one by one, which also makes a
// failure name the edge that is off. The checks are non-fatal: the test goes on after a mismatch.
void ExpectRect(const RECT& expected, const RECT& actual) {
  EXPECT_EQ(expected.left, actual.left);
  EXPECT_EQ(expected.top, actual.top);
  EXPECT_EQ(expected.right, actual.right);
  EXPECT_EQ(expected.bottom, actual.bottom);
}

// Calls after position `from` of the site's log.
std::vector<std::string> CallsSince(const TestSite& site, std::size_t from) {
  // Copies the tail of the log. A caller notes `calls.size()` before an action and passes it here
  // afterwards, so `from` must not exceed the present size; clearing the log makes an earlier mark
  // useless.
  return {site.calls.begin() + static_cast<std::ptrdiff_t>(from), site.calls.end()};
}

// Sets a property the way an automation client does, through IDispatch::Invoke. A setter that
// fails shows up as DISP_E_EXCEPTION, with its details in EXCEPINFO, and not as the setter's own
// error code. Tests that want that code call the control's C++ setter instead.
HRESULT PutProperty(IUnknown* control, DISPID id, VARIANT value) {
  ComPtr<IDispatch> dispatch = As<IDispatch>(control, IID_IDispatch);
  // A property put must pass its new value as a named argument with the id DISPID_PROPERTYPUT,
  // hence one argument and one name in DISPPARAMS.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  EXCEPINFO exception{};
  const HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                                      &params, nullptr, &exception, nullptr);
  // The strings in EXCEPINFO belong to the caller of Invoke. On success they are still null from
  // the zero initialisation, and SysFreeString accepts null, so no branch is needed.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

// A VT_I4 variant owns no memory, so the result can be passed by value and dropped without
// VariantClear.
VARIANT Long(LONG v) {
  VARIANT var;
  VariantInit(&var);
  V_VT(&var) = VT_I4;
  V_I4(&var) = v;
  return var;
}

// Invokes the test control's dispatch method 1, which GetIDsOfNames knows as "fire", with the
// event id as its one positional argument. Unlike a direct `raw->FireEvent`, this enters the
// control through a COM call, which matters where a sink releases the control during that call.
// When `result` is given, it receives the number of sinks reached.
HRESULT CallFire(IDispatch* dispatch, DISPID event, VARIANT* result = nullptr) {
  VARIANT arg = Long(event);
  DISPPARAMS params{&arg, nullptr, 1, 0};
  return dispatch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                          nullptr, nullptr);
}

// Gives each test a hidden host window, a recording site and one new control that is not yet
// connected to the site. A test may replace or drop any of them, and TearDown copes with that, but
// by then the references a test took must be gone, because the live counts are checked for zero.
class ActiveXControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SUCCEEDED is used instead of a comparison with S_OK because OleInitialize returns S_FALSE
    // when OLE is already initialised on this thread, and that call still has to be balanced by
    // OleUninitialize.
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    host = CreateHostWindow();
    ASSERT_NE(host, nullptr);
    // Adopt takes over the reference the new object starts with instead of adding another. The
    // count is therefore 1 while the fixture alone holds the site, which is the number TearDown
    // compares with.
    site = ComPtr<TestSite>::Adopt(new TestSite(host));
    control = NewTestControl(&raw);
  }

  // The order carries the checks. The control is released first, so a live count above zero means
  // a leaked reference to it; then a site count of 1 proves that the dead control released its
  // site. OleUninitialize comes last, after the COM objects are gone.
  void TearDown() override {
    control.Reset();
    EXPECT_EQ(ActiveXControl::LiveCount(), 0);
    EXPECT_EQ(win32::DispatchServer::LiveCount(), 0);
    // A test may already have released the fixture's reference to the site, and then there is no
    // object left to ask for its count.
    if (site) {
      EXPECT_EQ(site->References(), 1u) << "the control kept its site";
    }
    site.Reset();
    EXPECT_EQ(TestSite::Live(), 0);
    // A test may have destroyed the host itself, so the handle is checked before it is destroyed
    // here.
    if (IsWindow(host)) DestroyWindow(host);
    OleUninitialize();
  }

  // Each call queries anew and returns its own reference. Used as a temporary it is released when
  // the statement ends, so it does not keep the control alive between two steps of a test.
  ComPtr<IOleObject> Ole() { return As<IOleObject>(control.Get(), IID_IOleObject); }

  // Connects the site before running the verb, since in-place activation without a client site
  // fails with E_UNEXPECTED. A failed ASSERT here leaves just this helper, not the test that
  // called it.
  void Activate(LONG verb = OLEIVERB_INPLACEACTIVATE) {
    ASSERT_EQ(Ole()->SetClientSite(site.Get()), S_OK);
    RECT r = site->position;
    ASSERT_EQ(Ole()->DoVerb(verb, nullptr, site.Get(), 0, host, &r), S_OK);
    ASSERT_NE(raw->Window(), nullptr);
  }

  HWND host = nullptr;
  ComPtr<TestSite> site;
  ComPtr<IUnknown> control;
  TestControl* raw = nullptr;  // valid while `control` holds it
};

TEST_F(ActiveXControlTest, EveryContainerInterfaceIsOneObject) {
  // COM identity rule: whichever interface a client starts from, asking it for IUnknown must give
  // the same pointer. The loop goes out through each interface and back to IUnknown, then compares
  // with the control's own pointer.
  const IID* interfaces[] = {
      &IID_IOleObject,         &IID_IOleInPlaceObject,   &IID_IOleInPlaceActiveObject,
      &IID_IOleWindow,         &IID_IOleControl,         &IID_IViewObject,
      &IID_IViewObject2,       &IID_IPersist,            &IID_IPersistStreamInit,
      &IID_IPersistStorage,    &IID_IPersistPropertyBag, &IID_IProvideClassInfo,
      &IID_IProvideClassInfo2, &IID_IConnectionPointContainer,
      &IID_ISpecifyPropertyPages, &IID_IDispatch,        &kTestControlDispatchIid};
  for (const IID* iid : interfaces) {
    ComPtr<IUnknown> asked;
    ASSERT_EQ(control->QueryInterface(*iid, asked.PutVoid()), S_OK);
    ComPtr<IUnknown> identity = As<IUnknown>(asked.Get(), IID_IUnknown);
    EXPECT_EQ(identity.Get(), control.Get());
  }
  const IID* refused[] = {&IID_IQuickActivate, &IID_IOleLink, &IID_IDataObject,
                          &kTestControlEventsIid};
  for (const IID* iid : refused) {
    // The pointer starts as a non-null dummy so that the null check below proves the refusing
    // QueryInterface wrote to it. Starting from null, a control that left the output alone would
    // pass too.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(control->QueryInterface(*iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
}

// The order a strict container walks, from creation to release.
TEST_F(ActiveXControlTest, StrictContainerWalk) {
  // A container begins a new object with InitNew, or an existing one with Load, before using it;
  // this walk takes the first way. Here that happens before the control has a site, so
  // initialising must work without one.
  ComPtr<IPersistStreamInit> persist = As<IPersistStreamInit>(control.Get(), IID_IPersistStreamInit);
  ASSERT_EQ(persist->InitNew(), S_OK);
  ComPtr<IOleObject> ole = Ole();
  ASSERT_EQ(ole->SetClientSite(site.Get()), S_OK);
  // Setting the site reads the ambient properties.
  EXPECT_EQ(raw->ambientBackColor, site->ambientBackColor);

  DWORD status = 0;
  ASSERT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
  EXPECT_EQ(status, 0x20191u);
  // OLE extents are in HIMETRIC units, hundredths of a millimetre: 2000 by 1000 is 20 mm by 10 mm.
  // They are separate from the pixel rectangles used from activation onwards.
  SIZEL extent{2000, 1000};
  ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &extent), S_OK);
  DWORD adviseCookie = 0;
  ASSERT_EQ(ole->Advise(static_cast<IAdviseSink*>(site.Get()), &adviseCookie), S_OK);

  // Drawn before activation, into a memory device context.
  {
    ComPtr<IViewObject2> view = As<IViewObject2>(control.Get(), IID_IViewObject2);
    // A COLORREF holds red in its lowest byte, so 0x0000ff is red and 0x00ff00 is green. The pixel
    // checks below therefore expect the back colour near two corners and the fore colour in the
    // middle.
    ASSERT_EQ(PutProperty(control.Get(), DISPID_BACKCOLOR, Long(0x0000ff)), S_OK);
    ASSERT_EQ(PutProperty(control.Get(), DISPID_FORECOLOR, Long(0x00ff00)), S_OK);
    BITMAPINFO bi{};
    // The negative height makes a top-down bitmap of 40 by 20 pixels with 32 bits each. The size
    // equals the bounds passed to Draw, so the sampled points map one to one onto the drawing.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 40, -20, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const RECTL bounds{0, 0, 40, 20};
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr,
                         nullptr, 0),
              S_OK);
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 20, 10), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 38, 18), RGB(255, 0, 0));
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first, then the context goes, then the bitmap.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }

  // Marks the log so that the comparison below covers activation alone. It is an exact one: a
  // further call to the site, such as one that belongs to UI activation, would fail it just as a
  // wrong order would.
  const std::size_t beforeActivation = site->calls.size();
  RECT r = site->position;
  ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site.Get(), 0, host, &r), S_OK);
  const std::vector<std::string> activation = CallsSince(*site.Get(), beforeActivation);
  // The control asks for permission, announces itself, and then fetches the parent window and the
  // rectangles, which it needs before it can create its own window.
  const std::vector<std::string> expected = {"CanInPlaceActivate", "OnInPlaceActivate",
                                             "GetWindow", "GetWindowContext"};
  EXPECT_EQ(activation, expected);
  HWND window = raw->Window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetParent(window), host);
  ExpectRect(site->position, RectInParent(window));
  HWND reported = nullptr;
  EXPECT_EQ(As<IOleInPlaceObject>(control.Get(), IID_IOleInPlaceObject)->GetWindow(&reported),
            S_OK);
  EXPECT_EQ(reported, window);

  ComPtr<IConnectionPointContainer> container =
      As<IConnectionPointContainer>(control.Get(), IID_IConnectionPointContainer);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(kTestControlEventsIid, point.Put()), S_OK);
  // The sink is told which event interface to answer for, because the connection point asks for
  // that interface during Advise. The count returns to 1 at the end of the walk once the control
  // has let go.
  auto sink = ComPtr<EventSink>::Adopt(new EventSink(kTestControlEventsIid));
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.Get()), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // FireEvent returns how many sinks were called, here the one connected above.
  EXPECT_EQ(raw->FireEvent(DISPID_CLICK), 1);
  EXPECT_EQ(sink->received, std::vector<DISPID>{DISPID_CLICK});

  // Changing the site's value has no effect on the control by itself. The notification carries
  // just the id of the property, so the control must go back to the site to read the new colour.
  site->ambientBackColor = 0x00654321;
  ComPtr<IOleControl> oleControl = As<IOleControl>(control.Get(), IID_IOleControl);
  ASSERT_EQ(oleControl->OnAmbientPropertyChange(DISPID_AMBIENT_BACKCOLOR), S_OK);
  EXPECT_EQ(raw->ambientChanges.back(), DISPID_AMBIENT_BACKCOLOR);
  EXPECT_EQ(raw->ambientBackColor, 0x00654321);

  // The new position is 230 - 30 = 200 wide and 140 - 40 = 100 high, the size the control must
  // have been told last.
  const RECT moved{30, 40, 230, 140};
  ASSERT_EQ(As<IOleInPlaceObject>(control.Get(), IID_IOleInPlaceObject)
                ->SetObjectRects(&moved, &site->clip),
            S_OK);
  ExpectRect(moved, RectInParent(window));
  ASSERT_FALSE(raw->sizes.empty());
  EXPECT_EQ(raw->sizes.back().cx, 200);
  EXPECT_EQ(raw->sizes.back().cy, 100);
  // A clip rectangle smaller than the position cuts the window with a region.
  RECT box{};
  EXPECT_EQ(GetWindowRgnBox(window, &box), ERROR) << "no region while nothing is clipped";
  // The clip cuts the position {30, 40, 230, 140} down to {30, 40, 130, 120} in the parent's
  // coordinates. A window region is relative to the window's own corner, so 30 and 40 are
  // subtracted, which leaves {0, 0, 100, 80}.
  const RECT clip{0, 0, 130, 120};
  ASSERT_EQ(As<IOleInPlaceObject>(control.Get(), IID_IOleInPlaceObject)
                ->SetObjectRects(&moved, &clip),
            S_OK);
  ASSERT_EQ(GetWindowRgnBox(window, &box), SIMPLEREGION);
  ExpectRect(RECT{0, 0, 100, 80}, box);
  // Going back to the site's own clip rectangle must remove the region again. A region left from
  // the earlier clip would keep part of the window from being drawn.
  ASSERT_EQ(As<IOleInPlaceObject>(control.Get(), IID_IOleInPlaceObject)
                ->SetObjectRects(&moved, &site->clip),
            S_OK);
  EXPECT_EQ(GetWindowRgnBox(window, &box), ERROR);

  ASSERT_EQ(point->Unadvise(cookie), S_OK);
  point.Reset();
  container.Reset();
  // The mark is taken after the event sink is disconnected, so the log from here shows just what
  // closing does. With OLECLOSE_NOSAVE the site is not asked to save: it hears the end of the
  // activation first and the closing after that.
  const std::size_t beforeClose = site->calls.size();
  ASSERT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(raw->Window(), nullptr);
  EXPECT_EQ(raw->windowsDestroying, 1);
  const std::vector<std::string> closing = CallsSince(*site.Get(), beforeClose);
  EXPECT_EQ(closing, (std::vector<std::string>{"OnInPlaceDeactivate", "OnClose"}));
  ASSERT_EQ(ole->Unadvise(adviseCookie), S_OK);
  ASSERT_EQ(ole->SetClientSite(nullptr), S_OK);
  // Once the site is cleared, dropping the remaining references must not call it again, so the
  // length of its log is compared after the last release.
  const std::size_t released = site->calls.size();
  ole.Reset();
  persist.Reset();
  oleControl.Reset();
  control.Reset();
  EXPECT_EQ(site->calls.size(), released);
  EXPECT_EQ(sink->References(), 1u);
}

TEST_F(ActiveXControlTest, ObjectAnswersForIdentityTypeAndExtent) {
  ComPtr<IOleObject> ole = Ole();
  CLSID clsid{};
  ASSERT_EQ(ole->GetUserClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, kTestControlClsid));
  ASSERT_EQ(As<IPersist>(control.Get(), IID_IPersist)->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, kTestControlClsid));
  // The name comes back in memory from the COM task allocator and is the caller's to free. For the
  // short application name, the control answers OLE_S_USEREG instead, which sends the container to
  // the registry.
  LPOLESTR name = nullptr;
  ASSERT_EQ(ole->GetUserType(USERCLASSTYPE_FULL, &name), S_OK);
  EXPECT_STREQ(name, L"Palvo Test Control");
  CoTaskMemFree(name);
  EXPECT_EQ(ole->GetUserType(USERCLASSTYPE_APPNAME, &name), OLE_S_USEREG);
  // Starts non-null so that the check sees the control write null when it sends the container to
  // the registry for its verbs.
  IEnumOLEVERB* verbs = reinterpret_cast<IEnumOLEVERB*>(1);
  EXPECT_EQ(ole->EnumVerbs(&verbs), OLE_S_USEREG);
  EXPECT_EQ(verbs, nullptr);

  // Starts at 1 because the expected answer is 0: an aspect without status bits must still have
  // its output written.
  DWORD status = 1;
  EXPECT_EQ(ole->GetMiscStatus(DVASPECT_ICON, &status), S_OK);
  EXPECT_EQ(status, 0u);

  SIZEL size{};
  ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &size), S_OK);
  EXPECT_EQ(size.cx, 2646);
  EXPECT_EQ(size.cy, 1323);
  // The refused calls come first and the accepted one last. The size is then read back through the
  // view interface, which shows that both interfaces work on the same stored extent.
  SIZEL bigger{5000, 4000};
  EXPECT_EQ(ole->SetExtent(DVASPECT_ICON, &bigger), DV_E_DVASPECT);
  EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, nullptr), E_INVALIDARG);
  ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &bigger), S_OK);
  ComPtr<IViewObject2> view = As<IViewObject2>(control.Get(), IID_IViewObject2);
  ASSERT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &size), S_OK);
  EXPECT_EQ(size.cx, 5000);
  EXPECT_EQ(size.cy, 4000);

  CONTROLINFO info{};
  ASSERT_EQ(As<IOleControl>(control.Get(), IID_IOleControl)->GetControlInfo(&info), S_OK);
  EXPECT_EQ(info.cb, sizeof(CONTROLINFO));
  EXPECT_EQ(info.cAccel, 0);

  // No Advise has taken place yet, so no cookie can be valid.
  EXPECT_EQ(ole->Unadvise(7), OLE_E_NOCONNECTION);

  // Advise sinks are kept by an advise holder and told when the object closes.
  DWORD cookie = 0;
  ASSERT_EQ(ole->Advise(static_cast<IAdviseSink*>(site.Get()), &cookie), S_OK);
  ComPtr<IEnumSTATDATA> advises;
  ASSERT_EQ(ole->EnumAdvise(advises.Put()), S_OK);
  STATDATA data{};
  ULONG fetched = 0;
  // Next hands out the sink with a reference of its own, so the test releases it. Otherwise the
  // site's count in TearDown would be too high.
  ASSERT_EQ(advises->Next(1, &data, &fetched), S_OK);
  EXPECT_EQ(data.dwConnection, cookie);
  EXPECT_EQ(data.pAdvSink, static_cast<IAdviseSink*>(site.Get()));
  if (data.pAdvSink != nullptr) data.pAdvSink->Release();
  advises.Reset();
  ASSERT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
  EXPECT_EQ(site->onClose, 1);
  ASSERT_EQ(ole->Unadvise(cookie), S_OK);
  EXPECT_EQ(ole->Unadvise(cookie), OLE_E_NOCONNECTION);
  // Closing again must still succeed. The sink was disconnected just before, so the count of
  // closings it has heard stays at 1.
  ASSERT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
  EXPECT_EQ(site->onClose, 1);
}

// One row of the verb table: the conditions the site sets up, then the result of DoVerb, and the
// state the control must be in afterwards.
struct VerbCase {
  const char* name;
  LONG verb;
  bool withSite;
  // What the site answers to CanInPlaceActivate. S_FALSE is a success code that means no, so a
  // control that tested it with SUCCEEDED would go on activating.
  HRESULT canActivate;
  // False makes the site lack the in-place interface, which the control meets as E_NOINTERFACE
  // before it can ask anything else.
  bool offerInPlace;
  HRESULT expected;
  bool active;
  bool uiActive;
  bool deadWindow = false;  // the site names a window that is gone
};

// Each row gets a control and a site of its own, so no activation state passes from one row to the
// next. The result and the state are checked separately because they can differ: verb 7 reports
// OLEOBJ_S_INVALIDVERB, a success code, and still leaves the control UI active as the primary verb
// does.
TEST_F(ActiveXControlTest, VerbsActivateOrSayWhyNot) {
  const VerbCase cases[] = {
      {"in-place", OLEIVERB_INPLACEACTIVATE, true, S_OK, true, S_OK, true, false},
      {"show", OLEIVERB_SHOW, true, S_OK, true, S_OK, true, false},
      {"ui", OLEIVERB_UIACTIVATE, true, S_OK, true, S_OK, true, true},
      {"primary", OLEIVERB_PRIMARY, true, S_OK, true, S_OK, true, true},
      {"unknown positive verb acts as primary", 7, true, S_OK, true, OLEOBJ_S_INVALIDVERB, true,
       true},
      {"no site", OLEIVERB_INPLACEACTIVATE, false, S_OK, true, E_UNEXPECTED, false, false},
      {"site refuses", OLEIVERB_INPLACEACTIVATE, true, S_FALSE, true, OLEOBJ_S_CANNOT_DOVERB_NOW,
       false, false},
      {"site not in-place", OLEIVERB_INPLACEACTIVATE, true, S_OK, false, E_NOINTERFACE, false,
       false},
      {"properties without pages", OLEIVERB_PROPERTIES, true, S_OK, true, E_NOTIMPL, false,
       false},
      {"open", OLEIVERB_OPEN, true, S_OK, true, E_NOTIMPL, false, false},
      {"no window to be a child of", OLEIVERB_INPLACEACTIVATE, true, S_OK, true, E_FAIL, false,
       false, true},
  };
  // A handle whose window no longer exists. Given out by the site as the parent, it lets
  // activation get past the site's permission and fail when the child window is created.
  HWND gone = CreateHostWindow();
  DestroyWindow(gone);
  for (const VerbCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestControl* object = nullptr;
    ComPtr<IUnknown> fresh = NewTestControl(&object);
    auto verbSite = ComPtr<TestSite>::Adopt(new TestSite(host));
    verbSite->canInPlaceActivate = c.canActivate;
    verbSite->offerInPlace = c.offerInPlace;
    if (c.deadWindow) verbSite->window = gone;
    ComPtr<IOleObject> ole = As<IOleObject>(fresh.Get(), IID_IOleObject);
    if (c.withSite) {
      ASSERT_EQ(ole->SetClientSite(verbSite.Get()), S_OK);
    }
    RECT r = verbSite->position;
    // The site argument is null on purpose: the control has to work with the one from
    // SetClientSite. That is why the row without a site ends in E_UNEXPECTED.
    EXPECT_EQ(ole->DoVerb(c.verb, nullptr, nullptr, 0, host, &r), c.expected);
    EXPECT_EQ(object->IsInPlaceActive(), c.active);
    EXPECT_EQ(object->Window() != nullptr, c.active);
    EXPECT_EQ(object->IsUIActive(), c.uiActive);
    EXPECT_EQ(verbSite->Called("SetActiveObject"), c.uiActive);
    if (!c.active) {
      // A failed activation is undone: the site hears both or neither.
      EXPECT_EQ(verbSite->Called("OnInPlaceActivate"), verbSite->Called("OnInPlaceDeactivate"));
      // Among the failing rows, the dead parent window is the one that fails after
      // OnInPlaceActivate was sent, so there the site must also hear OnInPlaceDeactivate. The
      // others stop earlier and the site hears neither.
      EXPECT_EQ(verbSite->Called("OnInPlaceActivate"), c.deadWindow);
    }
    ole->Close(OLECLOSE_NOSAVE);
    ole->SetClientSite(nullptr);
    ole.Reset();
    fresh.Reset();
    // Closing and clearing the site must have returned its references, whether or not the row's
    // activation succeeded. The test's own reference is the one left.
    EXPECT_EQ(verbSite->References(), 1u);
  }
}

TEST_F(ActiveXControlTest, UIActivationAndDeactivationTellTheSiteAndFrame) {
  Activate(OLEIVERB_UIACTIVATE);
  ComPtr<IOleInPlaceActiveObject> active =
      As<IOleInPlaceActiveObject>(control.Get(), IID_IOleInPlaceActiveObject);
  EXPECT_EQ(site->activeObject, active.Get());
  EXPECT_EQ(GetFocus(), raw->Window());
  MSG msg{};
  // S_FALSE means the control did not use the keystroke, so the container goes on handling it.
  EXPECT_EQ(active->TranslateAccelerator(&msg), S_FALSE);

  ComPtr<IOleInPlaceObject> inPlace = As<IOleInPlaceObject>(control.Get(), IID_IOleInPlaceObject);
  std::size_t mark = site->calls.size();
  // The active object is withdrawn before the site is told that the user interface is gone, so the
  // site no longer holds a pointer to it by the time OnUIDeactivate arrives.
  ASSERT_EQ(inPlace->UIDeactivate(), S_OK);
  EXPECT_EQ(CallsSince(*site.Get(), mark),
            (std::vector<std::string>{"SetActiveObject(null)", "OnUIDeactivate"}));
  EXPECT_EQ(site->activeObject, nullptr);
  EXPECT_NE(raw->Window(), nullptr) << "UI deactivation keeps the window";

  // Hiding keeps the object in-place active with its window hidden.
  ASSERT_EQ(Ole()->DoVerb(OLEIVERB_HIDE, nullptr, site.Get(), 0, host, nullptr), S_OK);
  // The host window itself is hidden: the control's own visibility is its style.
  auto visible = [&] { return (GetWindowLongW(raw->Window(), GWL_STYLE) & WS_VISIBLE) != 0; };
  EXPECT_FALSE(visible());
  ASSERT_EQ(Ole()->DoVerb(OLEIVERB_SHOW, nullptr, site.Get(), 0, host, nullptr), S_OK);
  EXPECT_TRUE(visible());

  HWND window = raw->Window();
  mark = site->calls.size();
  // OLEIVERB_SHOW made the window visible without making the control UI active again. Ending the
  // in-place state therefore needs a single notification, with no UI deactivation before it.
  ASSERT_EQ(inPlace->InPlaceDeactivate(), S_OK);
  EXPECT_EQ(CallsSince(*site.Get(), mark), std::vector<std::string>{"OnInPlaceDeactivate"});
  EXPECT_FALSE(IsWindow(window));
  // Starts as a real handle so that the null check shows GetWindow clears its output even when it
  // fails.
  HWND none = host;
  EXPECT_EQ(inPlace->GetWindow(&none), E_FAIL);
  EXPECT_EQ(none, nullptr);

  // Activating again makes a new window at the site's position.
  site->position = RECT{5, 6, 55, 36};
  RECT r = site->position;
  ASSERT_EQ(Ole()->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site.Get(), 0, host, &r), S_OK);
  ASSERT_NE(raw->Window(), nullptr);
  ExpectRect(site->position, RectInParent(raw->Window()));
  EXPECT_EQ(raw->windowsCreated, 2);
  // Focus reaching the window (a click, a tab) activates the user interface.
  SetFocus(nullptr);
  // The focus was taken away just above because SetFocus on a window that already has it sends no
  // message, and the control would have nothing to react to. In this direction the site hears
  // OnUIActivate first and gets the active object after it.
  mark = site->calls.size();
  SetFocus(raw->Window());
  EXPECT_TRUE(raw->IsUIActive());
  EXPECT_EQ(CallsSince(*site.Get(), mark),
            (std::vector<std::string>{"OnUIActivate", "SetActiveObject"}));
  Ole()->Close(OLECLOSE_NOSAVE);
  Ole()->SetClientSite(nullptr);
}

TEST_F(ActiveXControlTest, WindowDestroyedWithItsParentIsNeverTouchedAgain) {
  Activate();
  HWND window = raw->Window();
  // Windows destroys child windows together with their parent, so the control loses its window
  // without any call through its OLE interfaces. It must drop its stored handle, since Windows may
  // give the same value to another window later.
  DestroyWindow(host);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(raw->Window(), nullptr);
  const RECT moved{0, 0, 10, 10};
  EXPECT_EQ(As<IOleInPlaceObject>(control.Get(), IID_IOleInPlaceObject)
                ->SetObjectRects(&moved, &moved),
            S_OK);
  // Activated again, it gets a new window in a new parent.
  host = CreateHostWindow();
  // The site must name the new host before the verb runs, because the control takes its parent
  // window from the site.
  site->window = host;
  RECT r = site->position;
  // Emptied so that the first entry belongs to the next activation. That entry is
  // OnInPlaceDeactivate: the activation that lost its window is ended towards the site before a
  // new one begins.
  site->calls.clear();
  ASSERT_EQ(Ole()->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site.Get(), 0, host, &r), S_OK);
  ASSERT_NE(raw->Window(), nullptr);
  EXPECT_EQ(GetParent(raw->Window()), host);
  EXPECT_EQ(site->calls.front(), "OnInPlaceDeactivate");
  EXPECT_EQ(Ole()->Close(OLECLOSE_NOSAVE), S_OK);
  EXPECT_TRUE(site->Called("OnInPlaceDeactivate"));
  Ole()->SetClientSite(nullptr);
}

TEST_F(ActiveXControlTest, SubclassedButtonShowsTextAsItsCaption) {
  ComPtr<IUnknown> button;
  ASSERT_EQ(CreateActiveXControl<ButtonTestControl>(IID_IUnknown, button.PutVoid()), S_OK);
  ComPtr<IOleObject> ole = As<IOleObject>(button.Get(), IID_IOleObject);
  // The text is put while there is no window, so the control has to store it and hand it to the
  // button when the window is created.
  ASSERT_EQ(PutProperty(button.Get(), DISPID_TEXT, [] {
              VARIANT v;
              V_VT(&v) = VT_BSTR;
              V_BSTR(&v) = SysAllocString(L"Before");
              return v;
            }()),
            S_OK);
  ASSERT_EQ(ole->SetClientSite(site.Get()), S_OK);
  RECT r = site->position;
  ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site.Get(), 0, host, &r), S_OK);
  HWND window = nullptr;
  ASSERT_EQ(As<IOleInPlaceObject>(button.Get(), IID_IOleInPlaceObject)->GetWindow(&window), S_OK);
  // Window class names are compared without regard to case, as Windows itself treats them.
  wchar_t name[32];
  GetClassNameW(window, name, 32);
  EXPECT_EQ(_wcsicmp(name, L"Button"), 0);
  wchar_t caption[32];
  GetWindowTextW(window, caption, 32);
  EXPECT_STREQ(caption, L"Before");

  // The second put passes a VARIANT that refers to another VARIANT, which holds the string; some
  // automation clients pass arguments this way. The control must follow the reference. `after`
  // owns the string, while `inner` and `byRef` just point to it and stay alive across the call.
  UniqueBstr after(SysAllocString(L"After"));
  VARIANT byRef;
  VARIANT inner;
  V_VT(&inner) = VT_BSTR;
  V_BSTR(&inner) = after.Get();
  V_VT(&byRef) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&byRef) = &inner;
  ASSERT_EQ(PutProperty(button.Get(), DISPID_TEXT, byRef), S_OK);
  GetWindowTextW(window, caption, 32);
  EXPECT_STREQ(caption, L"After");
  // The button still does its own painting and messages.
  EXPECT_EQ(SendMessageW(window, BM_GETCHECK, 0, 0), BST_UNCHECKED);

  ole->Close(OLECLOSE_NOSAVE);
  EXPECT_FALSE(IsWindow(window));
  ole->SetClientSite(nullptr);
}

TEST_F(ActiveXControlTest, ViewRefusesWhatItCannotDrawAndReportsChanges) {
  ComPtr<IViewObject2> view = As<IViewObject2>(control.Get(), IID_IViewObject2);
  HDC dc = CreateCompatibleDC(nullptr);
  const RECTL bounds{0, 0, 10, 10};
  // Each of the three calls has one thing wrong: the aspect, then the device context, then the
  // bounds. The remaining arguments are valid, so each error code can be traced to its cause.
  EXPECT_EQ(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr,
                       nullptr, 0),
            DV_E_DVASPECT);
  EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr, &bounds,
                       nullptr, nullptr, 0),
            E_INVALIDARG);
  EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, nullptr, nullptr,
                       nullptr, 0),
            E_INVALIDARG)
      << "without a window there is nothing to take the bounds from";
  DeleteDC(dc);

  ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, ADVF_PRIMEFIRST, site.Get()), S_OK);
  DWORD aspects = 0, flags = 0;
  ComPtr<IAdviseSink> sink;
  ASSERT_EQ(view->GetAdvise(&aspects, &flags, sink.Put()), S_OK);
  EXPECT_EQ(aspects, static_cast<DWORD>(DVASPECT_CONTENT));
  EXPECT_EQ(flags, static_cast<DWORD>(ADVF_PRIMEFIRST));
  EXPECT_EQ(sink.Get(), static_cast<IAdviseSink*>(site.Get()));
  sink.Reset();
  // Nothing is drawn or activated here. Changing a colour that affects the picture is enough for
  // the view sink to be told.
  ASSERT_EQ(PutProperty(control.Get(), DISPID_FORECOLOR, Long(0x112233)), S_OK);
  EXPECT_TRUE(site->Called("OnViewChange"));
  // A null sink ends the connection. GetAdvise then still succeeds and returns no sink, so the
  // pointer has to be checked and not just the result.
  ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, 0, nullptr), S_OK);
  ASSERT_EQ(view->GetAdvise(&aspects, &flags, sink.Put()), S_OK);
  EXPECT_FALSE(sink);
}

// ---- Persistence ------------------------------------------------------------

std::vector<unsigned char> StreamBytes(IStream* stream) {
  // The size comes from Stat, and STATFLAG_NONAME keeps it from allocating a name that would have
  // to be freed.
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  // Rewinds so that whoever uses the stream next starts at its beginning. In the round-trip test
  // the second Save then writes over the first instead of after it.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return bytes;
}

// Passing TRUE ties the memory block to the stream, which frees it on its last release. The
// position goes back to 0 after writing, as a Load would otherwise start at the end and find
// nothing. An empty vector skips the write and gives an empty stream.
ComPtr<IStream> StreamOf(const std::vector<unsigned char>& bytes) {
  ComPtr<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, stream.Put());
  ULONG written = 0;
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

// Appends the lowest byte first: 0x00010000 becomes 00 00 01 00. Shifting keeps the expected bytes
// independent of how the machine stores integers.
void PutWord(std::vector<unsigned char>* bytes, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Covers characters outside ASCII and one outside the 16-bit range, which takes two UTF-16 units
// on Windows. The text has 9 characters but 10 units, so a stream that counted characters would be
// caught.
const std::wstring kSampleText = L"Gr\u00fc\u00dfe \u2603 \U0001F600";

// One plain RGB colour and one system colour, marked by the high bit, so that both kinds have to
// survive each form of persistence. None of the three values is a default.
void SetSample(TestControl* object) {
  ASSERT_EQ(object->SetText(kSampleText), S_OK);
  ASSERT_EQ(object->SetBackColor(0x00123456), S_OK);
  ASSERT_EQ(object->SetForeColor(0x80000008), S_OK);
}

// Serves two purposes: after a load it shows that the values arrived, and after a refused load
// that the earlier ones were left alone.
void ExpectSample(const TestControl* object) {
  EXPECT_EQ(object->Text(), kSampleText);
  EXPECT_EQ(object->BackColor(), 0x00123456u);
  EXPECT_EQ(object->ForeColor(), 0x80000008u);
}

TEST_F(ActiveXControlTest, StreamHoldsVersionThenStockPropertiesAndRoundTrips) {
  ComPtr<IPersistStreamInit> persist =
      As<IPersistStreamInit>(control.Get(), IID_IPersistStreamInit);
  ASSERT_EQ(persist->InitNew(), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  SetSample(raw);
  EXPECT_EQ(persist->IsDirty(), S_OK);

  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
  ASSERT_EQ(persist->Save(stream.Get(), FALSE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK) << "a save that keeps the dirty mark";
  const std::vector<unsigned char> bytes = StreamBytes(stream.Get());

  // The layout is written out by hand so that a change to the format fails here even if Save and
  // Load still agree with each other. For the sample it is 4 bytes of version, 4 of length, 20 of
  // text and 4 for each colour, 36 in all.
  std::vector<unsigned char> expected;
  PutWord(&expected, 0x00010000);
  PutWord(&expected, static_cast<std::uint32_t>(kSampleText.size()));
  for (wchar_t unit : kSampleText) {
    expected.push_back(static_cast<unsigned char>(unit));
    expected.push_back(static_cast<unsigned char>(unit >> 8));
  }
  PutWord(&expected, 0x00123456);
  PutWord(&expected, 0x80000008);
  EXPECT_EQ(bytes, expected);
  ULARGE_INTEGER max{};
  // A container may reserve space from this number before it saves, so it may be larger than the
  // stream but not smaller.
  ASSERT_EQ(persist->GetSizeMax(&max), S_OK);
  EXPECT_GE(max.QuadPart, bytes.size());

  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);

  TestControl* other = nullptr;
  ComPtr<IUnknown> copy = NewTestControl(&other);
  ComPtr<IPersistStreamInit> load = As<IPersistStreamInit>(copy.Get(), IID_IPersistStreamInit);
  // The stream is a temporary that lives until the full statement ends, so it is there for the
  // whole of Load.
  ASSERT_EQ(load->Load(StreamOf(bytes).Get()), S_OK);
  ExpectSample(other);
  EXPECT_EQ(load->IsDirty(), S_FALSE);
  EXPECT_TRUE(other->stockChanges.empty()) << "loading is not an edit";

  // InitNew goes back to the defaults.
  ASSERT_EQ(load->InitNew(), S_OK);
  EXPECT_EQ(other->Text(), L"");
  EXPECT_EQ(other->BackColor(), 0x8000000Fu);
  EXPECT_EQ(other->ForeColor(), 0x80000012u);
}

TEST_F(ActiveXControlTest, StreamsThatDoNotHoldAPropertySetAreRefusedAndChangeNothing) {
  // Builds a stream whose stated length and actual number of text units are set apart, so the two
  // can disagree. `colours` says how many colour words follow, and `colour` replaces the first of
  // them, the back colour. With length 5 but 2 units, 4 bytes of text and 8 of colours follow;
  // reading 10 bytes as text would leave 2 where two colours need 8.
  auto build = [](std::uint32_t version, std::uint32_t length, std::size_t units,
                  int colours, std::uint32_t colour = 0xff) {
    std::vector<unsigned char> b;
    PutWord(&b, version);
    PutWord(&b, length);
    for (std::size_t i = 0; i < units; ++i) {
      b.push_back('x');
      b.push_back(0);
    }
    for (int i = 0; i < colours; ++i) PutWord(&b, i == 0 ? colour : 0xff);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    bool accepted;
  };
  // Three bytes where the version needs four: a read that succeeds but comes up short must count
  // as a failure.
  std::vector<unsigned char> shortVersion = {0x00, 0x00, 0x01};
  const Case cases[] = {
      {"empty", {}, false},
      {"version cut short", shortVersion, false},
      {"major version 2", build(0x00020000, 1, 1, 2), false},
      {"major version 0", build(0x00000001, 1, 1, 2), false},
      {"length beyond the limit", build(0x00010000, kMaxTextLength + 1, 0, 2), false},
      {"length beyond the stream", build(0x00010000, 5, 2, 2), false},
      {"fore colour missing", build(0x00010000, 1, 1, 1), false},
      // Colours that a put of BackColor refuses.
      {"system colour that does not exist", build(0x00010000, 1, 1, 2, 0x800000ffu), false},
      {"colour of no known kind", build(0x00010000, 1, 1, 2, 0x05000000u), false},
      {"minor version 1.7", build(0x00010007, 1, 1, 2), true},
      {"empty text", build(0x00010000, 0, 0, 2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestControl* object = nullptr;
    ComPtr<IUnknown> fresh = NewTestControl(&object);
    // The control holds the sample before each load. A refused stream must leave all three values,
    // even if its error sits in the last field, so nothing may be taken over until the whole
    // stream has been read and checked.
    SetSample(object);
    ComPtr<IPersistStreamInit> persist =
        As<IPersistStreamInit>(fresh.Get(), IID_IPersistStreamInit);
    const HRESULT hr = persist->Load(StreamOf(c.bytes).Get());
    // The high word of the version is the major number and the low word the minor one: 0x00010007
    // is 1.7 and is accepted like 1.0, while 0x00020000 is refused.
    if (c.accepted) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(object->BackColor(), 0xffu);
      EXPECT_EQ(object->ForeColor(), 0xffu);
    } else {
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
      ExpectSample(object);
    }
  }
}

// A stream over an HGLOBAL stream that runs `onCall` before each read and
// write: a container that does something while the control reads or writes.
class CallingStream final
    : public win32::ComObject<IStream, win32::ComVia<ISequentialStream, IStream>> {
 public:
  // Takes over the wrapped stream and forwards the data calls to it, so contents and position are
  // those of the inner stream.
  explicit CallingStream(ComPtr<IStream> inner) : stream(std::move(inner)) {}
  std::function<void()> onCall;

  HRESULT STDMETHODCALLTYPE Read(void* data, ULONG size, ULONG* read) override {
    // The callback runs before the data is moved, so the control still has work to do after its
    // container has acted. An empty callback is skipped.
    if (onCall) onCall();
    return stream->Read(data, size, read);
  }
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override {
    if (onCall) onCall();
    return stream->Write(data, size, written);
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* position) override {
    return stream->Seek(move, origin, position);
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override { return stream->SetSize(size); }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* to, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override {
    return stream->CopyTo(to, size, read, written);
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override { return stream->Commit(flags); }
  HRESULT STDMETHODCALLTYPE Revert() override { return stream->Revert(); }
  // Region locking is refused, as streams over global memory do not offer it either.
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
    return stream->Stat(stat, flags);
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  ComPtr<IStream> stream;
};

// The container holds the only reference and lets it go inside the first
// call the control makes to its stream or bag: the control must live until
// its own call returns.
TEST_F(ActiveXControlTest, AContainerLettingGoWhileTheControlPersistsKeepsItToTheEndOfTheCall) {
  // The fixture's control is used first to produce a filled bag and a saved stream, which serve as
  // input for the two load cases.
  SetSample(raw);
  auto bag = ComPtr<PropertyBag>::Adopt(new PropertyBag());
  ASSERT_EQ(As<IPersistPropertyBag>(control.Get(), IID_IPersistPropertyBag)
                ->Save(bag.Get(), TRUE, TRUE),
            S_OK);
  ComPtr<IStream> bytes = StreamOf({});
  ASSERT_EQ(As<IPersistStreamInit>(control.Get(), IID_IPersistStreamInit)->Save(bytes.Get(), TRUE),
            S_OK);
  const std::vector<unsigned char> saved = StreamBytes(bytes.Get());
  // Released so that the live count inside the loop stands for the object of that case alone.
  // `raw` would dangle from here on and is cleared with it.
  control.Reset();
  raw = nullptr;

  enum class Persist { StreamLoad, StreamSave, BagLoad, BagSave };
  const std::pair<const char*, Persist> cases[] = {{"stream load", Persist::StreamLoad},
                                                   {"stream save", Persist::StreamSave},
                                                   {"bag load", Persist::BagLoad},
                                                   {"bag save", Persist::BagSave}};
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    TestControl* object = nullptr;
    // The owning pointer is shared because the callback is copied into both the stream and the
    // bag. Whichever copy runs, it empties the same pointer.
    auto held = std::make_shared<ComPtr<IUnknown>>(NewTestControl(&object));
    long liveInside = -1;
    // Acts on the first call and returns at once on later ones, so `liveInside` keeps the count
    // taken directly after the release.
    auto letGo = [held, &liveInside] {
      if (!*held) return;
      held->Reset();
      liveInside = ActiveXControl::LiveCount();
    };
    auto stream = ComPtr<CallingStream>::Adopt(
        new CallingStream(StreamOf(call == Persist::StreamLoad ? saved : std::vector<unsigned char>{})));
    stream->onCall = letGo;
    bag->onCall = letGo;
    HRESULT hr = E_FAIL;
    if (call == Persist::StreamLoad || call == Persist::StreamSave) {
      // A raw pointer is needed: the temporary from `As` gives its reference back when this
      // statement ends, which leaves `held` as the one owner. Keeping a ComPtr here would hold the
      // control alive and the test could no longer fail.
      IPersistStreamInit* persist =
          As<IPersistStreamInit>(held->Get(), IID_IPersistStreamInit).Get();
      hr = call == Persist::StreamLoad ? persist->Load(stream.Get())
                                       : persist->Save(stream.Get(), TRUE);
    } else {
      IPersistPropertyBag* persist =
          As<IPersistPropertyBag>(held->Get(), IID_IPersistPropertyBag).Get();
      hr = call == Persist::BagLoad ? persist->Load(bag.Get(), nullptr)
                                    : persist->Save(bag.Get(), TRUE, TRUE);
    }
    // The bag is used again by the next case, while the callback refers to `liveInside` of this
    // one.
    bag->onCall = nullptr;
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(liveInside, 1) << "the control went while its call still ran";
    EXPECT_EQ(ActiveXControl::LiveCount(), 0) << "the control went when its call returned";
  }
}

TEST_F(ActiveXControlTest, StorageRoundTripThroughACompoundFile) {
  ComPtr<ILockBytes> bytes;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Put()), S_OK);
  ComPtr<IStorage> storage;
  // Builds the compound file in memory, so the test leaves nothing on disk. The share-exclusive
  // mode is one that the storage functions require.
  ASSERT_EQ(StgCreateDocfileOnILockBytes(
                bytes.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                storage.Put()),
            S_OK);

  ComPtr<IPersistStorage> persist = As<IPersistStorage>(control.Get(), IID_IPersistStorage);
  ASSERT_EQ(persist->InitNew(storage.Get()), S_OK);
  SetSample(raw);
  EXPECT_EQ(persist->IsDirty(), S_OK);
  ASSERT_EQ(persist->Save(storage.Get(), TRUE), S_OK);
  // Save on its own does not finish the exchange. SaveCompleted tells the object that the save is
  // over, and HandsOffStorage then makes it let go of the storage before the container commits it.
  ASSERT_EQ(persist->SaveCompleted(nullptr), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  ASSERT_EQ(persist->HandsOffStorage(), S_OK);
  ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);

  TestControl* other = nullptr;
  ComPtr<IUnknown> copy = NewTestControl(&other);
  ComPtr<IPersistStorage> load = As<IPersistStorage>(copy.Get(), IID_IPersistStorage);
  ASSERT_EQ(load->Load(storage.Get()), S_OK);
  ExpectSample(other);
  load->HandsOffStorage();

  // A storage without the control's stream is refused.
  ComPtr<IStorage> empty;
  ASSERT_EQ(storage->CreateStorage(L"Empty", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                   0, 0, empty.Put()),
            S_OK);
  // The text is changed after the good load, so the last check can tell values that were kept from
  // values loaded earlier.
  ASSERT_EQ(other->SetText(L"kept"), S_OK);
  EXPECT_TRUE(FAILED(load->Load(empty.Get())));
  EXPECT_EQ(other->Text(), L"kept");
}

TEST_F(ActiveXControlTest, PropertyBagRoundTripAndLenientReading) {
  auto bag = ComPtr<PropertyBag>::Adopt(new PropertyBag());
  ComPtr<IPersistPropertyBag> persist =
      As<IPersistPropertyBag>(control.Get(), IID_IPersistPropertyBag);
  ASSERT_EQ(persist->InitNew(), S_OK);
  SetSample(raw);
  ASSERT_EQ(persist->Save(bag.Get(), TRUE, TRUE), S_OK);
  // The bag was saved with the request to clear the dirty mark, and the stream interface is asked
  // for it: the mark is one for the whole control, not one for each way of saving.
  EXPECT_EQ(As<IPersistStreamInit>(control.Get(), IID_IPersistStreamInit)->IsDirty(), S_FALSE);
  ASSERT_EQ(bag->values.count(L"Version"), 1u);
  EXPECT_EQ(V_I4(bag->values[L"Version"].Get()), 0x00010000);

  TestControl* other = nullptr;
  ComPtr<IUnknown> copy = NewTestControl(&other);
  ComPtr<IPersistPropertyBag> load = As<IPersistPropertyBag>(copy.Get(), IID_IPersistPropertyBag);
  ASSERT_EQ(load->Load(bag.Get(), nullptr), S_OK);
  ExpectSample(other);

  // Values written as text (as a page's parameters are) convert; values that
  // are missing keep their defaults.
  auto text = ComPtr<PropertyBag>::Adopt(new PropertyBag());
  // Stores a string value under a property name. The variant owns the allocated string and is
  // moved into the bag, which frees it with its entry.
  auto put = [&](const wchar_t* name, const wchar_t* value) {
    UniqueVariant v;
    V_VT(v.Get()) = VT_BSTR;
    V_BSTR(v.Get()) = SysAllocString(value);
    text->values[name] = std::move(v);
  };
  // 2147483656 is above 2147483647, the largest signed 32-bit number, so a conversion to a signed
  // long alone would overflow. The control has to accept the unsigned form of a system colour as
  // well.
  put(L"BackColor", L"2147483656");  // 0x80000008
  put(L"Text", L"from text");
  ASSERT_EQ(load->Load(text.Get(), nullptr), S_OK);
  EXPECT_EQ(other->Text(), L"from text");
  EXPECT_EQ(other->BackColor(), 0x80000008u);
  // The control still had the sample's fore colour from the load before. A name missing from the
  // bag therefore resets the property to its default instead of leaving the old value.
  EXPECT_EQ(other->ForeColor(), 0x80000012u);

  struct Case {
    const char* name;
    const wchar_t* property;
    const wchar_t* value;
  };
  const Case refused[] = {
      {"major version 2", L"Version", L"131072"},
      {"colour that is no number", L"ForeColor", L"red"},
      {"system colour that does not exist", L"ForeColor", L"2147483903"},  // 0x800000ff
      {"colour of no known kind", L"BackColor", L"83886080"},              // 0x05000000
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    text->values.clear();
    // Each refused bag also holds a valid text. The text staying as it was shows that a bag is
    // taken as a whole or not at all. 131072 is 0x00020000, major version 2.
    put(L"Text", L"not taken");
    put(c.property, c.value);
    EXPECT_TRUE(FAILED(load->Load(text.Get(), nullptr)));
    EXPECT_EQ(other->Text(), L"from text");
  }
}

// ---- Automation, type information, notification -----------------------------

TEST_F(ActiveXControlTest, StockPropertiesThroughDispatch) {
  ComPtr<IDispatch> dispatch = As<IDispatch>(control.Get(), IID_IDispatch);
  struct Name {
    const wchar_t* name;
    DISPID id;
  };
  // The spellings differ in case from one another because automation names are matched without
  // regard to case.
  const Name names[] = {{L"text", DISPID_TEXT}, {L"BACKCOLOR", DISPID_BACKCOLOR},
                        {L"ForeColor", DISPID_FORECOLOR}, {L"fire", 1}};
  for (const Name& n : names) {
    DISPID id = 0;
    // GetIDsOfNames takes non-const strings although it just reads them, so the literal is cast.
    LPOLESTR name = const_cast<LPOLESTR>(n.name);
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, n.id);
  }
  LPOLESTR unknown = const_cast<LPOLESTR>(L"Caption");
  DISPID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &unknown, 1, LOCALE_USER_DEFAULT, &id),
            DISP_E_UNKNOWNNAME);

  auto sink = ComPtr<PropertySink>::Adopt(new PropertySink());
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(As<IConnectionPointContainer>(control.Get(), IID_IConnectionPointContainer)
                ->FindConnectionPoint(IID_IPropertyNotifySink, point.Put()),
            S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<IPropertyNotifySink*>(sink.Get()), &cookie), S_OK);

  // A put that changes a value calls the sink twice: a request before the value is stored, which
  // the sink may refuse, and a notice once it has changed.
  ASSERT_EQ(PutProperty(control.Get(), DISPID_BACKCOLOR, Long(0x00abcdef)), S_OK);
  EXPECT_EQ(raw->BackColor(), 0x00abcdefu);
  EXPECT_EQ(sink->requested, std::vector<DISPID>{DISPID_BACKCOLOR});
  EXPECT_EQ(sink->changed, std::vector<DISPID>{DISPID_BACKCOLOR});
  // The same value again is no change.
  ASSERT_EQ(PutProperty(control.Get(), DISPID_BACKCOLOR, Long(0x00abcdef)), S_OK);
  EXPECT_EQ(sink->changed.size(), 1u);

  UniqueVariant got;
  DISPPARAMS none{};
  ASSERT_EQ(dispatch->Invoke(DISPID_BACKCOLOR, IID_NULL, LOCALE_USER_DEFAULT,
                             DISPATCH_PROPERTYGET, &none, got.Get(), nullptr, nullptr),
            S_OK);
  ASSERT_EQ(V_VT(got.Get()), VT_I4);
  EXPECT_EQ(V_I4(got.Get()), 0x00abcdef);

  // Colours OleTranslateColor refuses never reach the control.
  const LONG invalid[] = {static_cast<LONG>(0x800000ffu), 0x05000000};
  for (LONG colour : invalid) {
    SCOPED_TRACE(colour);
    EXPECT_EQ(PutProperty(control.Get(), DISPID_FORECOLOR, Long(colour)), DISP_E_EXCEPTION);
    EXPECT_EQ(raw->ForeColor(), 0x80000012u);
  }
  // The C++ setter reports the refusal with its own error code. Through Invoke the same refusal is
  // seen as DISP_E_EXCEPTION, as in the loop above.
  EXPECT_EQ(raw->SetForeColor(0x05000000), CTL_E_INVALIDPROPERTYVALUE);

  // A sink that refuses the edit keeps the value and fails the put.
  sink->answer = S_FALSE;
  // S_FALSE from the request is again a success code that means no, so it must be compared
  // exactly. The back colour stays, and the list of changes does not grow.
  EXPECT_EQ(PutProperty(control.Get(), DISPID_BACKCOLOR, Long(0x000001)), DISP_E_EXCEPTION);
  EXPECT_EQ(raw->BackColor(), 0x00abcdefu);
  EXPECT_EQ(sink->changed.size(), 1u);
  // The refusing sink is disconnected before the text is set below, so it has no say in those
  // results.
  ASSERT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(sink->References(), 1u);
  // A text too long to persist is refused rather than lost on the next save.
  EXPECT_EQ(raw->SetText(std::wstring(kMaxTextLength + 1, L'x')), CTL_E_INVALIDPROPERTYVALUE);
  EXPECT_EQ(raw->Text(), L"");
  // The limit itself is still accepted; the refusal starts one unit above it.
  EXPECT_EQ(raw->SetText(std::wstring(kMaxTextLength, L'x')), S_OK);
}

TEST_F(ActiveXControlTest, TypeInformationComesFromTheNamedLibrary) {
  ComPtr<IDispatch> dispatch = As<IDispatch>(control.Get(), IID_IDispatch);
  UINT count = 0;
  ASSERT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  // Copies the GUID and the kind before giving the attributes back, as that memory belongs to the
  // type information and must not be read after ReleaseTypeAttr.
  auto guidOf = [](ITypeInfo* info, TYPEKIND* kind) {
    TYPEATTR* attr = nullptr;
    info->GetTypeAttr(&attr);
    const GUID guid = attr->guid;
    *kind = attr->typekind;
    info->ReleaseTypeAttr(attr);
    return guid;
  };
  ComPtr<ITypeInfo> info;
  // Index 0 is the one description an automation object has, the interface reached through
  // IDispatch. The class itself is described through IProvideClassInfo2 further down.
  ASSERT_EQ(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put()), S_OK);
  TYPEKIND kind;
  EXPECT_TRUE(IsEqualGUID(guidOf(info.Get(), &kind), kTestControlDispatchIid));
  EXPECT_EQ(kind, TKIND_DISPATCH);
  EXPECT_EQ(dispatch->GetTypeInfo(1, LOCALE_USER_DEFAULT, info.Put()), DISP_E_BADINDEX);

  ComPtr<IProvideClassInfo2> classInfo =
      As<IProvideClassInfo2>(control.Get(), IID_IProvideClassInfo2);
  ASSERT_EQ(classInfo->GetClassInfo(info.Put()), S_OK);
  EXPECT_TRUE(IsEqualGUID(guidOf(info.Get(), &kind), kTestControlClsid));
  EXPECT_EQ(kind, TKIND_COCLASS);
  GUID source{};
  // This id tells a client which interface to look for among the connection points, so it must
  // equal the one the control fires its events on.
  ASSERT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_TRUE(IsEqualGUID(source, kTestControlEventsIid));
  EXPECT_EQ(classInfo->GetGUID(2, &source), E_INVALIDARG);
}

TEST_F(ActiveXControlTest, PropertyPagesAreNamedToTheContainer) {
  CAUUID pages{};
  ASSERT_EQ(As<ISpecifyPropertyPages>(control.Get(), IID_ISpecifyPropertyPages)->GetPages(&pages),
            S_OK);
  // No pages is a success with an empty list, not an error, and nothing is allocated that would
  // have to be freed.
  EXPECT_EQ(pages.cElems, 0u);
  EXPECT_EQ(pages.pElems, nullptr);

  const CLSID page = {0x5d0e2c45, 0x7a3b, 0x4f1e, {0x9c, 0x62, 0x0b, 0x8f, 0x3a, 0x1d, 0x7e, 0x10}};
  ComPtr<IUnknown> withPage;
  // The page list is passed on to the new control's constructor, so a control's pages are fixed
  // when it is created.
  ASSERT_EQ(CreateActiveXControl<TestControl>(IID_IUnknown, withPage.PutVoid(),
                                              std::vector<CLSID>{page}),
            S_OK);
  ASSERT_EQ(As<ISpecifyPropertyPages>(withPage.Get(), IID_ISpecifyPropertyPages)->GetPages(&pages),
            S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_TRUE(IsEqualCLSID(pages.pElems[0], page));
  // The array of page ids is allocated for the caller, who frees it with the task allocator.
  CoTaskMemFree(pages.pElems);
}

// ---- Connection points --------------------------------------------------------

TEST_F(ActiveXControlTest, ConnectionPointsRefuseWhatTheyCannotServe) {
  ComPtr<IConnectionPointContainer> container =
      As<IConnectionPointContainer>(control.Get(), IID_IConnectionPointContainer);
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(IID_IAdviseSink, point.Put()), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(point);

  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.Put()), S_OK);
  // Room for three while two are expected: S_FALSE with a count of 2 proves that there is no third
  // connection point.
  IConnectionPoint* found[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(points->Next(3, found, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  std::vector<IID> iids;
  for (ULONG i = 0; i < fetched; ++i) {
    IID iid{};
    found[i]->GetConnectionInterface(&iid);
    iids.push_back(iid);
    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(found[i]->GetConnectionPointContainer(back.Put()), S_OK);
    EXPECT_EQ(back.Get(), container.Get());
    // Next adds a reference for each point it returns, and these are raw pointers, so each is
    // released by hand.
    found[i]->Release();
  }
  EXPECT_TRUE(IsEqualIID(iids[0], kTestControlEventsIid));
  EXPECT_TRUE(IsEqualIID(iids[1], IID_IPropertyNotifySink));
  points.Reset();

  ASSERT_EQ(container->FindConnectionPoint(kTestControlEventsIid, point.Put()), S_OK);
  // A property-notify sink is no event sink.
  auto wrong = ComPtr<PropertySink>::Adopt(new PropertySink());
  // Starts at 5 so that the zero below shows that a refused Advise clears the cookie. A caller
  // could otherwise take the old value for a valid connection.
  DWORD cookie = 5;
  EXPECT_EQ(point->Advise(static_cast<IPropertyNotifySink*>(wrong.Get()), &cookie),
            CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(point->Unadvise(42), CONNECT_E_NOCONNECTION);
  // The refused sink has been asked for its interface, but no reference to it may remain.
  EXPECT_EQ(wrong->References(), 1u);
}

TEST_F(ActiveXControlTest, EventsReachEverySinkInOrderUnlessFrozen) {
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(As<IConnectionPointContainer>(control.Get(), IID_IConnectionPointContainer)
                ->FindConnectionPoint(kTestControlEventsIid, point.Put()),
            S_OK);
  std::vector<std::string> order;
  auto first = ComPtr<EventSink>::Adopt(new EventSink(kTestControlEventsIid));
  auto second = ComPtr<EventSink>::Adopt(new EventSink(kTestControlEventsIid));
  first->onEvent = [&](DISPID) { order.push_back("first"); };
  second->onEvent = [&](DISPID) { order.push_back("second"); };
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(first.Get()), &c1), S_OK);
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(second.Get()), &c2), S_OK);
  EXPECT_NE(c1, c2);

  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.Put()), S_OK);
  CONNECTDATA data[2] = {};
  ULONG fetched = 0;
  // The connections come in the order they were made, which is also the order in which the events
  // are delivered below. Each entry carries a reference that the test gives back.
  ASSERT_EQ(connections->Next(2, data, &fetched), S_OK);
  EXPECT_EQ(data[0].dwCookie, c1);
  EXPECT_EQ(data[1].dwCookie, c2);
  for (CONNECTDATA& d : data) d.pUnk->Release();
  connections.Reset();

  ComPtr<IDispatch> dispatch = As<IDispatch>(control.Get(), IID_IDispatch);
  UniqueVariant called;
  ASSERT_EQ(CallFire(dispatch.Get(), DISPID_CLICK, called.Get()), S_OK);
  EXPECT_EQ(V_I4(called.Get()), 2);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));

  // Frozen events are dropped, not queued; freezing nests.
  ComPtr<IOleControl> oleControl = As<IOleControl>(control.Get(), IID_IOleControl);
  // Two freezes need two thaws. After the first thaw the count is still 1 and nothing is sent;
  // after the second, `first` still has its single event from before, so what was fired in between
  // is not delivered later.
  oleControl->FreezeEvents(TRUE);
  oleControl->FreezeEvents(TRUE);
  EXPECT_EQ(raw->FireEvent(DISPID_CLICK), 0);
  oleControl->FreezeEvents(FALSE);
  EXPECT_EQ(raw->FireEvent(DISPID_CLICK), 0);
  oleControl->FreezeEvents(FALSE);
  EXPECT_EQ(first->received.size(), 1u);

  // A sink that disconnects itself while called; the other is still called.
  first->onEvent = [&](DISPID) { point->Unadvise(c1); };
  // Returns 2 although one sink leaves during the call, so removing a connection must not disturb
  // the round in progress. The next event finds one sink and returns 1.
  EXPECT_EQ(raw->FireEvent(DISPID_CLICK), 2);
  EXPECT_EQ(second->received.size(), 2u);
  EXPECT_EQ(raw->FireEvent(DISPID_CLICK), 1);
  EXPECT_EQ(first->References(), 1u);
  ASSERT_EQ(point->Unadvise(c2), S_OK);
  EXPECT_EQ(second->References(), 1u);
}

// ---- Release orders ------------------------------------------------------------

TEST_F(ActiveXControlTest, LastReferenceReleasedInsideAnEventCallback) {
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(As<IConnectionPointContainer>(control.Get(), IID_IConnectionPointContainer)
                ->FindConnectionPoint(kTestControlEventsIid, point.Put()),
            S_OK);
  auto sink = ComPtr<EventSink>::Adopt(new EventSink(kTestControlEventsIid));
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.Get()), &cookie), S_OK);
  Activate();
  HWND window = raw->Window();

  // The sink holds the only reference and lets it go while it is called.
  ComPtr<IDispatch> dispatch = As<IDispatch>(control.Get(), IID_IDispatch);
  // A borrowed pointer, kept without a reference so that the call can still be made once
  // `dispatch` is gone. It must not be used after the call, since the object no longer exists
  // then.
  IDispatch* calling = dispatch.Get();
  // Moving empties the fixture's pointer, so the reference in `held` is the last one once `point`
  // and `dispatch` are dropped as well. A shared pointer is used because the callback stored in
  // the sink must own it too.
  auto held = std::make_shared<ComPtr<IUnknown>>(std::move(control));
  point.Reset();
  dispatch.Reset();
  sink->onEvent = [held](DISPID) { held->Reset(); };
  EXPECT_EQ(ActiveXControl::LiveCount(), 1);
  const std::size_t mark = site->calls.size();
  // A static flag, since the object cannot be asked after its death. It is cleared first so that
  // an earlier test cannot affect the result.
  TestControl::destroyedInsideCall = false;
  EXPECT_EQ(CallFire(calling, DISPID_CLICK), S_OK);
  EXPECT_EQ(ActiveXControl::LiveCount(), 0);
  EXPECT_FALSE(TestControl::destroyedInsideCall) << "the object went before its call returned";
  EXPECT_FALSE(IsWindow(window));
  // Drops the callback and with it the last share of the emptied `held`. The sink's count of 1
  // then shows that the destroyed control also let go of its event connections.
  sink->onEvent = nullptr;
  EXPECT_EQ(sink->References(), 1u);
  // The final release destroys the window without calling the site.
  EXPECT_EQ(site->calls.size(), mark);
}

TEST_F(ActiveXControlTest, SiteReleasedByTheContainerBeforeTheControl) {
  Activate();
  HWND window = raw->Window();
  site.Reset();  // the container's own reference; the control still holds one
  // The site is now alive through the control alone, so Close must still be able to call it. It
  // goes when the control is told to give it up below.
  EXPECT_EQ(TestSite::Live(), 1);
  ComPtr<IOleObject> ole = Ole();
  EXPECT_EQ(ole->Close(OLECLOSE_SAVEIFDIRTY), S_OK);
  EXPECT_FALSE(IsWindow(window));
  ASSERT_EQ(ole->SetClientSite(nullptr), S_OK);
  EXPECT_EQ(TestSite::Live(), 0);
}

TEST_F(ActiveXControlTest, ClearingTheSiteWhileActiveEndsEveryCallToIt) {
  Activate(OLEIVERB_UIACTIVATE);
  HWND window = raw->Window();
  // The mark is taken before the site is cleared, so the comparison at the end also covers the
  // clearing itself: the window goes without a deactivation notice. Closing, changing the text and
  // firing an event afterwards must add nothing either.
  const std::size_t mark = site->calls.size();
  ASSERT_EQ(Ole()->SetClientSite(nullptr), S_OK);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(raw->IsInPlaceActive());
  EXPECT_EQ(site->References(), 1u);
  EXPECT_EQ(Ole()->Close(OLECLOSE_SAVEIFDIRTY), S_OK);
  ASSERT_EQ(raw->SetText(L"after"), S_OK);
  EXPECT_EQ(raw->FireEvent(DISPID_CLICK), 0);
  EXPECT_EQ(site->calls.size(), mark);
}

TEST_F(ActiveXControlTest, CloseSavesADirtyControlThroughItsSite) {
  struct Case {
    DWORD option;
    bool dirty;
    int saves;
  };
  const Case cases[] = {{OLECLOSE_SAVEIFDIRTY, true, 1}, {OLECLOSE_PROMPTSAVE, true, 1},
                        {OLECLOSE_NOSAVE, true, 0},      {OLECLOSE_SAVEIFDIRTY, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.option << " dirty " << c.dirty);
    TestControl* object = nullptr;
    ComPtr<IUnknown> fresh = NewTestControl(&object);
    auto closeSite = ComPtr<TestSite>::Adopt(new TestSite(host));
    ComPtr<IOleObject> ole = As<IOleObject>(fresh.Get(), IID_IOleObject);
    ole->SetClientSite(closeSite.Get());
    // A fresh control is not dirty, so setting the text makes the difference between the rows.
    // With OLECLOSE_PROMPTSAVE the control saves as it does for OLECLOSE_SAVEIFDIRTY, while
    // OLECLOSE_NOSAVE drops the change.
    if (c.dirty) object->SetText(L"changed");
    EXPECT_EQ(ole->Close(c.option), S_OK);
    EXPECT_EQ(closeSite->saveObject, c.saves);
    ole->SetClientSite(nullptr);
  }
}

TEST_F(ActiveXControlTest, ReleasedWhileActiveWithoutClose) {
  Activate();
  HWND window = raw->Window();
  // The last release has to clean up for a container that skips Close and SetClientSite(nullptr).
  // The window is destroyed and the site released, but the site is not notified from inside the
  // destruction.
  control.Reset();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(site->References(), 1u);
  EXPECT_FALSE(site->Called("OnInPlaceDeactivate"));
}

}  // namespace
}  // namespace palvo::test
