#include "model/mixer.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "host/bravik.h"
#include "platform/archive.h"
#include "platform/ascii.h"

namespace {

// Written at the start of a file; LoadSettings reads past it without comparing it.
constexpr std::uint16_t kSettingsFirstWord = 1;
// A file whose second word differs is refused before the transition is read from it.
constexpr std::uint16_t kSettingsMark = 0x030A;
// The longest identifier accepted from a settings file; ours has 22 bytes.
constexpr std::uint32_t kMaxIdentifier = 4096;

// Reads a length-prefixed 8-bit string: one length byte, or 0xFF followed by a
// 16-bit length, or 0xFFFF after that followed by a 32-bit length.
bool ReadArchiveString(palvo::Archive& archive, std::string* out) {
  std::uint8_t shortLength = 0;
  if (!archive.ReadU8(&shortLength)) return false;
  std::uint32_t length = shortLength;
  // A length of 22 is one byte; 300 is 0xFF and a 16-bit 300; 70000 is 0xFF, 0xFFFF and a 32-bit
  // 70000, which the limit below then refuses.
  if (shortLength == 0xFF) {
    std::uint16_t mid = 0;
    if (!archive.ReadU16(&mid)) return false;
    length = mid;
    if (mid == 0xFFFF && !archive.ReadU32(&length)) return false;
  }
  // Checked before the string is allocated, so that a damaged length cannot ask for gigabytes. The
  // caller's string stays unchanged on every failure.
  if (length > kMaxIdentifier) return false;
  std::string text(length, '\0');
  if (length && !archive.Read(text.data(), length)) return false;
  *out = std::move(text);
  return true;
}

}  // namespace

CVelMixer::CVelMixer(CVelMixerOwner* ownerControl, palvo::DevicePort* port)
    : link(port), transition(kEffectCut) {
  name = "Palvo";
  owner = ownerControl;
  link.SetParent(this);
  transition.SetParent(this);
  primitives.SetParent(this);
  buffers.SetParent(this);
  setup.SetParent(this);
  const char* resend = std::getenv(palvo::kResendStateVariable);
  if (resend && std::string_view(resend) == "1") SetResendOnReopen(true);
  link.Open(-1);

  // Loading marks the root for every hardware value that differs from the
  // defaults, and each such mark sends at once: the board follows the load.
  // The setup is then written back as one turn, and only where the registry
  // still holds what the load read: a value another writer saved meanwhile
  // stands.
  palvo::RegistryWriteBack writeBack;
  setup.Persist(kPersistLoad, nullptr);

  LockUpdates(true);
  if (CVelMixerUSB* l = setup.GetLink()) {
    setup.Persist(kPersistSave, nullptr);
    writeBack.End();
    l->SendVideoSetup();
    l->SendHDSetup(false);
    if (setup.IsModified()) setup.SetModified(false);
  }
  UnlockUpdates();
  writeBack.End();

  LockUpdates(true);
  if (CVelMixerUSB* l = transition.GetLink(); l && transition.EnsureUploaded(false)) {
    l->SendPosition(&transition);
    if (transition.IsModified()) transition.SetModified(false);
  }
  UnlockUpdates();
}

CVelMixer::~CVelMixer() {
  // The shutdown alone goes out at the end, whatever the board missed.
  link.SetReopenHandler(nullptr);
  // Watcher threads end first, so that nothing plays while the tree goes.
  buffers.DeleteAllWatchers();
  {
    // Scene effects the host still holds forget the tree.
    std::lock_guard<palvo::MixerLock> guard(*mixerLock);
    currentPrimitive = nullptr;
    primitives.DetachAll();
  }
  // The shutdown goes out while the whole tree, the setup with its transfer
  // limits included, is still alive; the members then go in reverse order.
  transition.SendShutdownNow();
}

CVelMixerUSB* CVelMixer::GetLink() { return &link; }

void CVelMixer::SetResendOnReopen(bool on) {
  link.SetReopenHandler(on ? std::function<void()>([this] { ResendState(); }) : nullptr);
}

