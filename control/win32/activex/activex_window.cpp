// The control's window and its pictures: windowed in-place activation as a
// child of the site's window, the window procedure, painting, and drawing
// into a container's device context (IViewObject2).
#include "control/win32/activex/activex_control.h"
#include "platform/win32/module_image.h"

namespace palvo {

namespace {

constexpr wchar_t kWindowClass[] = L"PalvoActiveXControl";
constexpr wchar_t kControlProperty[] = L"PalvoActiveXControl";

using win32::ModuleInstance;

// Returns true at once when the class is already there. A registration that fails because the
// class has appeared since the lookup also counts as success. DefWindowProcW serves as the class
// procedure, and ActivateInPlace puts WindowProc in its place on each window it creates.
bool RegisterWindowClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  const HINSTANCE instance = ModuleInstance();
  if (GetClassInfoExW(instance, kWindowClass, &wc)) return true;
  wc = WNDCLASSEXW{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.lpszClassName = kWindowClass;
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

// ---- In-place activation --------------------------------------------------

HRESULT ActiveXControl::ActivateInPlace(bool ui) {
  if (!clientSite) return E_UNEXPECTED;
  // The calls into the container below may drop its references to the control, so this one keeps
  // the object alive until the method returns.
  ComPtr<IOleObject> self(this);
  // A window its parent destroyed leaves the object active without one:
  // deactivate, then activate afresh.
  if (inPlaceSite && window == nullptr) InPlaceDeactivate();
  if (!inPlaceSite) {
    ComPtr<IOleInPlaceSite> site;
    if (FAILED(clientSite.As(&site, IID_IOleInPlaceSite))) return E_NOINTERFACE;
    // A site refuses with S_FALSE, which is a success code, so the result is compared with S_OK
    // instead of being tested with FAILED.
    if (site->CanInPlaceActivate() != S_OK) return OLEOBJ_S_CANNOT_DOVERB_NOW;
    HRESULT hr = site->OnInPlaceActivate();
    if (FAILED(hr)) return hr;
    // Once the site has accepted OnInPlaceActivate, each failure must be answered with
    // OnInPlaceDeactivate. Storing the site here lets the failure branch below find it.
    inPlaceSite = site;

    HWND parent = nullptr;
    RECT clip{};
    OLEINPLACEFRAMEINFO frameInfo{};
    frameInfo.cb = sizeof frameInfo;
    hr = site->GetWindow(&parent);
    if (SUCCEEDED(hr)) {
      // Besides the frame and document window, this fills the position member, which sizes the
      // window below and which ClipWindow compares with the clip rectangle.
      hr = site->GetWindowContext(frame.Put(), uiWindow.Put(), &position, &clip, &frameInfo);
    }
    if (SUCCEEDED(hr) && window == nullptr) {
      // A null windowClass means the control uses the class registered here and paints itself.
      // Otherwise a window of the named class is created and subclassed, and it keeps its own
      // painting.
      const bool own = info.windowClass == nullptr;
      if (own && !RegisterWindowClass()) hr = E_FAIL;
      if (SUCCEEDED(hr)) {
        window = CreateWindowExW(0, own ? kWindowClass : info.windowClass, text.c_str(),
                                 WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | info.windowStyle,
                                 position.left, position.top, position.right - position.left,
                                 position.bottom - position.top, parent, nullptr,
                                 ModuleInstance(), nullptr);
        if (window == nullptr) hr = E_FAIL;
      }
      if (SUCCEEDED(hr)) {
        // The property goes in before the procedure is swapped, because WindowProc finds the
        // control through it. Messages sent during CreateWindowExW still go to the class's own
        // procedure, so OnWindowMessage does not see them; setup that needs the window belongs in
        // OnWindowCreated.
        SetPropW(window, kControlProperty, this);
        classProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
            window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ActiveXControl::WindowProc)));
        ClipWindow(&clip);
        OnWindowCreated();
      }
    } else if (SUCCEEDED(hr)) {
      // A window that already exists is moved under the site's window and resized rather than
      // created again.
      SetParent(window, parent);
      MoveWindow(window, position.left, position.top, position.right - position.left,
                 position.bottom - position.top, TRUE);
      ClipWindow(&clip);
    }
    // Undoes a partial activation. The site is copied before DropInPlaceState clears the member,
    // and it is told last, when the control no longer counts as active.
    if (FAILED(hr)) {
      DestroyControlWindow();
      ComPtr<IOleInPlaceSite> failed = inPlaceSite;
      DropInPlaceState();
      failed->OnInPlaceDeactivate();
      return hr;
    }
  }
  if (window != nullptr) ShowWindow(window, SW_SHOW);
  return ui ? ActivateUI() : S_OK;
}

