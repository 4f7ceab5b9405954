// The installation-wide settings of the mixer, kept in the registry: the sync
// generator, the HD upconverter, the five inputs, the output labels and the
// limits on USB transfers.
#pragma once

#include <cstdint>
#include <string>

#include "model/signal_path.h"

enum Genlock : std::int32_t { kGenlockAnalog = 0, kGenlockDigital = 1, kGenlockFreeRun = 2 };
enum VideoStandard : std::int32_t { kStandardNtsc = 0, kStandardPal = 1 };

// The board's sync generator and HD upconverter settings.
class CVelMixerSyncGen : public CVelMixerBase {
 public:
  bool Persist(int mode, palvo::PropertyContext* context) override;

  bool SetHDelay(std::int32_t v);
  bool SetVDelay(std::int32_t v);
  bool SetGenlock(std::int32_t v);
  bool SetVideoStandard(std::int32_t v);
  bool SetHDStandard(std::int32_t v);
  bool SetHDSharpness(std::int32_t v);
  bool SetAncillaryData(std::int32_t output, bool on);
  bool GetAncillaryData(std::int32_t output) const;
  // Sends the HD upconverter's reset at once, whatever changed; false
  // without a link.
  bool ResetHD();

  std::int32_t GetHDelay() const { return hDelay; }
  std::int32_t GetVDelay() const { return vDelay; }
  std::int32_t GetGenlock() const { return genlock; }
  std::int32_t GetVideoStandard() const { return videoStandard; }
  std::int32_t GetHDStandard() const { return hdStandard; }
  std::int32_t GetHDSharpness() const { return hdSharpness; }

  // Copies owner, version and name, then every value through the setters'
  // rules.
  void CopyFrom(const CVelMixerSyncGen& other);

 private:
  bool Store(std::int32_t& field, std::int32_t v);
  bool StoreFlag(bool& field, bool v);

  std::int32_t hDelay = 769;
  std::int32_t vDelay = 2;
  std::int32_t genlock = kGenlockDigital;
  std::int32_t videoStandard = kStandardNtsc;
  bool ancillaryData[2] = {false, false};
  std::int32_t hdStandard = 1;
  std::int32_t hdSharpness = 2;
};

// How the link paces its writes: with the limit on, requests of at most
// `blockSize` bytes, each followed by a pause of `delayMs` milliseconds.
class CVelMixerUSBLimits : public CVelMixerBase {
 public:
  bool Persist(int mode, palvo::PropertyContext* context) override;

  bool SetLimitEnabled(bool on);
  bool SetBlockSize(std::int32_t bytes);
  bool SetDelay(std::int32_t milliseconds);
  bool IsLimitEnabled() const { return limitEnabled; }
  std::int32_t GetBlockSize() const { return blockSize; }
  std::int32_t GetDelay() const { return delayMs; }
  void CopyFrom(const CVelMixerUSBLimits& other);

 private:
  bool limitEnabled = false;
  std::int32_t blockSize = 20;
  std::int32_t delayMs = 20;
};

// The setup group of the root: inputs 1..5, sync generator, output labels
// and USB limits, loaded from and saved to the registry together.
class CVelMixerSetup : public CVelMixerBase {
 public:
  CVelMixerSetup();

  bool Persist(int mode, palvo::PropertyContext* context) override;
  void SetModified(bool flag) override;

  CVelMixerInput* GetInput(std::int32_t n);
  CVelMixerSyncGen* GetSyncGen() { return &syncGen; }
  CVelMixerUSBLimits* GetUSBLimits() { return &usbLimits; }
  const char* GetOutputLabel(std::int32_t i) const;
  bool SetOutputLabel(std::int32_t i, std::string text);
  void CopyFrom(const CVelMixerSetup& other);

 private:
  CVelMixerInput inputs[5];
  CVelMixerSyncGen syncGen;
  std::string outputLabels[2] = {"Output 1", "Output 2"};
  CVelMixerUSBLimits usbLimits;
};
