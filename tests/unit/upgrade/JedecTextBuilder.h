// Builds MachXO2 JEDEC fuse-map texts as the vendor's tools write them: STX
// line, header fields, an optional device-name note, fuse rows, the feature
// row with its FEABITS, ETX. Tests damage the parts they need to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace upgrade_test {

struct JedecText {
  std::string lineEnd = "\r\n";
  std::string deviceNote = "LCMXO2-1200HC";  // empty: no device-name note
  std::vector<std::string> rows;
  std::string featureLine = "E" + std::string(64, '0');
  std::string feabitsLine = std::string(16, '0') + "*";
  bool withFeature = true;
  bool withStx = true;
  bool withEtx = true;

  // `count` rows: row r has a 1 at bit (r mod 128), the rest 0.
  JedecText& Rows(size_t count) {
    for (size_t r = 0; r < count; ++r) {
      std::string row(128, '0');
      row[r % 128] = '1';
      rows.push_back(row);
    }
    return *this;
  }

  std::string Encode() const {
    std::string t;
    auto line = [&](const std::string& l) { t += l + lineEnd; };
    line(withStx ? "\x02*" : "*");
    line("NOTE Diamond (64-bit) 3.11 JEDEC Compatible Fuse File.*");
    if (!deviceNote.empty()) line("NOTE DEVICE NAME:\t" + deviceNote + "-4TG144C*");
    line("QP144*");
    line("QF" + std::to_string(rows.size() * 128) + "*");
    line("G0*");
    line("F0*");
    line("L000000");
    for (const auto& r : rows) line(r);
    line("*");
    if (withFeature) {
      line(featureLine);
      line(feabitsLine);
    }
    line("C1234*");
    if (withEtx) t += "\x03";
    return t;
  }
};

}  // namespace upgrade_test
