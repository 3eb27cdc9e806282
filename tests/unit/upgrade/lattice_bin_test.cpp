// TEST_LABELS: unit
//
// The MachXO2 JEDEC reader: lines, device names, fuse rows into the
// configuration and UFM buffers, the feature row and FEABITS, and the texts it
// refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "JedecTextBuilder.h"
#include "upgrade/LatticeBin.h"

namespace {

using upgrade_test::JedecText;

// The pointer is a view into s, so it is valid only while s lives unchanged.
const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// What one parse produced. The counts are in bytes, 16 to a fuse row. The strings are hex dumps
// and stay empty when the text was refused; a row string is also empty when its buffer got no
// rows.
struct Parsed {
  int ok;
  uint32_t device, config, ufm;
  std::string firstConfigRow, firstUfmRow, feature, feabits;
};

std::string Hex(const unsigned char* p, size_t n) {
  std::string s;
  // Two hex digits and the terminator that snprintf writes.
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

Parsed Parse(const std::string& text) {
  CLatticeBin bin(Bytes(text), static_cast<uint32_t>(text.size()));
  Parsed p{bin.isOK(), bin.getDeviceID(), bin.ConfigByteCount(), bin.UfmByteCount(), "", "", "", ""};
  // The buffers are read only after a good parse, and a first row only when its byte count is not
  // zero, because Hex would otherwise read 16 bytes that no row filled.
  if (p.ok) {
    if (p.config) p.firstConfigRow = Hex(bin.ConfigData(), 16);
    if (p.ufm) p.firstUfmRow = Hex(bin.UfmData(), 16);
    p.feature = Hex(bin.FeatureRow(), 8);
    p.feabits = Hex(bin.Feabits(), 2);
  }
  return p;
}

// The configuration buffer fills before the UFM gets a row: an LCMXO2-640 takes 1152 rows x 16 =
// 18432 bytes, and the other 191 rows make 3056. A text without a note and one with an unknown
// name both count as device 3, which holds 2175 rows or 34800 bytes.
TEST(LatticeBin, RowsGoToConfigurationThenUfmByDevice) {
  const struct {
    const char* what;
    std::string note;
    size_t rows;
    uint32_t device, config, ufm;
  } cases[] = {
      {"640 with 191 UFM rows", "LCMXO2-640", 1152 + 191, 1, 18432, 3056},
      {"no note: 2175 configuration rows", "", 1343, 3, 21488, 0},
      {"2000 with more letters", "LCMXO2-2000ZE", 10, 5, 160, 0},
      {"256: rows past 575 are UFM", "LCMXO2-256", 576, 0, 9200, 16},
      {"7000", "LCMXO2-7000HE", 9217, 8, 147456, 16},
      {"4000", "LCMXO2-4000", 1, 7, 16, 0},
      {"1200", "LCMXO2-1200", 2176, 3, 34800, 16},
      {"unknown part", "LCMXO3-9400", 1, 3, 16, 0},
  };
  for (const auto& c : cases) {
    JedecText t;
    t.deviceNote = c.note;
    t.Rows(c.rows);
    const Parsed p = Parse(t.Encode());
    ASSERT_EQ(p.ok, 1) << c.what;
    EXPECT_EQ(p.device, c.device) << c.what;
    EXPECT_EQ(p.config, c.config) << c.what;
    EXPECT_EQ(p.ufm, c.ufm) << c.what;
  }
}

// The order of the table decides, not the order in the text: LCMXO2-640 starts at character 15,
// behind LCMXO2-7000, and still wins. A failed search returns null but sets the device to 3, the
// same value a text without a note ends up with.
TEST(LatticeBin, DeviceNamesAreSearchedInTableOrder) {
  uint32_t device = 99;
  const char text[] = "LCMXO2-7000 or LCMXO2-640";
  EXPECT_EQ(CLatticeBin::findDeviceType(text, &device), text + 15);
  EXPECT_EQ(device, 1u);
  EXPECT_EQ(CLatticeBin::findDeviceType("LCMXO3", &device), nullptr);
  EXPECT_EQ(device, 3u);
}

// Fuse rows pack from the left, the first character being the high bit of byte 0. The feature row
// and FEABITS pack from the right, so there the last character is the high bit of byte 0 and a
// single trailing 1 gives 80.
TEST(LatticeBin, BitPacking) {
  JedecText t;
  t.rows = {"10000000" + std::string(120, '0')};
  t.featureLine = "E" + std::string(63, '0') + "1";
  t.feabitsLine = std::string(15, '0') + "1*";
  Parsed p = Parse(t.Encode());
  ASSERT_EQ(p.ok, 1);
  EXPECT_EQ(p.firstConfigRow, "80" + std::string(30, '0'));
  EXPECT_EQ(p.feature, "8000000000000000");
  EXPECT_EQ(p.feabits, "8000");
  // The first character of the feature row is the low bit of its last byte.
  t.rows = {std::string(120, '0') + "00000011"};
  // The 1 is the next to last of the 64 characters, hence bit 6 of byte 0, or 40. The FEABITS line
  // below has no asterisk, which the reader accepts.
  t.featureLine = "E1" + std::string(55, '0') + "00000010";
  t.feabitsLine = "1000000000000001";
  p = Parse(t.Encode());
  ASSERT_EQ(p.ok, 1);
  EXPECT_EQ(p.firstConfigRow, std::string(30, '0') + "03");
  EXPECT_EQ(p.feature, "4000000000000001");
  EXPECT_EQ(p.feabits, "8001");
}

// The last line end puts blank lines between all records; they must not count as rows or as the
// feature row. With 1153 rows the 640 gets exactly one UFM row.
TEST(LatticeBin, LineEndsParseTheSame) {
  for (const char* end : {"\r\n", "\n", "\r", "\n\n\r\n"}) {
    JedecText t;
    t.lineEnd = end;
    t.deviceNote = "LCMXO2-640";
    t.Rows(1153);
    t.featureLine = "E" + std::string(63, '0') + "1";
    const Parsed p = Parse(t.Encode());
    EXPECT_EQ(p.ok, 1);
    EXPECT_EQ(p.device, 1u);
    EXPECT_EQ(p.config, 18432u);
    EXPECT_EQ(p.ufm, 16u);
    EXPECT_EQ(p.firstUfmRow, "80" + std::string(30, '0'));  // row 1152 sets bit 0
    EXPECT_EQ(p.feature, "8000000000000000");
  }
}

TEST(LatticeBin, TextsThatAreRefused) {
  const auto base = [] {
    JedecText t;
    t.Rows(3);
    return t;
  };
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"only line ends", "\r\n\n\r"},
      {"no STX", [&] { auto t = base(); t.withStx = false; return t.Encode(); }()},
      {"no fuse rows", [&] { auto t = base(); t.rows.clear(); return t.Encode(); }()},
      {"short row", [&] { auto t = base(); t.rows[1].pop_back(); return t.Encode(); }()},
      {"row not binary", [&] { auto t = base(); t.rows[2][64] = '2'; return t.Encode(); }()},
      {"no feature row", [&] { auto t = base(); t.withFeature = false; return t.Encode(); }()},
      {"short feature row", [&] { auto t = base(); t.featureLine.pop_back(); return t.Encode(); }()},
      {"feature row not binary", [&] { auto t = base(); t.featureLine[10] = 'x'; return t.Encode(); }()},
      {"short FEABITS", [&] { auto t = base(); t.feabitsLine = std::string(15, '0') + "*"; return t.Encode(); }()},
      {"FEABITS missing at the end", [&] {
         auto t = base();
         std::string s = t.Encode();
         // Keeps the E and its 64 digits and cuts right behind them, so the feature row is whole
         // and only the FEABITS line is absent.
         return s.substr(0, s.find('E' + std::string(64, '0')) + 65);
       }()},
      {"too many UFM rows", [&] {
         JedecText t;
         t.deviceNote = "LCMXO2-256";
         // 2049 rows for the UFM, one more than the limit accepted below.
         t.Rows(575 + 2049);
         return t.Encode();
       }()},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.text);
    EXPECT_EQ(p.ok, 0) << c.what;
  }
  // The most UFM rows a buffer holds are still accepted, and ETX may be missing.
  JedecText t;
  t.deviceNote = "LCMXO2-256";
  t.Rows(575 + 2048);
  t.withEtx = false;
  const Parsed p = Parse(t.Encode());
  EXPECT_EQ(p.ok, 1);
  EXPECT_EQ(p.ufm, 2048u * 16);
}

