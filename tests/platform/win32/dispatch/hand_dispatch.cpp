/*
 * Implements an automation object assembled at run time from names and handler functions. A lookup
 * turns a name into an id derived from the member's position, and both invoke entry points meet in
 * Dispatch, which records the call before running the handler at that position. Lookups and calls
 * refused on a foreign thread return before anything is recorded. The free functions at the end
 * build handlers for common results and fill objects with fixed member sets.
 */
#include "tests/platform/win32/dispatch/hand_dispatch.h"

#include <utility>

#include "platform/win32/dispatch_adapter.h"

namespace palvo::test {

namespace {

constexpr DISPID kFirstId = 100;

// Only A to Z are folded, so other letters that differ in case stay different.
wchar_t Fold(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

bool SameName(const std::wstring& a, const wchar_t* b, bool ignoreCase) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    // b carries no length, so its terminator is tested before the characters are compared; this
    // stops the loop from reading past a shorter b.
    if (b[i] == L'\0') return false;
    if (ignoreCase ? Fold(a[i]) != Fold(b[i]) : a[i] != b[i]) return false;
  }
  return b[i] == L'\0';
}

}  // namespace

win32::ComPtr<HandDispatch> HandDispatch::Create(Names names) {
  return win32::ComPtr<HandDispatch>::Adopt(new HandDispatch(names));
}

void HandDispatch::KeepToThisThread(std::shared_ptr<ThreadLog> log) {
  // The log must not be null: once home is set, OnWrongThread uses it without a test.
  threadLog = std::move(log);
  home = GetCurrentThreadId();
}

bool HandDispatch::OnWrongThread() const {
  if (home == 0 || GetCurrentThreadId() == home) return false;
  ++threadLog->wrongThread;
  return true;
}

HandDispatch::~HandDispatch() {
  // Objects never bound to a thread have no log. The log is shared, so its counts can still be
  // read after the object is gone.
  if (!threadLog) return;
  if (GetCurrentThreadId() == home)
    ++threadLog->destroyedAtHome;
  else
    ++threadLog->destroyedElsewhere;
}

DISPID HandDispatch::Add(const std::wstring& name, Handler handler) {
  members.push_back(Member{name, std::move(handler)});
  // Computed after the push: the first member gives 100 + 1 - 1 = 100. Members are never removed,
  // so ids stay valid.
  return kFirstId + static_cast<DISPID>(members.size()) - 1;
}

void* HandDispatch::FindInterface(REFIID iid, void* listed) {
  // The result is ignored on purpose of the count alone: a query from another thread is still
  // answered.
  OnWrongThread();
  if (IsEqualIID(iid, win32::kIidDispatchEx) && mode != Names::DispatchExOnly) return nullptr;
  return listed;
}

HRESULT HandDispatch::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}

HRESULT HandDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  *info = nullptr;
  return DISP_E_BADINDEX;
}

DISPID HandDispatch::Find(const wchar_t* name, bool ignoreCase) const {
  // With duplicate names the member added first wins.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (SameName(members[i].name, name, ignoreCase)) return kFirstId + static_cast<DISPID>(i);
  }
  return DISPID_UNKNOWN;
}

HRESULT HandDispatch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (OnWrongThread()) return RPC_E_WRONG_THREAD;
  // Counted before the mode check, so a test also sees lookups that end in E_NOTIMPL.
  ++getIDsOfNamesCalls;
  if (mode != Names::GetIDsOfNames) return E_NOTIMPL;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  namesAsked.emplace_back(names[0]);
  ids[0] = Find(names[0], true);
  // Only the member name is resolved. With count 2 and a known member, ids[0] holds its id, ids[1]
  // stays DISPID_UNKNOWN and the call still fails.
  return ids[0] == DISPID_UNKNOWN || count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

HRESULT HandDispatch::GetDispID(BSTR name, DWORD flags, DISPID* id) {
  if (OnWrongThread()) return RPC_E_WRONG_THREAD;
  ++getDispIDCalls;
  lastGetDispIDFlags = flags;
  namesAsked.emplace_back(name);
  *id = Find(name, (flags & fdexNameCaseInsensitive) != 0);
  return *id == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
}