// Needs inPlaceSite to be set; both callers see to that. If the site refuses, uiActive stays false
// and neither the frame nor the document window is told.
HRESULT ActiveXControl::ActivateUI() {
  if (uiActive) return S_OK;
  ComPtr<IOleInPlaceSite> site = inPlaceSite;
  const HRESULT hr = site->OnUIActivate();
  if (FAILED(hr)) return hr;
  // Set before SetFocus below, whose WM_SETFOCUS arrives in HandleMessage and would otherwise call
  // this method again.
  uiActive = true;
  if (frame) frame->SetActiveObject(this, info.userType);
  if (uiWindow) uiWindow->SetActiveObject(this, info.userType);
  // A null border space tells the container that the control wants no room for toolbars of its
  // own.
  if (frame) frame->SetBorderSpace(nullptr);
  if (uiWindow) uiWindow->SetBorderSpace(nullptr);
  if (window != nullptr) SetFocus(window);
  return S_OK;
}

HRESULT ActiveXControl::GetWindow(HWND* hwnd) {
  if (hwnd == nullptr) return E_POINTER;
  *hwnd = window;
  return window != nullptr ? S_OK : E_FAIL;
}

HRESULT ActiveXControl::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

HRESULT ActiveXControl::InPlaceDeactivate() {
  if (!inPlaceSite) return S_OK;
  ComPtr<IOleObject> self(this);
  UIDeactivate();
  DestroyControlWindow();
  // UIDeactivate and the window's destruction can call out and lead back here, so the site is read
  // only now. If a nested call has finished the work, it is empty and the container is not told
  // twice.
  ComPtr<IOleInPlaceSite> site = inPlaceSite;
  DropInPlaceState();
  if (site) site->OnInPlaceDeactivate();
  return S_OK;
}

HRESULT ActiveXControl::UIDeactivate() {
  if (!uiActive) return S_OK;
  // Cleared before the container is called, so a nested UIDeactivate returns at once.
  uiActive = false;
  ComPtr<IOleObject> self(this);
  if (uiWindow) uiWindow->SetActiveObject(nullptr, nullptr);
  if (frame) frame->SetActiveObject(nullptr, nullptr);
  ComPtr<IOleInPlaceSite> site = inPlaceSite;
  if (site) site->OnUIDeactivate(FALSE);
  return S_OK;
}

HRESULT ActiveXControl::SetObjectRects(LPCRECT pos, LPCRECT clip) {
  if (pos == nullptr) return E_INVALIDARG;
  // Stored even without a window, since a Draw or activation may follow; ClipWindow also measures
  // against it.
  position = *pos;
  if (window != nullptr) {
    MoveWindow(window, pos->left, pos->top, pos->right - pos->left, pos->bottom - pos->top,
               TRUE);
    ClipWindow(clip);
  }
  return S_OK;
}

void ActiveXControl::ClipWindow(LPCRECT clip) {
  // The part of the window outside the container's clip rectangle is cut
  // away with a window region; none is set when nothing is outside.
  RECT visible = position;
  // With position (10,10,110,60) and clip (0,0,60,100), visible becomes (10,10,60,60). A clip that
  // misses the window leaves an empty rectangle, which hides it entirely; a null clip leaves the
  // whole position visible.
  if (clip != nullptr && !IntersectRect(&visible, &position, clip)) SetRectEmpty(&visible);
  if (EqualRect(&visible, &position)) {
    SetWindowRgn(window, nullptr, TRUE);
    return;
  }
  // Window regions are relative to the window's own corner, so the example above becomes
  // (0,0,50,50).
  OffsetRect(&visible, -position.left, -position.top);
  // The system owns the region after a successful SetWindowRgn, so it is not deleted here.
  SetWindowRgn(window, CreateRectRgnIndirect(&visible), TRUE);
}

HRESULT ActiveXControl::ReactivateAndUndo() { return INPLACE_E_NOTUNDOABLE; }

HRESULT ActiveXControl::TranslateAccelerator(LPMSG msg) {
  // S_FALSE reports the key as not handled, so the container can go on translating it.
  return msg == nullptr ? E_INVALIDARG : S_FALSE;
}

HRESULT ActiveXControl::OnFrameWindowActivate(BOOL) { return S_OK; }
HRESULT ActiveXControl::OnDocWindowActivate(BOOL) { return S_OK; }
HRESULT ActiveXControl::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
HRESULT ActiveXControl::EnableModeless(BOOL) { return S_OK; }

void ActiveXControl::DestroyControlWindow() {
  if (window == nullptr) return;
  // Runs while the window still exists, so an override can still use the handle.
  OnWindowDestroying();
  // WM_NCDESTROY clears `window`.
  DestroyWindow(window);
  window = nullptr;
}

