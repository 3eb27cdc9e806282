// Writes the seed inputs of the fuzz targets, made with the test-side
// builders: upgrade files (whole, empty, with an empty element, cut short)
// into DIR/upgrade_file and JEDEC texts (small, with UFM rows, damaged, with
// a note or a row longer than a line) into DIR/jedec, and makes the empty
// working corpora DIR/upgrade_file_work and DIR/jedec_work (emptied).
//
//   fuzz_seeds DIR
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "JedecTextBuilder.h"
#include "UpgradeFileBuilder.h"

namespace {

using upgrade_test::Bytes;
using upgrade_test::JedecText;
using upgrade_test::UpgradeFile;

bool Write(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

Bytes TextBytes(const JedecText& t) {
  const std::string s = t.Encode();
  return Bytes(s.begin(), s.end());
}

JedecText SmallText(size_t rows) {
  JedecText t;
  t.deviceNote = "LCMXO2-256HC";
  t.Rows(rows);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // The working corpora start empty, so that each run repeats the last.
  std::error_code ignored;
  for (const char* sub : {"/upgrade_file_work", "/jedec_work"}) std::filesystem::remove_all(dir + sub, ignored);
  for (const char* sub : {"", "/upgrade_file", "/jedec", "/upgrade_file_work", "/jedec_work"})
    ::mkdir((dir + sub).c_str(), 0755);

  std::vector<std::pair<std::string, Bytes>> seeds;
  UpgradeFile whole;
  whole.deviceType = 0x1201;
  whole.supported = {{14, 0xAA020001}, {15, 0xAA020002}};
  whole.Add(1, upgrade_test::Pattern(37)).Add(3, TextBytes(SmallText(3)));
  seeds.emplace_back("upgrade_file/whole", whole.Encode());
  UpgradeFile none;
  seeds.emplace_back("upgrade_file/no_elements", none.Encode());
  UpgradeFile empty;
  empty.Add(1, {}).Add(2, upgrade_test::Pattern(9));
  seeds.emplace_back("upgrade_file/empty_element", empty.Encode());
  UpgradeFile cut = whole;
  cut.cutTail = 7;
  seeds.emplace_back("upgrade_file/cut_short", cut.Encode());
  UpgradeFile oversized;
  oversized.Add(1, upgrade_test::Pattern(16));
  oversized.elements[0].declaredSize = 0x7FFFFFF0;
  seeds.emplace_back("upgrade_file/oversized", oversized.Encode());

  seeds.emplace_back("jedec/small", TextBytes(SmallText(3)));
  seeds.emplace_back("jedec/with_ufm", TextBytes(SmallText(575 + 2)));
  JedecText noFeature = SmallText(2);
  noFeature.withFeature = false;
  seeds.emplace_back("jedec/no_feature", TextBytes(noFeature));
  JedecText lf = SmallText(2);
  lf.lineEnd = "\n";
  lf.deviceNote.clear();
  seeds.emplace_back("jedec/lf_default_device", TextBytes(lf));

  // A note longer than the reader's line: it goes on as the next line.
  std::string longNote = SmallText(2).Encode();
  longNote.insert(longNote.find('\n') + 1, "NOTE " + std::string(1500, 'x') + "*\r\n");
  seeds.emplace_back("jedec/long_note", Bytes(longNote.begin(), longNote.end()));
  JedecText longRow = SmallText(2);
  longRow.rows[1] = std::string(1500, '0');
  seeds.emplace_back("jedec/long_row", TextBytes(longRow));

  for (const auto& s : seeds)
    if (!Write(dir + "/" + s.first, s.second)) {
      std::perror((dir + "/" + s.first).c_str());
      return 1;
    }
  return 0;
}
