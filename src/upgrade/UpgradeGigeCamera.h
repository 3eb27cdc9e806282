// Firmware upgrade of GigE cameras: microcontroller firmware, FPGA
// configuration and the zipped description file, each into its own flash
// region, verified block by block; the update record vouches for an image
// only while it is whole.
#pragma once

#include <cstdint>

#include "upgrade/Upgrade.h"

class CGigeCamera;

namespace upgrade {

constexpr uint32_t kGigeBlockSize = 512;
constexpr uint32_t kUpdateMark = 0x20190719;

// Where one flash map keeps the images; each region ends where the next one
// (or the flash) begins.
struct GigeFlashMap {
  uint32_t record;
  uint32_t mcu;
  uint32_t fpga;
  uint32_t xml;
  uint32_t end;
};
constexpr GigeFlashMap kGigeMap{0x5B000, 0x5C000, 0x70000, 0xF0000, 0x100000};
constexpr GigeFlashMap kGige4MMap{0x184000, 0x185000, 0x1C5000, 0x3C5000, 0x400000};

enum GigeElementType : uint32_t { kGigeMcu = 1, kGigeFpga = 2, kGigeXmlZip = 3 };

}  // namespace upgrade

class CUpgradeGigeCamera : public CUpgrade {
 public:
  explicit CUpgradeGigeCamera(CGigeCamera* camera);
  int Upgrade(const char* path, UpgradeProgressFn progress, void* user) override;

  virtual int UpdateMcuFw(uint32_t size, const unsigned char* data, CUpgradeProgress& progress);
  virtual int UpdateFpgaFw(uint32_t size, const unsigned char* data, CUpgradeProgress& progress);
  virtual int UpdateXmlZipFw(uint32_t size, const unsigned char* data, CUpgradeProgress& progress);

  // Erases, writes and verifies one region: 0, -1, or the erase's status.
  int UpdateFwInFlash(uint32_t address, uint32_t size, const unsigned char* data,
                      CUpgradeProgress& progress);

 protected:
  virtual const upgrade::GigeFlashMap& Map() const { return upgrade::kGigeMap; }
  int UpdateImage(uint32_t address, int recordWord, uint32_t size, const unsigned char* data,
                  CUpgradeProgress& progress);
  int SetRecordWord(int word, uint32_t value);
  int CheckElement(uint32_t type, uint32_t size, const unsigned char* data) override;
  int WriteElement(uint32_t type, uint32_t size, const unsigned char* data,
                   CUpgradeProgress& progress, bool* known) override;
};

class CUpgradeGigeCameraFlash4M : public CUpgradeGigeCamera {
 public:
  explicit CUpgradeGigeCameraFlash4M(CGigeCamera* camera);
  int UpdateMcuFw(uint32_t size, const unsigned char* data, CUpgradeProgress& progress) override;
  int UpdateFpgaFw(uint32_t size, const unsigned char* data, CUpgradeProgress& progress) override;
  int UpdateXmlZipFw(uint32_t size, const unsigned char* data, CUpgradeProgress& progress) override;

 protected:
  const upgrade::GigeFlashMap& Map() const override { return upgrade::kGige4MMap; }
};

// The GigE device's upgrade: the 4 MB map for FPGA types 203 and 204.
int UpgradeGigeCameraDevice(CGigeCamera* camera, const char* path, UpgradeProgressFn progress,
                            void* user);