TEST(LatticeBin, NothingAfterEtxIsRead) {
  JedecText t;
  t.Rows(2);
  // The row behind ETX is well formed, so only the stop at ETX keeps it out: 32 bytes are the two
  // rows before it.
  std::string s = t.Encode() + "\r\n" + std::string(128, '1') + "\r\n";
  const Parsed p = Parse(s);
  EXPECT_EQ(p.ok, 1);
  EXPECT_EQ(p.config, 32u);
}

TEST(LatticeBin, GetLineAlwaysTerminates) {
  // The parse stops after the first line (no STX); the rest is read here.
  const std::string text = "abcdef\r\n\r\n" + std::string(2000, 'x') + "\n\n";
  CLatticeBin bin(Bytes(text), static_cast<uint32_t>(text.size()));
  EXPECT_EQ(bin.isOK(), 0);
  char line[CLatticeBin::kLineSize];
  // The fill makes sure that the zero found at index 1023 was written by getLine and was not there
  // before.
  std::memset(line, '#', sizeof line);
  // The blank line after abcdef is skipped because text follows. A full buffer holds 1023
  // characters and the terminator, which leaves 2000 - 1023 = 977 for the next call.
  EXPECT_EQ(bin.getLine(line, sizeof line), 1023);
  EXPECT_EQ(line[1023], '\0');
  EXPECT_EQ(bin.getLine(line, sizeof line), 977);  // the run continues as the next line
  EXPECT_EQ(std::string(line), std::string(977, 'x'));
  EXPECT_EQ(bin.getLine(line, sizeof line), 0);  // only an empty line was left
  EXPECT_EQ(bin.getLine(line, sizeof line), -1);

  // The constructor uses up the line Q. A buffer of four takes three characters at a time, so the
  // seven letters come back as 3, 3 and 1.
  const std::string shortText = "Q\nabcdefg\n";
  CLatticeBin small(Bytes(shortText), static_cast<uint32_t>(shortText.size()));
  char four[4];
  const char* want[] = {"abc", "def", "g"};
  for (const char* w : want) {
    EXPECT_EQ(small.getLine(four, sizeof four), static_cast<int>(std::strlen(w)));
    EXPECT_STREQ(four, w);
  }
  EXPECT_EQ(small.getLine(four, sizeof four), -1);
}

}  // namespace
