// The JEDEC fuse-map text of a MachXO2 CPLD, parsed into what its programming
// sends: configuration flash pages, UFM pages, the feature row and FEABITS.
// A text that could leave the part half programmed is not accepted.
#pragma once

#include <cstdint>
#include <vector>

class CLatticeBin {
 public:
  static constexpr uint32_t kRowBytes = 16;
  static constexpr uint32_t kConfigCapacityRows = 32768;  // 0x80000 bytes
  static constexpr uint32_t kUfmCapacityRows = 2048;      // 0x8000 bytes
  static constexpr uint32_t kDefaultDevice = 3;
  static constexpr int kLineSize = 1024;  // 1023 characters and a terminator

  // Parses at once; the text must outlive the constructor only.
  CLatticeBin(const unsigned char* text, uint32_t length);
  virtual ~CLatticeBin();
  CLatticeBin(const CLatticeBin&) = delete;
  CLatticeBin& operator=(const CLatticeBin&) = delete;

  int isOK() const { return m_ok; }
  uint32_t getDeviceID() const { return m_device; }
  uint32_t ConfigByteCount() const { return m_configBytes; }
  uint32_t UfmByteCount() const { return m_ufmBytes; }
  const unsigned char* ConfigData() const { return m_config.data(); }
  const unsigned char* UfmData() const { return m_ufm.data(); }
  const unsigned char* FeatureRow() const { return m_featureRow; }
  const unsigned char* Feabits() const { return m_feabits; }

  // The next non-empty line, terminated; at most length - 1 characters (a
  // longer run continues as the next line). -1 with no text left; 0 when only
  // empty lines were left.
  int getLine(char* buffer, int length);

  // 128 characters "0"/"1", most significant bit first, into 16 bytes.
  static void convertFuseToHexArray(const char* bits, unsigned char* out);
  // n bytes from 8 n characters taken from the last one backwards.
  static void convertFeatureRowToHexArray(const char* bits, unsigned char* out, int n);
  // Where the first device name of the table starts in `text`, or null; sets
  // the device number either way (3 when none matched).
  static const char* findDeviceType(const char* text, uint32_t* device);
  // Fuse rows of a device's configuration flash.
  static uint32_t ConfigRowsOf(uint32_t device);

 private:
  int process();
  bool AddFuseRow(const char* line, uint32_t& configRows, uint32_t& ufmRows);
  bool ReadFeatureRow(const char* line);

  uint32_t m_device = kDefaultDevice;
  uint32_t m_rowCount = 0;
  uint32_t m_configBytes = 0;
  uint32_t m_ufmBytes = 0;
  std::vector<unsigned char> m_config;  // made at the first configuration row
  std::vector<unsigned char> m_ufm;     // made at the first UFM row
  unsigned char m_featureRow[8] = {};
  unsigned char m_feabits[2] = {};
  const unsigned char* m_text;
  uint32_t m_left;
  int m_ok = 0;
};
