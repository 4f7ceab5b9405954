// The module's entry points loaded from PALVO.OCX, and the module-wide counts
// behind DllCanUnloadNow.
#include <gtest/gtest.h>
#include <windows.h>

#include "class_ids.h"
#include "module_state.h"
#include "module_test_support.h"

namespace palvo {
namespace {

// Each test takes its own load reference on the DLL and drops it afterwards. Entry points are
// looked up by name in that image, so calls reach the DLL's code and not the copy linked into the
// suite.
class LoadedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryW(test::ModuleFile().c_str());
    ASSERT_NE(module, nullptr) << "cannot load PALVO.OCX, error " << GetLastError();
  }
  void TearDown() override {
    // Still runs when the assertion in SetUp fails, with module null.
    if (module) FreeLibrary(module);
  }
  template <typename F>
  F Entry(const char* name) {
    // A missing export gives null, so callers check the pointer before calling. F has to carry the
    // export's calling convention, as nothing checks the cast.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  HMODULE module = nullptr;
};

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

TEST_F(LoadedModule, ServesTheFourClassesAndHoldsWhileAFactoryLives) {
  auto getClassObject = Entry<GetClassObjectFn>("DllGetClassObject");
  auto canUnloadNow = Entry<CanUnloadNowFn>("DllCanUnloadNow");
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnloadNow, nullptr);
  for (const GUID* clsid : {&CLSID_VelMixer, &CLSID_VelMixerMDI, &CLSID_VelMixerPropPage,
                            &CLSID_VelMixerMDIPropPage}) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(*clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_NE(factory, nullptr);
    // The factory is the only thing held here, so it alone must keep the module. A count left
    // behind by one class would also fail the S_OK check.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    factory->Release();
    EXPECT_EQ(canUnloadNow(), S_OK);
  }
  // Starts non-null so that the check below proves the failed call cleared it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(getClassObject(CLSID_VelMixer, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(LoadedModule, CanUnloadWhileNothingLives) {
  auto canUnloadNow = Entry<CanUnloadNowFn>("DllCanUnloadNow");
  ASSERT_NE(canUnloadNow, nullptr);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

// The suite links the module's code itself, so the counts below are the
// suite's copy; DllCanUnloadNow above answers from the DLL's own.
TEST(ModuleState, UnloadsOnlyWithoutObjectsAndLocks) {
  // The counts are shared by the whole process, so every test must leave them balanced.
  ASSERT_TRUE(CanUnloadModule());
  AddModuleObject();
  EXPECT_FALSE(CanUnloadModule());
  LockModule();
  // Objects go from 1 to 0 while one lock remains; the next lock makes two, and one unlock leaves
  // one.
  ReleaseModuleObject();
  EXPECT_FALSE(CanUnloadModule()) << "a lock alone keeps the module";
  LockModule();
  UnlockModule();
  EXPECT_FALSE(CanUnloadModule()) << "locks are counted, not flagged";
  UnlockModule();
  EXPECT_TRUE(CanUnloadModule());

  {
    ModuleObjectCount first;
    // Both destructors release, so the copy must add its own count.
    ModuleObjectCount copy(first);
    EXPECT_FALSE(CanUnloadModule());
  }
  EXPECT_TRUE(CanUnloadModule()) << "each counted object released exactly once";
}

TEST(ModuleState, ModuleIsTheImageHoldingTheCode) {
  // Linked into this program, the module is the program itself.
  EXPECT_EQ(ModuleInstance(), GetModuleHandleW(nullptr));
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  EXPECT_EQ(ModulePath(), path);
}

}  // namespace
}  // namespace palvo
