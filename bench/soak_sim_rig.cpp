// The soak's host on systems without the Windows shell: the simulated host
// (sim/sim_host.h) plays the host's part, the portable controls
// (control/) are the module, and windows are kept in memory, the panel being
// the real presenter over a view in memory. Playouts run on the host's
// thread, as the command line's scene does.
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/soak.h"
#include "bench/soak_memory_view.h"
#include "control/control_windows.h"
#include "control/main_control.h"
#include "control/mdi_control.h"
#include "control/shared_root.h"
#include "sim/sim_host.h"
#include "sim/sim_playout.h"
#include "panel/operator_panel.h"
#include "platform/scratch_registry.h"

namespace palvo::soak {
namespace {

constexpr const char* kProgId = "Orvane.Quorlet.Palvo.1";
// PlayOut uses this buffer both for the playout and for finding the waiting watcher, so the two
// always name the same one.
constexpr std::int32_t kFrameBuffer = 0;
// Ids of panel controls. OpenPanel uses them on the view and in the presenter's OnCommand alike.
constexpr int kEffectChoice = 503;
constexpr int kDurationEdit = 505;
constexpr int kTimelineAdd = 601;
constexpr std::size_t kHostHistory = 0;

// Turns a failed step into an exception, so that the steps after it do not run on a half-made
// state.
void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Windows in memory; a panel's entry goes with its window.
class MemoryWindows : public ControlWindows {
 public:
  // The presenter holds a plain pointer to the view. Members are destroyed in reverse order, so
  // the view is declared first to outlive it.
  struct Panel {
    std::unique_ptr<MemoryView> view;
    std::unique_ptr<CVelMixerMDIDlg> presenter;
    WindowSize size{618, 402};
  };

  // DestroyPanel erases the entry, so begin() is taken anew each round. Letting the map clear
  // itself would skip the presenters' OnDestroy and OnWindowGone.
  ~MemoryWindows() override {
    while (!panels.empty()) DestroyPanel(panels.begin()->first);
  }

  WindowHandle MainWindow() override { return 0x10; }
  WindowHandle CreatePanel(WindowHandle, CVelMixer* root, const BravikApplication* host) override {
    // Handles count up and are not reused: the first panel is 0x100, the next 0x101, so a stale
    // handle finds nothing.
    const WindowHandle handle = next++;
    Panel& p = panels[handle];
    p.view = std::make_unique<MemoryView>();
    p.presenter = std::make_unique<CVelMixerMDIDlg>(root, host);
    // The view is attached before OnInitDialog, so that the presenter has its controls at hand
    // while it initialises.
    p.presenter->AttachView(p.view.get());
    p.presenter->OnInitDialog();
    return handle;
  }
  void ShowPanel(WindowHandle) override {}
  void DestroyPanel(WindowHandle panel) override {
    auto it = panels.find(panel);
    if (it == panels.end()) return;
    // The presenter hears OnDestroy while the view still counts as a window and OnWindowGone after
    // it does not; only then are both freed. An unknown handle has already returned above.
    it->second.presenter->OnDestroy();
    it->second.view->window = false;
    it->second.presenter->OnWindowGone();
    panels.erase(it);
  }
  bool IsWindow(WindowHandle window) const override { return panels.count(window) > 0; }
  bool GetClientSize(WindowHandle window, WindowSize* out) const override {
    auto it = panels.find(window);
    if (it == panels.end()) return false;
    *out = it->second.size;
    return true;
  }
  void ResizePanel(WindowHandle panel, WindowSize size) override {
    auto it = panels.find(panel);
    if (it != panels.end()) it->second.size = size;
  }
  CVelMixerMDIDlg* PanelOf(WindowHandle panel) const override {
    auto it = panels.find(panel);
    return it != panels.end() ? it->second.presenter.get() : nullptr;
  }
  // No modal loop runs and no panel is made; the call answers 1 at once.
  int RunPanelModal(WindowHandle, CVelMixer*) override { return 1; }

  // The refreshes the watchers posted, served on the host's thread.
  void ServeRefreshes() {
    // However many refreshes a view has gathered, its presenter gets one OnRefreshMessage per
    // pass.
    for (auto& [handle, panel] : panels)
      if (panel.view->TakeRefreshes()) panel.presenter->OnRefreshMessage();
  }

