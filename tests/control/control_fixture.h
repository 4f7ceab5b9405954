// Scaffolding of the control tests: a scratch registry, a simulated board
// that the module's root is made on, a simulated host whose MDIFrame creates
// a panel-hosting control the way the host does, and windows kept in memory
// whose panels are real presenters over recording views.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/sim_board.h"
#include "control/control_windows.h"
#include "control/main_control.h"
#include "control/mdi_control.h"
#include "control/shared_root.h"
#include "sim/sim_host.h"
#include "model/mixer.h"
#include "panel/operator_panel.h"
#include "tests/model/model_fixture.h"
#include "tests/support/recording_view.h"

namespace palvo::test {

// A port the module's root owns that reaches a board the test keeps.
class BoardPort : public DevicePort {
 public:
  explicit BoardPort(SimBoard& b) : board(b) {}
  DeviceHandle Open(const std::string& path) override { return board.Open(path); }
  bool BulkWrite(DeviceHandle h, std::uint32_t pipe, const std::uint8_t* data,
                 std::uint32_t length, std::uint32_t* transferred) override {
    return board.BulkWrite(h, pipe, data, length, transferred);
  }
  bool BulkRead(DeviceHandle h, std::uint32_t pipe, std::uint8_t* data, std::uint32_t length,
                std::uint32_t* transferred) override {
    return board.BulkRead(h, pipe, data, length, transferred);
  }
  void Close(DeviceHandle h) override { board.Close(h); }
  void Sleep(std::uint32_t ms) override { board.Sleep(ms); }

 private:
  SimBoard& board;
};

// Windows in memory. A panel window owns its presenter and view and, when
// destroyed, runs the presenter's destroy and window-gone events as the real
// window does.
class FakeWindows : public ControlWindows {
 public:
  struct Panel {
    WindowHandle parent = kNoWindow;
    bool hostAttached = false;
    bool shown = false;
    bool alive = true;
    WindowSize size;
    std::unique_ptr<RecordingView> view;
    std::unique_ptr<CVelMixerMDIDlg> presenter;
  };
  struct Resize {
    WindowHandle panel;
    WindowSize size;
  };

  // --- what the test sets up ---
  WindowHandle mainWindow = 0x10;
  WindowSize templateSize{618, 402};
  bool failCreate = false;
  bool failMeasure = false;

  // --- what the controls did ---
  std::map<WindowHandle, Panel> panels;
  std::vector<WindowHandle> created;  // in creation order
  std::vector<Resize> resizes;
  std::vector<WindowHandle> modalOwners;
  // What the root's panel was while the modal panel ran.
  std::vector<PanelView*> panelDuringModal;

  ~FakeWindows() override {
    for (auto& [handle, panel] : panels) DestroyPanel(handle);
  }

  WindowHandle MainWindow() override { return mainWindow; }

  WindowHandle CreatePanel(WindowHandle parent, CVelMixer* root,
                           const BravikApplication* host) override {
    if (failCreate) return kNoWindow;
    const WindowHandle handle = next++;
    Panel& p = panels[handle];
    p.parent = parent;
    p.hostAttached = host && host->IsAttached();
    p.size = templateSize;
    p.view = std::make_unique<RecordingView>();
    p.presenter = std::make_unique<CVelMixerMDIDlg>(root, host);
    p.presenter->AttachView(p.view.get());
    p.presenter->OnInitDialog();
    created.push_back(handle);
    return handle;
  }
  void ShowPanel(WindowHandle panel) override {
    if (Panel* p = Live(panel)) p->shown = true;
  }
  void DestroyPanel(WindowHandle panel) override {
    Panel* p = Live(panel);
    if (!p) return;
    p->presenter->OnDestroy();
    p->view->window = false;
    p->presenter->OnWindowGone();
    p->presenter.reset();
    p->alive = false;
  }
  bool IsWindow(WindowHandle window) const override {
    auto it = panels.find(window);
    return it != panels.end() && it->second.alive;
  }
  bool GetClientSize(WindowHandle window, WindowSize* out) const override {
    if (failMeasure || !IsWindow(window)) return false;
    *out = panels.at(window).size;
    return true;
  }
  void ResizePanel(WindowHandle panel, WindowSize size) override {
    if (Panel* p = Live(panel)) {
      p->size = size;
      resizes.push_back({panel, size});
    }
  }
  CVelMixerMDIDlg* PanelOf(WindowHandle panel) const override {
    auto it = panels.find(panel);
    return it != panels.end() && it->second.alive ? it->second.presenter.get() : nullptr;
  }
  int RunPanelModal(WindowHandle owner, CVelMixer* root) override {
    modalOwners.push_back(owner);
    RecordingView view;
    view.caption = true;
    CVelMixerMDIDlg presenter(root, nullptr);
    presenter.AttachView(&view);
    presenter.OnInitDialog();
    panelDuringModal.push_back(root->GetPanel());
    presenter.OnDestroy();
    view.window = false;
    presenter.OnWindowGone();
    return 1;
  }

