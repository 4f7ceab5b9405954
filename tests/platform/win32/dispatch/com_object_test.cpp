// ComObject and ComPart: what every COM class of the module answers to
// QueryInterface, AddRef and Release.
#include "platform/win32/com_object.h"

#include <gtest/gtest.h>

#include <ocidl.h>
#include <olectl.h>

#include <thread>

namespace palvo::test {
namespace {

using win32::ComObject;
using win32::ComPart;
using win32::ComVia;

// An identifier answered only at run time, with the property-notify sink.
const IID kIidRuntime = {0x3f0c9a51, 0x6d2e, 0x4b7a,
                         {0x9c, 0x14, 0x58, 0x21, 0xe6, 0x0b, 0x7d, 0x93}};
const IID kIidNobody = {0x3f0c9a52, 0x6d2e, 0x4b7a,
                        {0x9c, 0x14, 0x58, 0x21, 0xe6, 0x0b, 0x7d, 0x93}};

// Two interfaces, IPersist through IPersistStream, one interface known only
// at run time and one listed interface that can be refused. Counts its
// destruction; `keep` turns the last release into nothing, so that a test
// can look at the object after it.
class Sample final
    : public ComObject<IPersistStream, IPropertyNotifySink, ComVia<IPersist, IPersistStream>> {
 public:
  explicit Sample(int* destroyed = nullptr, bool keep = false)
      : destroyed(destroyed), keep(keep) {}

  bool offerSink = true;
  int lastReleases = 0;
  int referenceCalls = 0;  // OnReference calls

  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnChanged(DISPID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID) override { return S_OK; }

  IUnknown* Identity() { return static_cast<IPersistStream*>(this); }

  ~Sample() override {
    if (destroyed != nullptr) ++*destroyed;
  }

 private:
  void* FindInterface(REFIID iid, void* listed) override {
    if (IsEqualIID(iid, IID_IPropertyNotifySink) && !offerSink) return nullptr;
    if (listed == nullptr && IsEqualIID(iid, kIidRuntime))
      return static_cast<IPropertyNotifySink*>(this);
    return listed;
  }
  void OnReference() override { ++referenceCalls; }
  void OnLastRelease() override {
    ++lastReleases;
    if (!keep) ComObject::OnLastRelease();
  }

  int* destroyed;
  bool keep;
};

// A part living inside a Sample and sharing its count.
class Part final : public ComPart<ISequentialStream> {
 public:
  explicit Part(Sample& owner) : ComPart(*owner.Identity()) {}
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
};

void* const kJunk = reinterpret_cast<void*>(0x1234);

TEST(ComObjectTest, QueryInterfaceAnswersTheListAndKeepsOneIdentity) {
  Sample* sample = new Sample();
  void* const stream = static_cast<IPersistStream*>(sample);
  void* const sink = static_cast<IPropertyNotifySink*>(sample);
  ASSERT_NE(stream, sink);  // the cases below tell the two bases apart

  struct Case {
    const char* name;
    const IID& iid;
    bool offerSink;
    HRESULT hr;
    void* answer;
  } const cases[] = {
      {"IUnknown is the first interface", IID_IUnknown, true, S_OK, stream},
      {"a listed interface", IID_IPersistStream, true, S_OK, stream},
      {"another listed interface", IID_IPropertyNotifySink, true, S_OK, sink},
      {"a base through its listed interface", IID_IPersist, true, S_OK, stream},
      {"an identifier known at run time", kIidRuntime, true, S_OK, sink},
      {"a listed interface the class refuses", IID_IPropertyNotifySink, false, E_NOINTERFACE,
       nullptr},
      {"IUnknown, whatever the class refuses", IID_IUnknown, false, S_OK, stream},
      {"an interface nobody offers", kIidNobody, true, E_NOINTERFACE, nullptr},
      {"a base of no listed interface", IID_IOleWindow, true, E_NOINTERFACE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sample->offerSink = c.offerSink;
    void* out = kJunk;
    EXPECT_EQ(sample->QueryInterface(c.iid, &out), c.hr);
    EXPECT_EQ(out, c.answer);
    if (out == nullptr) {
      EXPECT_EQ(sample->References(), 1u);
      continue;
    }
    EXPECT_EQ(sample->References(), 2u);
    // Every interface leads back to the same IUnknown.
    void* identity = nullptr;
    ASSERT_EQ(static_cast<IUnknown*>(out)->QueryInterface(IID_IUnknown, &identity), S_OK);
    EXPECT_EQ(identity, sample->Identity());
    EXPECT_EQ(static_cast<IUnknown*>(identity)->Release(), 2u);
    EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
  }
  EXPECT_EQ(sample->QueryInterface(IID_IPersist, nullptr), E_POINTER);
  EXPECT_EQ(sample->References(), 1u);
  sample->Release();
}

TEST(ComObjectTest, TheLastReleaseEndsTheObjectOnceAndLaterAddRefsFail) {
  int destroyed = 0;
  Sample* sample = new Sample(&destroyed);
  EXPECT_EQ(sample->AddRef(), 2u);
  EXPECT_TRUE(sample->TryAddRef());
  EXPECT_EQ(sample->Release(), 2u);
  EXPECT_EQ(sample->Release(), 1u);
  EXPECT_EQ(sample->referenceCalls, 3);  // one AddRef, two Release; TryAddRef is none
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(sample->Release(), 0u);
  EXPECT_EQ(destroyed, 1);

  // A class that keeps the object: the last release is seen once, and a
  // cache that finds it afterwards cannot bring it back.
  auto* kept = new Sample(&destroyed, true);
  EXPECT_EQ(kept->Release(), 0u);
  EXPECT_EQ(kept->lastReleases, 1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(kept->TryAddRef());
  EXPECT_EQ(kept->References(), 0u);
  delete kept;
}

TEST(ComObjectTest, ReferencesFromSeveralThreadsAreNotLost) {
  int destroyed = 0;
  Sample* sample = new Sample(&destroyed);
  constexpr int kRounds = 200000;
  auto churn = [sample] {
    for (int i = 0; i < kRounds; ++i) {
      sample->AddRef();
      sample->Release();
    }
  };
  std::thread a(churn), b(churn);
  a.join();
  b.join();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(sample->References(), 1u);
  sample->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(ComObjectTest, APartAnswersItsOwnInterfacesAndCountsOnItsOwner) {
  int destroyed = 0;
  Sample* owner = new Sample(&destroyed);
  {
    Part part(*owner);
    void* out = kJunk;
    EXPECT_EQ(part.QueryInterface(IID_IPersistStream, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(part.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    ASSERT_EQ(part.QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<ISequentialStream*>(&part));
    EXPECT_EQ(owner->References(), 2u);
    EXPECT_EQ(part.AddRef(), 3u);
    EXPECT_EQ(part.Release(), 2u);
    // Holding the part holds the owner.
    EXPECT_EQ(owner->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
  }
}

}  // namespace
}  // namespace palvo::test