  // The pointer stays valid until that panel is destroyed, since a map does not move its elements.
  Panel* Find(WindowHandle panel) {
    auto it = panels.find(panel);
    return it != panels.end() ? &it->second : nullptr;
  }

 private:
  std::map<WindowHandle, Panel> panels;
  WindowHandle next = 0x100;
};

// The constructor wires the simulated host to the module. CreateControl must come before
// OpenPanel, PlayOut and RecordAndRead, which throw without a main control.
class SimRig : public SoakRig {
 public:
  SimRig(const SoakOptions& options, SoakPort& port)
      : historyLimit(),
        registry("palvo-soak"),
        recordPath(options.recordPath.empty() ? (registry.Directory() / "soak.pvm").string()
                                              : options.recordPath) {
    // The factory keeps a reference to the port, which must therefore outlive the rig; the
    // destructor takes the factory back.
    SetRootPortFactory([&port] { return port.Share(); });
    canvas->SetScene(scene);
    app->SetActiveCanvas(canvas);
    scene->SetApplication(app);
    scene->AddNode("Global Light", 0);
    scene->SetInsertFrame(10);
    // The application stores the callback below, so a shared pointer captured in it would keep the
    // application alive for good.
    std::weak_ptr<sim::SimApplication> weakApp = app;
    app->SetOnMDIFrame([this, weakApp](std::span<const Variant>) {
      // The window joins the list before it is created; OpenPanel counts the list to see that its
      // menu call led here.
      hosted.push_back(std::make_unique<CVelMixerMDI>(windows));
      hosted.back()->OnCreate(nextHostWindow++);
      if (auto a = weakApp.lock()) hosted.back()->SetBravik(Variant(ObjectRef(a)));
    });
    app->RegisterPrimitiveServer(kProgId, [this](ObjectRef application, ObjectRef access) {
      // The name stays empty when the access object is of another type or has no node.
      std::string name;
      if (auto a = std::dynamic_pointer_cast<sim::SimPrimAccess>(access))
        if (auto node = a->Node()) name = node->Name();
      if (!control) return ObjectRef();
      return control->CustomPrimitive(name, Variant(application), Variant(access));
    });
    app->SetEventSink([this](std::int32_t id) {
      if (control) control->BravikEvent(Variant(id));
      for (auto& h : hosted) h->BravikEvent(id);
    });
  }

  ~SimRig() override {
    // Waiters are released first, so that a watcher held in the host's frame wait can return
    // before the controls go. The callbacks capture this rig and are taken back last.
    app->ReleaseWaiters();
    if (control) DestroyControl();
    app->SetOnMDIFrame(nullptr);
    app->SetEventSink(nullptr);
    app->RegisterPrimitiveServer(kProgId, nullptr);
    SetRootPortFactory(nullptr);
  }

  std::string Name() const override {
    return "the simulated host with the portable controls, the panel in memory";
  }

  void CreateControl() override {
    Require(!control, "the main control exists already");
    control = std::make_unique<CVelMixerCtrl>(windows);
    std::int32_t status = 0;
    // Both answers count: the call must return true and also set the status to 1.
    Require(control->OnInitialize(Variant(ObjectRef(app)), &status) && status == 1,
            "OnInitialize failed");
  }

  void DestroyControl() override {
    // Scene and hosted windows go before the control, so that what they hold of the mixer root is
    // let go first. The check at the end then shows whether anything still keeps the root.
    scene->Clear();
    while (!hosted.empty()) ClosePanel();
    control.reset();
    Require(SharedRoot() == nullptr, "the mixer root outlived the last control");
  }

