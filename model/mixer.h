// The root of the mixer tree. It owns the device link, the panel's
// transition, the effect and watcher maps and the setup group; it runs the
// start-up sequence, turns changes into board commands when the outermost
// update batch closes, and reads and writes settings files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/bravik.h"
#include "link/usb_link.h"
#include "model/fb_watcher.h"
#include "model/mixer_lock.h"
#include "model/prim_map.h"
#include "model/setup.h"
#include "model/transition.h"

namespace palvo {

// What the root needs of the operator panel.
class PanelView {
 public:
  virtual ~PanelView() = default;
  virtual bool HasWindow() const = 0;
  // Redisplays everything; off the panel's own thread it posts the request.
  virtual void Refresh() = 0;
};

// Told by the root after anything that can change what the operator panel
// shows: a change that went to the board (or failed to), the panel's
// refresh, a play or swap, a frame shown, a settings file loaded, a scene
// effect fired or shown, the link opening or closing. Called on the thread
// that made the change, with the mixer lock held; an observer reads what it
// needs there and must not block, change the tree or add or remove observers.
// A call does not promise that anything changed. MixerChanged must not throw.
class MixerObserver {
 public:
  virtual ~MixerObserver() = default;
  virtual void MixerChanged() = 0;
};

struct FramePoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

}  // namespace palvo


namespace palvo {
// Set to 1, the root resends the whole state after a reopen (see
// CVelMixer::SetResendOnReopen).
inline constexpr const char* kResendStateVariable = "PALVO_RESEND_STATE";
}  // namespace palvo

