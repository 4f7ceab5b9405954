#include "tests/control/win32/activex/test_control.h"

#include <string>

namespace palvo::test {

const CLSID kTestControlClsid = {
    0x5d0e2c44, 0x7a3b, 0x4f1e, {0x9c, 0x62, 0x0b, 0x8f, 0x3a, 0x1d, 0x7e, 0x10}};
const IID kTestControlDispatchIid = {
    0x5d0e2c42, 0x7a3b, 0x4f1e, {0x9c, 0x62, 0x0b, 0x8f, 0x3a, 0x1d, 0x7e, 0x10}};
const IID kTestControlEventsIid = {
    0x5d0e2c43, 0x7a3b, 0x4f1e, {0x9c, 0x62, 0x0b, 0x8f, 0x3a, 0x1d, 0x7e, 0x10}};
const GUID kTestControlLibrary = {
    0x5d0e2c41, 0x7a3b, 0x4f1e, {0x9c, 0x62, 0x0b, 0x8f, 0x3a, 0x1d, 0x7e, 0x10}};

namespace {

constexpr DWORD kMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE |
                              OLEMISC_INSIDEOUT | OLEMISC_ACTIVATEWHENVISIBLE |
                              OLEMISC_SETCLIENTSITEFIRST;

const ActiveXClass kWindowed{kTestControlClsid,
                             kTestControlDispatchIid,
                             kTestControlEventsIid,
                             kTestControlLibrary,
                             1,
                             0,
                             L"Palvo Test Control",
                             kMiscStatus,
                             nullptr,
                             0,
                             {2646, 1323}};

const ActiveXClass kButton{kTestControlClsid,
                           kTestControlDispatchIid,
                           kTestControlEventsIid,
                           kTestControlLibrary,
                           1,
                           0,
                           L"Palvo Test Control",
                           kMiscStatus,
                           L"BUTTON",
                           BS_PUSHBUTTON,
                           {2646, 1323}};

constexpr MemberId kFire = 0;
const win32::DispatchMember kMembers[] = {
    {1, "Fire", win32::DispatchMemberKind::Method, 1, win32::DispatchArg(0)}};

}  // namespace

TestControl::TestControl(std::vector<CLSID> propertyPages)
    : ActiveXControl(kWindowed), pages(std::move(propertyPages)) {}

TestControl::TestControl(const ActiveXClass& info) : ActiveXControl(info) {}

bool TestControl::destroyedInsideCall = false;
int TestControl::callDepth = 0;

TestControl::~TestControl() {
  if (callDepth > 0) destroyedInsideCall = true;
}

ButtonTestControl::ButtonTestControl() : TestControl(kButton) {}

void TestControl::Paint(HDC dc, const RECT& bounds) {
  ActiveXControl::Paint(dc, bounds);
  COLORREF fore = 0;
  OleTranslateColor(ForeColor(), nullptr, &fore);
  const LONG w = bounds.right - bounds.left;
  const LONG h = bounds.bottom - bounds.top;
  const RECT middle{bounds.left + w / 4, bounds.top + h / 4, bounds.right - w / 4,
                    bounds.bottom - h / 4};
  if (HBRUSH brush = CreateSolidBrush(fore)) {
    FillRect(dc, &middle, brush);
    DeleteObject(brush);
  }
}

bool TestControl::OnWindowMessage(UINT message, WPARAM, LPARAM lParam, LRESULT*) {
  if (message == WM_SIZE) sizes.push_back(SIZE{LOWORD(lParam), HIWORD(lParam)});
  return false;
}

void TestControl::OnAmbientChanged(DISPID dispid) {
  ambientChanges.push_back(dispid);
  win32::UniqueVariant value;
  ambientBackColor = -1;
  if (GetAmbientProperty(DISPID_AMBIENT_BACKCOLOR, value.Get()) &&
      SUCCEEDED(VariantChangeType(value.Get(), value.Get(), 0, VT_I4))) {
    ambientBackColor = V_I4(value.Get());
  }
}

HRESULT TestControl::LoadTypeLibrary(LCID, ITypeLib** library) {
  // The library is embedded in the test program as its type-library resource 1.
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return E_FAIL;
  return LoadTypeLibEx(path, REGKIND_NONE, library);
}

std::span<const win32::DispatchMember> TestControl::DispatchMembers() const { return kMembers; }

CallStatus TestControl::CallMember(MemberId id, CallKind kind, std::span<Variant> args,
                                   Variant* result) {
  if (id != kFire || kind == CallKind::PropertyPut || args.size() != 1) {
    return CallStatus::NoMember;
  }
  const auto event = static_cast<DISPID>(*args[0].AsInt32());
  ++callDepth;
  const int called = FireEvent(event);
  --callDepth;
  if (result != nullptr) *result = Variant(static_cast<std::int32_t>(called));
  return CallStatus::Ok;
}

ComPtr<IUnknown> NewTestControl(TestControl** control) {
  auto* created = new TestControl();
  if (control != nullptr) *control = created;
  ComPtr<IUnknown> unknown;
  created->QueryInterface(IID_IUnknown, unknown.PutVoid());
  created->Release();
  return unknown;
}

}  // namespace palvo::test