// What the start-up sends, with the transition prepared again whatever the
// board was thought to hold.
void CVelMixer::ResendState() {
  LockUpdates(true);
  link.SendVideoSetup();
  link.SendHDSetup(false);
  if (transition.EnsureUploaded(true)) link.SendPosition(&transition);
  UnlockUpdates();
}

// Read from the setup at each call, so changed limits count from the next call on.
palvo::TransferLimits CVelMixer::GetTransferLimits() {
  const CVelMixerUSBLimits* limits = setup.GetUSBLimits();
  return {limits->IsLimitEnabled(), limits->GetBlockSize(), limits->GetDelay()};
}

// Only registration involves the transition and needs the host's application object; every other
// mode goes to the setup alone. With another kind of context, registration fails before anything
// is registered.
bool CVelMixer::Persist(int mode, palvo::PropertyContext* context) {
  if (mode != kPersistRegister) return setup.Persist(mode, context);
  auto* app = dynamic_cast<palvo::BravikApplication*>(context);
  if (!app) return false;
  RegisterLinkKey();
  app->RegisterObject(name);
  return transition.Persist(kPersistRegister, context);
}

int CVelMixer::LockUpdates(bool open) {
  int depth = CVelMixerBase::LockUpdates(open);
  if (!IsLocked()) {
    if (IsModified()) FlushChanges();
    if (changePending) NoteChange();
  }
  return depth;
}

void CVelMixer::AddObserver(palvo::MixerObserver* observer) {
  if (!observer) return;
  std::lock_guard<palvo::MixerLock> guard(*mixerLock);
  if (std::find(observers.begin(), observers.end(), observer) != observers.end()) return;
  observers.push_back(observer);
  observerCount.store(observers.size(), std::memory_order_relaxed);
}

void CVelMixer::RemoveObserver(palvo::MixerObserver* observer) {
  std::lock_guard<palvo::MixerLock> guard(*mixerLock);
  observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
  observerCount.store(observers.size(), std::memory_order_relaxed);
  if (observers.empty()) changePending = false;
}

void CVelMixer::NoteChange() {
  if (observerCount.load(std::memory_order_relaxed) == 0) return;
  changePending = true;
  if (IsLocked() || noticeHolds != 0 || notifying) return;
  CallObservers();
}

void CVelMixer::CallObservers() {
  struct Notifying {
    explicit Notifying(bool& f) : flag(f) { flag = true; }
    ~Notifying() { flag = false; }
    bool& flag;
  } guard(notifying);
  while (changePending) {
    changePending = false;
    // By index: the list is not changed by an observer, but a change an
    // observer's reading notes is picked up by the next round.
    for (std::size_t i = 0; i < observers.size(); ++i) observers[i]->MixerChanged();
  }
}