  Panel* Live(WindowHandle handle) {
    auto it = panels.find(handle);
    return it != panels.end() && it->second.alive ? &it->second : nullptr;
  }

 private:
  WindowHandle next = 0x100;
};

// A host application with a canvas and a scene, whose MDIFrame creates a
// panel-hosting control in a new window, as the host does.
struct HostFixture {
  std::shared_ptr<sim::SimApplication> app = std::make_shared<sim::SimApplication>();
  std::shared_ptr<sim::SimCanvas> canvas = std::make_shared<sim::SimCanvas>();
  std::shared_ptr<sim::SimScene> scene = std::make_shared<sim::SimScene>();

  HostFixture() {
    canvas->SetScene(scene);
    app->SetActiveCanvas(canvas);
    scene->SetApplication(app);
  }
  ~HostFixture() {
    app->ReleaseWaiters();
    scene->Clear();
    app->SetOnMDIFrame(nullptr);
    app->RegisterPrimitiveServer(kControlProgId, nullptr);
  }
  Variant Object() const { return Variant(ObjectRef(app)); }
};

class ControlTest : public MixerTest {
 protected:
  ControlTest() {
    SetRootPortFactory([this] { return std::make_unique<BoardPort>(board); });
  }
  ~ControlTest() override {
    // Panel-hosting controls and their windows go before the main controls,
    // which take the root with them.
    hosted.clear();
    controls.clear();
    EXPECT_EQ(SharedRoot(), nullptr);
    SetRootPortFactory(nullptr);
  }

  CVelMixerCtrl& AddControl() {
    controls.push_back(std::make_unique<CVelMixerCtrl>(windows));
    return *controls.back();
  }

  // Makes `host`'s MDIFrame create a panel-hosting control in a new window
  // and hand it the application object, as the host does.
  void ServeMDIFrames(HostFixture& host) {
    std::weak_ptr<sim::SimApplication> app = host.app;
    host.app->SetOnMDIFrame([this, app](std::span<const Variant>) {
      hosted.push_back(std::make_unique<CVelMixerMDI>(windows));
      hosted.back()->OnCreate(nextHostWindow++);
      if (auto a = app.lock()) hosted.back()->SetBravik(Variant(ObjectRef(a)));
    });
  }

  // The control whose OnInitialize with `host` succeeded.
  CVelMixerCtrl& InitializedControl(HostFixture& host) {
    CVelMixerCtrl& c = AddControl();
    std::int32_t status = 0;
    EXPECT_TRUE(c.OnInitialize(host.Object(), &status));
    EXPECT_EQ(status, 1);
    host.app->ClearCalls();
    return c;
  }

  CVelMixer& Root() {
    CVelMixer* root = SharedRoot();
    EXPECT_NE(root, nullptr);
    return *root;
  }

  FakeWindows windows;
  std::vector<std::unique_ptr<CVelMixerCtrl>> controls;
  std::vector<std::unique_ptr<CVelMixerMDI>> hosted;
  WindowHandle nextHostWindow = 0x5000;
};

}  // namespace palvo::test