void ActiveXControl::DropInPlaceState() {
  uiActive = false;
  frame.Reset();
  uiWindow.Reset();
  inPlaceSite.Reset();
}

LRESULT CALLBACK ActiveXControl::WindowProc(HWND hwnd, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  auto* control = static_cast<ActiveXControl*>(GetPropW(hwnd, kControlProperty));
  // Without the property no control can be reached, so the message gets default handling.
  if (control == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return control->HandleMessage(hwnd, message, wParam, lParam);
}

// Handles a message in a fixed order: teardown, UI activation on focus, the OnWindowMessage hook,
// built-in painting, and last the procedure the window had before subclassing. A hook that returns
// true ends the handling with its own result.
LRESULT ActiveXControl::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const WNDPROC next = classProc;
  if (message == WM_NCDESTROY) {
    // The window goes, possibly with its parent: forget it before the class
    // sees the message, and never touch it again.
    RemovePropW(hwnd, kControlProperty);
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(next));
    if (window == hwnd) window = nullptr;
    return CallWindowProcW(next, hwnd, message, wParam, lParam);
  }
  if (message == WM_SETFOCUS && inPlaceSite && !uiActive) {
    // Focus reaching an in-place active control (a click, a tab) activates
    // its user interface, as an inside-out object does.
    ComPtr<IOleObject> self(this);
    ActivateUI();
  }
  LRESULT result = 0;
  if (OnWindowMessage(message, wParam, lParam, &result)) return result;
  if (info.windowClass == nullptr) {
    if (message == WM_PAINT) {
      PAINTSTRUCT ps;
      if (HDC dc = BeginPaint(hwnd, &ps)) {
        RECT client;
        GetClientRect(hwnd, &client);
        Paint(dc, client);
        EndPaint(hwnd, &ps);
      }
      return 0;
    }
    // Claims the background is erased, because Paint fills the whole client area and a separate
    // erase would only flicker.
    if (message == WM_ERASEBKGND) return 1;
  }
  return CallWindowProcW(next, hwnd, message, wParam, lParam);
}

bool ActiveXControl::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

void ActiveXControl::Paint(HDC dc, const RECT& bounds) {
  COLORREF color = 0;
  // backColor may name a system colour instead of an RGB value; one that cannot be translated
  // falls back to the button face colour.
  if (FAILED(OleTranslateColor(backColor, nullptr, &color))) color = GetSysColor(COLOR_BTNFACE);
  if (HBRUSH brush = CreateSolidBrush(color)) {
    FillRect(dc, &bounds, brush);
    DeleteObject(brush);
  }
}
// ---- IViewObject2 ---------------------------------------------------------

HRESULT ActiveXControl::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC drawDc,
                             LPCRECTL bounds, LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR),
                             ULONG_PTR) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (drawDc == nullptr) return E_INVALIDARG;
  RECT rect{};
  // Without bounds the picture takes the size of the live window's client area; with neither there
  // is nothing to size it by.
  if (bounds != nullptr) {
    rect = RECT{bounds->left, bounds->top, bounds->right, bounds->bottom};
  } else if (window != nullptr) {
    GetClientRect(window, &rect);
  } else {
    return E_INVALIDARG;
  }
  // The device context belongs to the container, so whatever Paint selects or changes in it is
  // undone afterwards.
  const int saved = SaveDC(drawDc);
  Paint(drawDc, rect);
  RestoreDC(drawDc, saved);
  return S_OK;
}

HRESULT ActiveXControl::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC,
                                    LOGPALETTE** colors) {
  if (colors != nullptr) *colors = nullptr;
  return S_FALSE;
}

HRESULT ActiveXControl::Freeze(DWORD, LONG, void*, DWORD* cookie) {
  if (cookie != nullptr) *cookie = 0;
  return E_NOTIMPL;
}

HRESULT ActiveXControl::Unfreeze(DWORD) { return E_NOTIMPL; }

HRESULT ActiveXControl::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
  // There is one view sink at a time: a new one replaces the old, and null removes it and zeroes
  // the aspects and flags.
  viewSink = ComPtr<IAdviseSink>(sink);
  viewAspects = sink != nullptr ? aspects : 0;
  viewFlags = sink != nullptr ? flags : 0;
  return S_OK;
}

HRESULT ActiveXControl::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  if (aspects != nullptr) *aspects = viewAspects;
  if (flags != nullptr) *flags = viewFlags;
  // Detaching a temporary copy gives the caller a reference of its own while the member keeps its
  // sink.
  if (sink != nullptr) *sink = ComPtr<IAdviseSink>(viewSink).Detach();
  return S_OK;
}

HRESULT ActiveXControl::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) {
  return GetExtent(aspect, size);
}
}  // namespace palvo