void CVelMixer::LinkStateChanged() {
  if (observerCount.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<palvo::MixerLock> guard(*mixerLock);
  NoteChange();
}

// Clearing the root clears both groups as well. Setting it outside a batch sends at once, so
// several changes without a batch go out one by one.
void CVelMixer::SetModified(bool flag) {
  modified = flag;
  if (!flag) {
    transition.SetModified(false);
    setup.SetModified(false);
    return;
  }
  if (parent) parent->SetModified(true);
  if (!IsLocked() && IsModified()) FlushChanges();
}

void CVelMixer::FlushChanges() {
  // A flush may flush again from inside (closing its own batches); the
  // observers are told once, when the outermost one is done, whether or not
  // the board took the changes.
  {
    NoticeHold hold(*this);
    if (transition.IsModified()) {
      LockUpdates(true);
      if (CVelMixerUSB* l = transition.GetLink(); l && transition.EnsureUploaded(false)) {
        for (int i = kOutput1; i <= kOutput2; ++i)
          if (transition.GetFlag(i))
            l->SendPlay(i, transition.GetValue(i), transition.GetPosition());
      }
      if (transition.IsModified()) transition.SetModified(false);
      UnlockUpdates();
  }
  if (setup.IsModified()) {
    LockUpdates(true);
    if (CVelMixerUSB* l = setup.GetLink()) {
      l->SendVideoSetup();
      l->SendHDSetup(false);
    }
    setup.SetModified(false);
    UnlockUpdates();
  }
  SetModified(false);
  }
  NoteChange();
}

// Not a plain query: between keyframes it can put a new Tween into the timeline, so the result
// belongs in a CVelMixerKeyframePtr.
CVelMixerKeyframe* CVelMixer::GetCurrentKeyframe() {
  return transition.keyframes.GetKeyframeAt(transition.GetPosition());
}

bool CVelMixer::IsLinkOpen() const { return link.IsOpen(-1); }

// The panel is not owned. It has to be replaced by null before it is destroyed, since RefreshPanel
// and LoadSettings call through this pointer.
bool CVelMixer::SetPanel(palvo::PanelView* view) {
  panel = view;
  return true;
}

bool CVelMixer::RefreshPanel(bool openIfClosed) {
  if (!panel && openIfClosed && owner) owner->OpenPanel();
  const bool shown = panel && panel->HasWindow();
  if (shown) panel->Refresh();
  NoteChange();
  return shown;
}

bool CVelMixer::ReadFramePos(palvo::FramePoint* out) {
  ScopedRegKey key(CreateRegKey(palvo::kHkeyCurrentUser, false));
  if (!key.IsValid() || !out) return false;
  // Both values are read even if the first fails, and each is stored on its own: with FrameLeft
  // 120 and no FrameTop, x becomes 120, y keeps its value and the result is false.
  bool left = ReadRegDword(key.Get(), "FrameLeft", &out->x);
  bool top = ReadRegDword(key.Get(), "FrameTop", &out->y);
  return left && top;
}

bool CVelMixer::WriteFramePos(const palvo::FramePoint& point) {
  ScopedRegKey key(CreateRegKey(palvo::kHkeyCurrentUser, false));
  if (!key.IsValid()) return false;
  bool left = WriteRegDword(key.Get(), "FrameLeft", point.x);
  bool top = WriteRegDword(key.Get(), "FrameTop", point.y);
  return left && top;
}

bool CVelMixer::SaveSettings(const std::string& path) {
  if (path.empty()) return false;
  auto archive = palvo::Archive::Open(path, palvo::Archive::Mode::Write);
  if (!archive) return false;
  const std::string id = kControlProgId;
  // One length byte is enough for 22 characters. From 255 on, ReadArchiveString would expect the
  // longer forms, so a longer identifier needs them written here too.
  bool ok = archive->WriteU16(kSettingsFirstWord) && archive->WriteU16(kSettingsMark) &&
            archive->WriteU8(static_cast<std::uint8_t>(id.size())) &&
            archive->Write(id.data(), id.size());
  ok = ok && transition.Persist(kPersistArchiveWrite, archive.get());
  // A file that did not reach the disk whole is not a saved file.
  return archive->Close() && ok;
}

bool CVelMixer::LoadSettings(const std::string& path) {
  if (path.empty()) return false;
  auto archive = palvo::Archive::Open(path, palvo::Archive::Mode::Read);
  if (!archive) return false;
  // A file that cannot be read whole changes nothing: no value, no panel, no
  // command. One that is whole but not ours (another mark or identifier)
  // leaves the values as they are and shows the board the current
  // transition again.
  std::uint16_t first = 0, mark = 0;
  if (!archive->ReadU16(&first) || !archive->ReadU16(&mark)) return false;
  const bool ours = mark == kSettingsMark;
  std::string id;
  if (ours && !ReadArchiveString(*archive, &id)) return false;

  LockUpdates(true);
  bool result = false;
  if (ours) {
    if (palvo::EqualsIgnoringAsciiCase(id, kControlProgId)) {
      // The transition takes the record whole or not at all.
      result = transition.Persist(kPersistArchiveRead, archive.get());
      if (!result) {
        UnlockUpdates();
        return false;
      }
    }
    if (transition.GetDuration() >= 0 && transition.GetPosition() != 0)
      transition.SetPosition(0);
    if (!panel && owner) owner->OpenPanel();
    if (panel && panel->HasWindow()) panel->Refresh();
  }
  archive->Close();
  transition.SetModified(true);
  NoteChange();
  UnlockUpdates();
  return result;
}

bool CVelMixer::Play() {
  // The observers hear of the run once, at its end, whether it ran or not.
  bool ran = false;
  {
    NoticeHold hold(*this);
    ran = transition.Run();
    if (ran) RefreshPanel(false);
  }
  NoteChange();
  return ran;
}

bool CVelMixer::Swap() {
  // The observers hear of the run and the exchange once, at the end.
  bool ok = false;
  {
    NoticeHold hold(*this);
    ok = transition.Run();
    LockUpdates(true);
    for (auto& [position, keyframe] : transition.keyframes)
      if (keyframe) ok = keyframe->SwapOutputs() && ok;
    const std::int32_t slot1 = transition.GetValue(kOutput1);
    const std::int32_t slot2 = transition.GetValue(kOutput2);
    ok = transition.SetValue(kOutput1, slot2) && ok;
    ok = transition.SetValue(kOutput2, slot1) && ok;
    if (transition.GetDuration() >= 0 && transition.GetPosition() != 0) transition.SetPosition(0);
    UnlockUpdates();
    RefreshPanel(false);
  }
  NoteChange();
  return ok;
}

CVelMixer::BufferLookup CVelMixer::LookUpActiveBuffer(palvo::BravikApplication* app,
                                                     std::int32_t* fb) {
  // The new object replaces the stored one even if the lookup then fails.
  if (app) application = *app;
  if (!application.IsAttached()) return BufferLookup::NoApplication;
  return application.ActiveFrameBuffer(fb) ? BufferLookup::Found : BufferLookup::HostFailed;
}

bool CVelMixer::StartFrameWatch(palvo::BravikApplication* app) {
  std::lock_guard<palvo::MixerLock> guard(*mixerLock);
  std::int32_t fb = 0;
  if (LookUpActiveBuffer(app, &fb) != BufferLookup::Found) return false;
  return buffers.GetWatcher(fb)->Start(application);
}

// When the host fails to name its buffer, nothing is stopped or shown. In the other cases the
// current effect is shown again, even if no watcher was found.
bool CVelMixer::StopFrameWatch(palvo::BravikApplication* app) {
  std::lock_guard<palvo::MixerLock> guard(*mixerLock);
  bool result = false;
  std::int32_t fb = 0;
  switch (LookUpActiveBuffer(app, &fb)) {
    case BufferLookup::HostFailed:
      return false;
    case BufferLookup::Found:
      // Stop lets go of the mixer lock while it waits for the thread.
      if (CVelMixerFB* w = buffers.FindWatcher(fb)) result = w->Stop(CVelMixerFB::kStopTimeoutMs);
      break;
    case BufferLookup::NoApplication:
      break;
  }
  // Read only after Stop, which may have let other threads change the current effect while it
  // waited.
  if (currentPrimitive) ShowPrimitive(currentPrimitive);
  return result;
}

bool CVelMixer::AddPrimitive(palvo::SceneEffect* p) {
  std::lock_guard<palvo::MixerLock> guard(*mixerLock);
  // Number 0 stands for an effect not yet entered; one that already has a number is refused.
  if (!p || p->GetNumber() != 0) return false;
  const std::int32_t n = primitives.FindFreeNumber();
  // Enter receives nothing but the effect, so its number, lock, parent and owner are set
  // beforehand.
  p->SetNumber(n);
  p->SetTreeLock(mixerLock);
  p->SetParent(&primitives);
  p->SetOwner(primitives.FindOwner(true));
  primitives.Enter(p);
  return true;
}

palvo::SceneEffect* CVelMixer::FindPrimitiveForActiveObject(palvo::BravikApplication* app) {
  std::lock_guard<palvo::MixerLock> guard(*mixerLock);
  if (!app) return nullptr;
  palvo::HostCanvas canvas;
  palvo::HostScene scene;
  palvo::HostSceneNode node;
  std::string nodeName;
  if (!app->ActiveCanvas(&canvas) || !canvas.IsAttached()) return nullptr;
  if (!canvas.Scene(&scene) || !scene.IsAttached()) return nullptr;
  if (!scene.ActiveObject(&node) || !node.IsAttached()) return nullptr;
  if (!node.Name(&nodeName)) return nullptr;
  // The match is exact, letter case included, and the first one in map order wins.
  for (auto& [number, p] : primitives)
    if (p && p->GetName() == nodeName) return p;
  return nullptr;
}

bool CVelMixer::TimelineAdd(palvo::BravikApplication* app) {
  std::lock_guard<palvo::MixerLock> guard(*mixerLock);
  if (!app) return false;
  palvo::HostCanvas canvas;
  palvo::HostScene scene;
  if (!app->ActiveCanvas(&canvas) || !canvas.IsAttached()) return false;
  if (!canvas.Scene(&scene) || !scene.IsAttached()) return false;
  // AddPrimitive looks for a free number itself during the host call. With the map unchanged until
  // then it finds the same one, so "Palvo 3" normally stands at 3.
  const std::int32_t n = primitives.FindFreeNumber();
  const std::string primitiveName = "Palvo " + std::to_string(n);
  // The host creates the effect from inside this call, through the main
  // control, which enters it in the map (normally at n).
  if (!scene.ProxyBasedPrimitive(primitiveName, kControlProgId, name)) return false;
  // Once the host was asked the result is true, whether or not it created
  // the effect and whether or not the effect reached its scene node.
  auto it = primitives.find(n);
  if (it != primitives.end() && it->second) it->second->CopyToScene(&transition);
  return true;
}

bool CVelMixer::TimelineUpdate(palvo::BravikApplication* app) {
  std::lock_guard<palvo::MixerLock> guard(*mixerLock);
  palvo::SceneEffect* p = FindPrimitiveForActiveObject(app);
  if (!p) return false;
  return p->CopyToScene(&transition);
}

bool CVelMixer::ShowPrimitive(palvo::SceneEffect* p) {
  std::lock_guard<palvo::MixerLock> guard(*mixerLock);
  if (!p) return false;
  LockUpdates(true);
  // A change of effect counts as a change even if both transitions are equal, so closing the batch
  // sends it.
  if (p != currentPrimitive) {
    currentPrimitive = p;
    transition.SetModified(true);
  }
  transition.CopyFrom(p->GetTransition());
  if (!transition.IsModified()) {
    // Nothing changed: the effect's own slots already hold this transition.
    CVelMix& own = p->GetTransition();
    if (CVelMixerUSB* l = own.GetLink(); l && own.EnsureUploaded(false)) {
      for (int i = kOutput1; i <= kOutput2; ++i)
        if (own.GetFlag(i)) l->SendPlay(i, own.GetValue(i), own.GetPosition());
      own.SetModified(false);
    }
  }
  RefreshPanel(false);
  UnlockUpdates();
  return true;
}

// Changes only the pointer; the transition is not copied from the effect. With `mark`, the panel's
// transition is sent at once or when the open batch closes.
void CVelMixer::SetCurrentPrimitive(palvo::SceneEffect* p, bool mark) {
  std::lock_guard<palvo::MixerLock> guard(*mixerLock);
  if (p == currentPrimitive) return;
  currentPrimitive = p;
  if (mark) transition.SetModified(true);
}

bool CVelMixer::OnSceneRead(palvo::BravikApplication* app) {
  std::lock_guard<palvo::MixerLock> guard(*mixerLock);
  bool result = false;
  std::int32_t fb = 0;
  switch (LookUpActiveBuffer(app, &fb)) {
    case BufferLookup::HostFailed:
      return false;
    case BufferLookup::Found:
      result = buffers.GetWatcher(fb)->Prepare();
      break;
    case BufferLookup::NoApplication:
      break;
  }
  palvo::SceneEffect* p = FindPrimitiveForActiveObject(app);
  // A found effect also proves that `app` is not null. The selection moves only when the effect is
  // not the current one, and it does not affect the result.
  if (p && p != currentPrimitive) {
    palvo::HostCanvas canvas;
    palvo::HostScene scene;
    if (app->ActiveCanvas(&canvas) && canvas.IsAttached() && canvas.Scene(&scene) &&
        scene.IsAttached())
      scene.Select("Global Light", 0);
  }
  return result;
}