HRESULT HandDispatch::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* exception, UINT*) {
  if (mode == Names::DispatchExOnly) return E_UNEXPECTED;
  return Dispatch(id, flags, params, result, exception, false);
}

HRESULT HandDispatch::InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* exception, IServiceProvider*) {
  return Dispatch(id, flags, params, result, exception, true);
}

HRESULT HandDispatch::Dispatch(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* exception, bool throughInvokeEx) {
  if (OnWrongThread()) return RPC_E_WRONG_THREAD;
  Call call;
  call.id = id;
  call.flags = flags;
  call.throughInvokeEx = throughInvokeEx;
  for (UINT i = 0; i < params->cArgs; ++i) {
    win32::UniqueVariant copy;
    VariantCopy(copy.Get(), &params->rgvarg[i]);
    call.args.push_back(std::move(copy));
  }
  call.named.assign(params->rgdispidNamedArgs, params->rgdispidNamedArgs + params->cNamedArgs);
  // Recorded before the id is checked, so calls to unknown ids show up too.
  calls.push_back(std::move(call));

  const std::size_t index = static_cast<std::size_t>(id - kFirstId);
  // Id 102 gives index 2. The first test catches ids below 100, whose difference turns into a huge
  // unsigned index.
  if (id < kFirstId || index >= members.size()) return DISP_E_MEMBERNOTFOUND;
  // Handlers write here, so they have a valid target even when the caller passes a null result.
  win32::UniqueVariant value;
  HRESULT hr = members[index].handler(*params, value.Get(), exception);
  if (result != nullptr) {
    *result = value.Release();
  }
  return hr;
}

HandDispatch::Handler Returns(std::function<void(VARIANT*)> fill) {
  return [fill](const DISPPARAMS&, VARIANT* result, EXCEPINFO*) {
    fill(result);
    return S_OK;
  };
}

HandDispatch::Handler ReturnsI4(LONG value) {
  return Returns([value](VARIANT* v) {
    V_VT(v) = VT_I4;
    V_I4(v) = value;
  });
}

HandDispatch::Handler ReturnsText(const wchar_t* text) {
  std::wstring copy = text;
  return Returns([copy](VARIANT* v) {
    V_VT(v) = VT_BSTR;
    V_BSTR(v) = SysAllocStringLen(copy.data(), static_cast<UINT>(copy.size()));
  });
}

// The handler keeps a plain pointer and takes a reference only when called, so the caller must
// keep the object alive as long as the handler can run.
HandDispatch::Handler ReturnsObject(IDispatch* object, bool asUnknown) {
  return Returns([object, asUnknown](VARIANT* v) {
    object->AddRef();
    if (asUnknown) {
      V_VT(v) = VT_UNKNOWN;
      V_UNKNOWN(v) = object;
    } else {
      V_VT(v) = VT_DISPATCH;
      V_DISPATCH(v) = object;
    }
  });
}

HandDispatch::Handler Fails(HRESULT hr) {
  return [hr](const DISPPARAMS&, VARIANT*, EXCEPINFO* exception) {
    if (hr == DISP_E_EXCEPTION && exception != nullptr) {
      *exception = EXCEPINFO{};
      exception->bstrSource = SysAllocString(L"Host");
      exception->bstrDescription = SysAllocString(L"raised on request");
      exception->scode = E_FAIL;
    }
    return hr;
  };
}

void AddSceneNodeMembers(HandDispatch* node, LONG inTime) {
  node->Add(L"Visible", Returns([](VARIANT* v) {
              V_VT(v) = VT_BOOL;
              V_BOOL(v) = VARIANT_TRUE;
            }));
  node->Add(L"Name", ReturnsText(L""));
  node->Add(L"InTime", ReturnsI4(inTime));
  node->Add(L"OutTime", ReturnsI4(0));
}

// On an empty object the ids are Node 100, FrameBuffer 101 and Transform 102.
DISPID AddPrimAccessMembers(HandDispatch* access, IDispatch* node, LONG buffer) {
  access->Add(L"Node", ReturnsObject(node));
  access->Add(L"FrameBuffer", ReturnsI4(buffer));
  return access->Add(L"Transform", ReturnsI4(0));
}

}  // namespace palvo::test
