#include "dialogs/register_dialog.h"

#include <cstdio>
#include <mutex>

#include "dialogs/register_block.h"
#include "model/mixer.h"

namespace {

using palvo::Notify;

constexpr int kFirstBox = 1001;
constexpr int kReadButton = 1026;
constexpr int kSetButton = 1027;
constexpr int kOkButton = 1;
constexpr int kCancelButton = 2;

// The register byte each edit box 1001..1025 holds. Boxes 1014 and 1020
// (-1) sit in the groups as registers the block does not carry; they keep
// whatever text they were last given.
constexpr int kByteOfBox[25] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                -1, 13, 14, 15, 16, 17, -1, 18, 19, 20, 21, 22};

// The mixer lock of the link's tree; none for a link outside a tree.
std::unique_lock<palvo::MixerLock> LockTree(CVelMixerUSB* link) {
  CVelMixer* mixer = link ? link->GetMixer() : nullptr;
  return mixer ? std::unique_lock<palvo::MixerLock>(mixer->GetLock())
               : std::unique_lock<palvo::MixerLock>();
}

}  // namespace

CVelMixerRegsDlg::CVelMixerRegsDlg(CVelMixerUSB* l) : link(l) {}

void CVelMixerRegsDlg::AttachView(palvo::DialogView* v) { view = v; }

bool CVelMixerRegsDlg::OnInitDialog() {
  if (!view) return false;
  ShowTexts();
  return true;
}

void CVelMixerRegsDlg::ShowTexts() {
  for (int i = 0; i < static_cast<int>(texts.size()); ++i) view->SetText(kFirstBox + i, texts[i]);
}

void CVelMixerRegsDlg::TakeTexts() {
  for (int i = 0; i < static_cast<int>(texts.size()); ++i) texts[i] = view->GetText(kFirstBox + i);
}

void CVelMixerRegsDlg::OnCommand(int id, Notify code) {
  if (!view || code != Notify::Clicked) return;
  switch (id) {
    case kReadButton:
      Read();
      break;
    case kSetButton:
      Set();
      break;
    case kOkButton:
      view->EndDialog(1);
      break;
    case kCancelButton:
      view->EndDialog(2);
      break;
    default:
      break;
  }
}

// A failed read leaves every box as it was, a missing board included (its
// requests cannot be written, and a read on the closed link reads nothing).
void CVelMixerRegsDlg::Read() {
  if (!link) return;
  palvo::RegisterBlock block{};
  {
    auto tree = LockTree(link);
    if (palvo::ReadRegisterBlock(link, &block) != palvo::RegisterReadResult::Ok) return;
  }
  for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
    if (kByteOfBox[i] < 0) continue;
    char hex[4];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(block[kByteOfBox[i]]));
    texts[i] = hex;
  }
  ShowTexts();
}

void CVelMixerRegsDlg::Set() {
  TakeTexts();
  palvo::RegisterBlock block{};
  for (int i = 0; i < static_cast<int>(texts.size()); ++i)
    if (kByteOfBox[i] >= 0) block[kByteOfBox[i]] = palvo::ParseRegisterText(texts[i]);
  if (!link) return;
  // The board does not answer a register write; a failed one is not shown.
  auto tree = LockTree(link);
  palvo::WriteRegisterBlock(link, block);
}