class CVelMixer : public CVelMixerBase,
                  public palvo::TransferLimitsSource,
                  public palvo::LinkStateListener {
 public:
  // The board is reached through `port`, which must outlive the root.
  CVelMixer(CVelMixerOwner* ownerControl, palvo::DevicePort* port);
  ~CVelMixer() override;

  bool Persist(int mode, palvo::PropertyContext* context) override;
  int LockUpdates(bool open) override;
  void SetModified(bool flag) override;
  CVelMixerUSB* GetLink() override;

  CVelMixerSyncGen* GetSyncGen() { return setup.GetSyncGen(); }
  CVelMixerUSBLimits* GetUSBLimits() { return setup.GetUSBLimits(); }
  // The link's limits, from the setup's USB limits.
  palvo::TransferLimits GetTransferLimits() override;
  CVelMixerInput* GetInput(std::int32_t n) { return setup.GetInput(n); }
  CVelMixerKeyframe* GetCurrentKeyframe();
  bool IsLinkOpen() const;
  bool SetPanel(palvo::PanelView* view);
  palvo::PanelView* GetPanel() const { return panel; }
  bool RefreshPanel(bool openIfClosed);
  bool ReadFramePos(palvo::FramePoint* out);
  bool WriteFramePos(const palvo::FramePoint& point);
  bool SaveSettings(const std::string& path);
  // Reads a settings file into the transition, which takes it whole: a file
  // cut short, or holding a value outside its setter's range, is refused and
  // changes nothing (no value, panel or command). A whole file of another
  // kind (mark or identifier) keeps the values and shows the board the
  // current transition again.
  bool LoadSettings(const std::string& path);
  bool Play();
  bool Swap();
  void SetActivateHold(bool hold) { activateHold = hold; }
  bool GetActivateHold() const { return activateHold; }
  void SetRenderPending(bool pending) { renderPending = pending; }
  bool GetRenderPending() const { return renderPending; }
  bool RegisterLinkKey();
  // On: when the link opens a board again after a failed write, the whole
  // state goes out before that write (video setup, HD setup, the
  // transition's preparation, the plays at the current frame), so that a
  // board that was unplugged or power-cycled shows what the panel shows.
  // Off (the default unless PALVO_RESEND_STATE=1 when the root is made): the
  // board gets only what the operator changes.
  void SetResendOnReopen(bool on);

  // Frame-buffer watchers, driven by the host's playout events. A null
  // application object keeps the one stored before.
  bool StartFrameWatch(palvo::BravikApplication* app);
  bool StopFrameWatch(palvo::BravikApplication* app);

  // Scene effects.
  bool AddPrimitive(palvo::SceneEffect* p);
  palvo::SceneEffect* FindPrimitiveForActiveObject(palvo::BravikApplication* app);
  bool TimelineAdd(palvo::BravikApplication* app);
  bool TimelineUpdate(palvo::BravikApplication* app);
  bool ShowPrimitive(palvo::SceneEffect* p);
  void SetCurrentPrimitive(palvo::SceneEffect* p, bool mark);
  palvo::SceneEffect* GetCurrentPrimitive() const { return currentPrimitive; }
  bool OnSceneRead(palvo::BravikApplication* app);
  // The application object the host's playout and scene events last passed.
  const palvo::BravikApplication& GetApplication() const { return application; }

  // Observers of the root (MixerObserver), from any thread; each takes the
  // mixer lock. An observer is removed before it goes.
  void AddObserver(palvo::MixerObserver* observer);
  void RemoveObserver(palvo::MixerObserver* observer);
  // Something the operator panel shows may have changed: the observers are
  // told now, or when the outermost update batch closes (one call for the
  // whole batch). The caller holds the mixer lock. Without observers this
  // is one check.
  void NoteChange();
  // palvo::LinkStateListener: the link opened or closed (takes the mixer
  // lock when there are observers).
  void LinkStateChanged() override;

  // The lock every entry into the tree takes (see model/mixer_lock.h).
  palvo::MixerLock& GetLock() { return *mixerLock; }
  const std::shared_ptr<palvo::MixerLock>& GetSharedLock() const { return mixerLock; }

 protected:
  CVelMixer* AsMixer() override { return this; }

 private:
  // Declared first so that it outlives every member that takes it.
  std::shared_ptr<palvo::MixerLock> mixerLock = std::make_shared<palvo::MixerLock>();

 public:
  CVelMixerUSB link;
  CVelMix transition;
  CVelMixerPrimMap primitives;
  CVelMixerFBMap buffers;
  CVelMixerSetup setup;

 private:
  void FlushChanges();
  void ResendState();
  // Keeps `app` when one is given, then asks the application object kept for
  // its active frame buffer.
  enum class BufferLookup { NoApplication, HostFailed, Found };
  BufferLookup LookUpActiveBuffer(palvo::BravikApplication* app, std::int32_t* fb);

  // Calls every observer until no change is pending.
  void CallObservers();
  // Holds the observers' calls while it lives (also when an exception
  // leaves the operation); the operation notes its change after it.
  struct NoticeHold {
    explicit NoticeHold(CVelMixer& m) : mixer(m) { ++mixer.noticeHolds; }
    ~NoticeHold() { --mixer.noticeHolds; }
    NoticeHold(const NoticeHold&) = delete;
    NoticeHold& operator=(const NoticeHold&) = delete;
    CVelMixer& mixer;
  };

  palvo::PanelView* panel = nullptr;
  // Read under the mixer lock; the count also without it.
  std::vector<palvo::MixerObserver*> observers;
  std::atomic<std::size_t> observerCount{0};
  // A change noted while the observers could not be told yet (an update
  // batch, a flush, a play or a swap under way, or the observers being told).
  bool changePending = false;
  // Operations of several steps under way (flush, play, swap) that tell the
  // observers once, at their end.
  int noticeHolds = 0;
  bool notifying = false;
  palvo::SceneEffect* currentPrimitive = nullptr;
  bool activateHold = false;
  bool renderPending = false;
  // Holds one reference to the host's application object.
  palvo::BravikApplication application;
};

// Registry links and the user's textual security identifier.
palvo::RegKey CreateRegLink(palvo::RegKey root, const std::string& parentPath,
                            const std::string& linkName);
bool SetRegLinkTarget(palvo::RegKey root, const std::string& path, palvo::RegKey linkKey);
bool GetTextualSid(const palvo::SecurityId& sid, std::string* out);
