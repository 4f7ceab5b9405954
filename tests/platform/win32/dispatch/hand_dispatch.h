// A hand-written automation object for the IDispatch test host: members by
// name with a handler each, a choice of how names are resolved, and a record
// of every lookup and call it receives, so that a test sees exactly what an
// automation client sent.
//
// Name resolution modes:
//   GetIDsOfNames  - IDispatch::GetIDsOfNames answers (ignoring case), as
//                    compiled automation objects and JScript objects do;
//   DispatchExOnly - GetIDsOfNames answers E_NOTIMPL and Invoke
//                    E_UNEXPECTED; names resolve through IDispatchEx::GetDispID
//                    (ignoring case only with fdexNameCaseInsensitive) and
//                    calls go through InvokeEx, like VBScript Class objects;
//   NoLookup       - GetIDsOfNames answers E_NOTIMPL and there is no
//                    IDispatchEx.
#pragma once

#include <dispex.h>
#include <oaidl.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/com_object.h"
#include "platform/win32/win32_handles.h"

namespace palvo::test {

class HandDispatch final
    : public win32::ComObject<IDispatchEx, win32::ComVia<IDispatch, IDispatchEx>> {
 public:
  enum class Names { GetIDsOfNames, DispatchExOnly, NoLookup };

  // Gets the call's parameters; fills `result` (already VT_EMPTY) and, for
  // DISP_E_EXCEPTION, `exception` (may be null).
  using Handler =
      std::function<HRESULT(const DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception)>;

  struct Call {
    DISPID id = DISPID_UNKNOWN;
    WORD flags = 0;
    bool throughInvokeEx = false;
    std::vector<win32::UniqueVariant> args;  // copies, in rgvarg order (last first)
    std::vector<DISPID> named;
  };

  static win32::ComPtr<HandDispatch> Create(Names names);

  // What an object of one apartment saw of the threads that reached it.
  struct ThreadLog {
    std::atomic<int> wrongThread{0};  // entries (AddRef and Release too) on another thread
    std::atomic<int> destroyedAtHome{0};
    std::atomic<int> destroyedElsewhere{0};
  };
  // From now on the object belongs to the calling thread, as an object of a
  // single-threaded apartment does: lookups and calls on any other thread
  // are refused with RPC_E_WRONG_THREAD, and every entry on another thread,
  // and the thread of its destruction, are counted in `log`.
  void KeepToThisThread(std::shared_ptr<ThreadLog> log);

  // Adds a member; its id is 100 plus its position.
  DISPID Add(const std::wstring& name, Handler handler);

  // Names asked for, through either lookup, in order.
  const std::vector<std::wstring>& NamesAsked() const { return namesAsked; }
  int GetIDsOfNamesCalls() const { return getIDsOfNamesCalls; }
  int GetDispIDCalls() const { return getDispIDCalls; }
  DWORD LastGetDispIDFlags() const { return lastGetDispIDFlags; }
  const std::vector<Call>& Calls() const { return calls; }

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override;
  // IDispatchEx
  HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD flags, DISPID* id) override;
  HRESULT STDMETHODCALLTYPE InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception,
                                     IServiceProvider*) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID, DWORD, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMemberName(DISPID, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD, DISPID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown**) override { return E_NOTIMPL; }

 private:
  struct Member {
    std::wstring name;
    Handler handler;
  };

  explicit HandDispatch(Names names) : mode(names) {}
  ~HandDispatch() override;

  // IDispatchEx only in DispatchExOnly mode; every entry on another thread
  // is counted, AddRef and Release too.
  void* FindInterface(REFIID iid, void* listed) override;
  void OnReference() override { OnWrongThread(); }

  // Counts an entry on a thread other than the home one; true when refused.
  bool OnWrongThread() const;

  HRESULT Dispatch(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   bool throughInvokeEx);
  DISPID Find(const wchar_t* name, bool ignoreCase) const;

  Names mode;
  DWORD home = 0;  // 0: any thread may call
  std::shared_ptr<ThreadLog> threadLog;
  std::vector<Member> members;
  std::vector<std::wstring> namesAsked;
  int getIDsOfNamesCalls = 0;
  int getDispIDCalls = 0;
  DWORD lastGetDispIDFlags = 0;
  std::vector<Call> calls;
};

// Handlers for the common cases.
// Returns a copy of what `fill` stores in a VARIANT (made again per call).
HandDispatch::Handler Returns(std::function<void(VARIANT*)> fill);
HandDispatch::Handler ReturnsI4(LONG value);
HandDispatch::Handler ReturnsText(const wchar_t* text);
// Returns `object` as VT_DISPATCH (or VT_UNKNOWN), with a new reference.
HandDispatch::Handler ReturnsObject(IDispatch* object, bool asUnknown = false);
// Answers `hr`; for DISP_E_EXCEPTION it fills EXCEPINFO as hosts do.
HandDispatch::Handler Fails(HRESULT hr);

// The members of a host scene node that scene effects use: Visible (true),
// Name (empty), InTime (`inTime`) and OutTime.
void AddSceneNodeMembers(HandDispatch* node, LONG inTime);
// The members of a primitive access object: Node (`node`), FrameBuffer
// (`buffer`) and Transform, whose id is returned.
DISPID AddPrimAccessMembers(HandDispatch* access, IDispatch* node, LONG buffer);

}  // namespace palvo::test