  void OpenPanel() override {
    Require(control != nullptr, "no main control");
    const std::vector<sim::RegisteredMenuItem> items = app->RegisteredMenuItems();
    Require(!items.empty(), "the control registered no menu item");
    const std::size_t before = hosted.size();
    // The menu handler asks the host for an MDI frame, and the callback set in the constructor
    // answers by adding to hosted, hence the count of one more.
    Require(control->OnVelMixer(Variant(items.back().path)), "the menu handler failed");
    Require(hosted.size() == before + 1, "the menu handler opened no MDI window");
    MemoryWindows::Panel* panel = windows.Find(hosted.back()->GetPanel());
    Require(panel != nullptr, "the MDI window holds no panel");
    // A fade of 20 frames, put on the timeline when the scene has no effect.
    Require(panel->view->SelectListItem(kEffectChoice, 1), "the panel offers no fade");
    // Changing the view tells the presenter nothing; it learns of the choice through OnCommand, as
    // from a real control's notification.
    panel->presenter->OnCommand(kEffectChoice, Notify::SelectionChanged);
    panel->view->SetText(kDurationEdit, "20");
    panel->presenter->OnCommand(kDurationEdit, Notify::FocusLost);
    // A panel reopened over the same scene finds the effect already there, so repeated cycles do
    // not pile up effects.
    if (!SceneHasEffect()) {
      panel->presenter->OnCommand(kTimelineAdd, Notify::Clicked);
      Require(SceneHasEffect(), "Timeline Add put no effect in the scene");
    }
  }

  void ClosePanel() override {
    Require(!hosted.empty(), "no MDI window is open");
    hosted.back()->OnDestroy();
    hosted.pop_back();
  }

  void PlayOut() override {
    Require(control != nullptr, "no main control");
    sim::SimPlayout playout(clock);
    sim::SimPlayoutCallbacks callbacks;
    callbacks.started = [this] {
      const std::vector<Variant> args{Variant(sim::SimRenderState())};
      scene->CallPrimitives("Enable", args);
      app->FireEvent(7);
      // The watcher the playout event started comes for its first frame.
      const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      // The wait keeps the first frame back until a watcher is there. After 5 seconds without one
      // the playout goes on, and no failure is raised here.
      while (app->Waiting(kFrameBuffer) == 0 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    Require(playout.Run(*app, kFrameBuffer, 0, 40, std::nullopt, callbacks),
            "the playout did not run");
    // Reached only when the playout ran, since Require throws otherwise.
    app->FireEvent(9);
  }

  void RecordAndRead() override {
    Require(control != nullptr, "no main control");
    std::int32_t status = 0;
    control->OnRecord(recordPath, &status);
    Require(status == 1, "OnRecord failed for " + recordPath);
    control->OnRead(recordPath, &status);
    Require(status == 1, "OnRead failed for " + recordPath);
  }

  // Served on both sides of the sleep, so that refreshes posted during it do not wait for the next
  // call.
  void Serve(int ms) override {
    windows.ServeRefreshes();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    windows.ServeRefreshes();
  }

 private:
  bool SceneHasEffect() const {
    for (const auto& node : scene->Nodes())
      if (node->Primitive()) return true;
    return false;
  }

  // Before any host object is made: the soak reads nothing back from the
  // host's call histories, which kept would take minutes to fill and, with
  // entries of varying size, make the heap wobble.
  struct HistoryLimit {
    HistoryLimit() { sim::SimObject::SetDefaultCallHistoryLimit(kHostHistory); }
  } historyLimit;
  // Declared before recordPath, whose default value lies in this registry's directory; members are
  // initialised in declaration order.
  ScratchRegistry registry;
  std::string recordPath;
  sim::SteadySimClock clock;
  std::shared_ptr<sim::SimApplication> app = std::make_shared<sim::SimApplication>();
  std::shared_ptr<sim::SimCanvas> canvas = std::make_shared<sim::SimCanvas>();
  std::shared_ptr<sim::SimScene> scene = std::make_shared<sim::SimScene>();
  // Declared before the control and the hosted windows, which are given it when made, so that it
  // is destroyed after them.
  MemoryWindows windows;
  std::unique_ptr<CVelMixerCtrl> control;
  std::vector<std::unique_ptr<CVelMixerMDI>> hosted;
  WindowHandle nextHostWindow = 0x5000;
};

}  // namespace

std::unique_ptr<SoakRig> MakeRig(const SoakOptions& options, SoakPort& port) {
  return std::make_unique<SimRig>(options, port);
}

}  // namespace palvo::soak
