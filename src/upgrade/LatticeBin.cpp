/*
 * Parses JEDEC fuse text in one pass while the object is constructed, pulling lines through
 * getLine, which moves the shared cursor m_text and m_left. Rows of ones and zeros are packed into
 * 16-byte pages and split between the configuration and UFM buffers by the device's row count. The
 * device number therefore has to come from its NOTE line before the first fuse row, or the default
 * device decides the split. m_ok and the byte counts are set last, so a text that fails at any
 * step leaves all three at 0.
 */
#include "upgrade/LatticeBin.h"

#include <cstring>

#include "platform/Log.h"

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr size_t kFuseChars = 128;
constexpr size_t kFeatureChars = 64;
constexpr size_t kFeabitsChars = 16;
constexpr size_t kDeviceNameAt = 5;   // "NOTE DEVICE NAME:"
constexpr size_t kDeviceTextAt = 17;

struct DeviceEntry {
  const char* name;
  uint32_t device;
  uint32_t configRows;
};
constexpr DeviceEntry kDevices[] = {
    {"LCMXO2-256", 0, 575},   {"LCMXO2-640", 1, 1152},  {"LCMXO2-1200", 3, 2175},
    {"LCMXO2-2000", 5, 3200}, {"LCMXO2-4000", 7, 5760}, {"LCMXO2-7000", 8, 9216},
};
constexpr uint32_t kDefaultConfigRows = 2175;

// True when the first `n` characters are all "0" or "1" (a terminator stops it).
bool Binary(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s[i] != '0' && s[i] != '1') return false;
  return true;
}

}  // namespace

// A null text counts as length 0, so process() fails at its first getLine and m_ok stays 0.
CLatticeBin::CLatticeBin(const unsigned char* text, uint32_t length)
    : m_text(text), m_left(text ? length : 0) {
  process();
}

CLatticeBin::~CLatticeBin() = default;

uint32_t CLatticeBin::ConfigRowsOf(uint32_t device) {
  for (const auto& d : kDevices)
    if (d.device == device) return d.configRows;
  return kDefaultConfigRows;
}

int CLatticeBin::getLine(char* buffer, int length) {
  if (m_left == 0) return -1;
  int n = 0;
  while (m_left > 0) {
    const char c = static_cast<char>(*m_text);
    // Line ends are tested before the length limit, so a line of exactly length - 1 characters
    // still consumes its own terminator. With CR LF, the CR ends the line and the next call skips
    // the LF as an empty line.
    if (c == '\r' || c == '\n') {
      ++m_text;
      --m_left;
      if (n > 0) break;
      continue;  // empty line
    }
    if (n >= length - 1) break;  // the rest continues as the next line
    buffer[n++] = c;
    ++m_text;
    --m_left;
  }
  buffer[n] = '\0';
  return n;
}

void CLatticeBin::convertFuseToHexArray(const char* bits, unsigned char* out) {
  for (size_t k = 0; k < kRowBytes; ++k) {
    unsigned char b = 0;
    // Earlier characters move up as later ones arrive: "10000001" gives 0x81.
    for (size_t j = 0; j < 8; ++j) b = static_cast<unsigned char>(b << 1 | (bits[8 * k + j] == '1'));
    out[k] = b;
  }
}

void CLatticeBin::convertFeatureRowToHexArray(const char* bits, unsigned char* out, int n) {
  // Starts at the last character, which becomes the top bit of out[0]: with n = 2, fifteen zeros
  // followed by a one give 0x80, 0x00.
  const char* p = bits + 8 * n - 1;
  for (int k = 0; k < n; ++k) {
    unsigned char b = 0;
    for (int j = 0; j < 8; ++j, --p) b = static_cast<unsigned char>(b << 1 | (*p == '1'));
    out[k] = b;
  }
}

const char* CLatticeBin::findDeviceType(const char* text, uint32_t* device) {
  for (const auto& d : kDevices) {
    if (const char* at = std::strstr(text, d.name)) {
      *device = d.device;
      return at;
    }
  }
  *device = kDefaultDevice;
  return nullptr;
}

bool CLatticeBin::AddFuseRow(const char* line, uint32_t& configRows, uint32_t& ufmRows) {
  if (std::strlen(line) < kFuseChars || !Binary(line, kFuseChars)) {
    TLOG_Q("fuse row %u is not 128 bits", static_cast<unsigned>(m_rowCount + 1));
    return false;
  }
  ++m_rowCount;
  // m_rowCount already includes this row. For device 3, rows 1 to 2175 go to configuration flash
  // and row 2176 is the first UFM row.
  if (m_rowCount <= ConfigRowsOf(m_device)) {
    if (configRows >= kConfigCapacityRows) return false;
    if (m_config.empty()) m_config.resize(kConfigCapacityRows * kRowBytes);
    convertFuseToHexArray(line, m_config.data() + configRows++ * kRowBytes);
  } else {
    if (ufmRows >= kUfmCapacityRows) {
      TLOG_Q("more than %u UFM rows", static_cast<unsigned>(kUfmCapacityRows));
      return false;
    }
    if (m_ufm.empty()) m_ufm.resize(kUfmCapacityRows * kRowBytes);
    convertFuseToHexArray(line, m_ufm.data() + ufmRows++ * kRowBytes);
  }
  return true;
}

bool CLatticeBin::ReadFeatureRow(const char* line) {
  if (std::strlen(line) < 1 + kFeatureChars || !Binary(line + 1, kFeatureChars)) {
    TLOG_Q("feature row is not 64 bits");
    return false;
  }
  convertFeatureRowToHexArray(line + 1, m_featureRow, 8);
  char next[kLineSize - 1];
  const int n = getLine(next, sizeof next);
  // The length test comes first because getLine returns -1 without writing to the buffer when no
  // text is left.
  if (n < static_cast<int>(kFeabitsChars) || !Binary(next, kFeabitsChars)) {
    TLOG_Q("FEABITS are not 16 bits");
    return false;
  }
  convertFeatureRowToHexArray(next, m_feabits, 2);
  return true;
}

int CLatticeBin::process() {
  m_device = kDefaultDevice;
  char line[kLineSize];
  if (getLine(line, sizeof line) <= 0 || line[0] != kStx) return -1;
  m_rowCount = 0;
  uint32_t configRows = 0;
  uint32_t ufmRows = 0;
  bool feature = false;
  while (getLine(line, sizeof line) > 0) {
    const char c = line[0];
    if (c == '0' || c == '1') {
      if (!AddFuseRow(line, configRows, ufmRows)) return -1;
    } else if (std::strncmp(line, "NOTE", 4) == 0) {
      if (std::strncmp(line + kDeviceNameAt, "DEVICE NAME:", 12) == 0)
        findDeviceType(line + kDeviceTextAt, &m_device);
    } else if (c == 'E') {
      if (!ReadFeatureRow(line)) return -1;
      feature = true;
    } else if (c == kEtx) {
      break;
    }
  }
  // Programming erases the part first: a text without rows or without its
  // feature row would leave it blank or with a stale feature row.
  if (configRows == 0 || !feature) {
    TLOG_Q("JEDEC text without %s", configRows == 0 ? "fuse rows" : "feature row");
    return -1;
  }
  // 2175 rows give 34800 bytes. The buffers keep their full capacity, so these counts mark where
  // the data ends.
  m_configBytes = configRows * kRowBytes;
  m_ufmBytes = ufmRows * kRowBytes;
  m_ok = 1;
  return 0;
}
