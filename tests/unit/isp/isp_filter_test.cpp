// TEST_LABELS: unit
// The image filter (same-colour 3 x 3 median of impulse noise) and its sort.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "IspTestFrames.h"
#include "tavo_camera_status.h"

namespace {

// A 7 x 7 frame of `base` with the pixel at (2, 2) and its eight same-colour
// neighbours (rows and columns 0, 2, 4) as given. No pixel scanned before
// (2, 2) is considered, so its window is as written.
std::vector<uint8_t> Window(int base, const std::vector<int>& neighbours, int centre) {
  std::vector<uint8_t> f(49, uint8_t(base));
  const int at[8][2] = {{0, 0}, {0, 2}, {0, 4}, {2, 0}, {2, 4}, {4, 0}, {4, 2}, {4, 4}};
  for (int i = 0; i < 8; ++i) f[size_t(at[i][0] * 7 + at[i][1])] = uint8_t(neighbours[size_t(i)]);
  f[2 * 7 + 2] = uint8_t(centre);
  return f;
}

int FilterCentre(std::vector<uint8_t> f, int mode) {
  CameraISP isp;
  _stImageInfo info{7, 7, 49, CAMERA_MEDIA_TYPE_BAYGR8, 0, 0, 0};
  EXPECT_EQ(isp.ISP_FilterProcess(f.data(), &info, mode), 0);
  return f[2 * 7 + 2];
}

TEST(IspFilter, DecisionTable) {
  const std::vector<int> all100(8, 100);
  struct Row {
    const char* what;
    std::vector<int> neighbours;
    int centre, mode, ex;
  } rows[] = {
      // Median 103: within 4 of 100 in mode 0.
      {"snap to median", {103, 103, 103, 103, 103, 110, 110, 110}, 100, 0, 103},
      // Median 105: 5 away, not the smallest by 6 (s1 = 103): stays.
      {"too far to snap", {103, 105, 105, 105, 105, 110, 110, 110}, 100, 0, 100},
      // Median 105, p smallest by 6 (s1 = 106): replaced.
      {"dark extreme", {106, 106, 106, 106, 106, 110, 110, 110}, 100, 0, 106},
      {"no snap in mode 1", {103, 103, 103, 103, 103, 110, 110, 110}, 100, 1, 100},
      {"bright extreme", all100, 150, 1, 100},
      {"bright by less than 6", {100, 100, 100, 100, 100, 100, 100, 146}, 150, 1, 150},
      {"dark extreme in mode 1", all100, 60, 1, 100},
      {"200 never changes", all100, 200, 1, 200},
      {"30 never changes", all100, 30, 0, 30},
      {"199 is considered", all100, 199, 1, 100},
      {"31 is considered", all100, 31, 1, 100},
      {"equal to all", all100, 100, 1, 100},
  };
  for (const Row& row : rows) EXPECT_EQ(FilterCentre(Window(100, row.neighbours, row.centre), row.mode), row.ex) << row.what;
}

// The outer two rows and columns are never considered; a frame of 4 or
// less on a side is unchanged; empty and bad records.
TEST(IspFilter, BordersAndSmallFrames) {
  CameraISP isp;
  for (int w : {3, 4, 5, 6}) {
    for (int h : {3, 4, 5, 6}) {
      std::vector<uint8_t> f(size_t(w * h), 100);
      for (size_t i = 0; i < f.size(); i += 3) f[i] = 150;
      const auto before = f;
      _stImageInfo info{uint32_t(w), uint32_t(h), uint32_t(w * h), 0, 0, 0, 0};
      ASSERT_EQ(isp.ISP_FilterProcess(f.data(), &info, 1), 0);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          if (y < 2 || y >= h - 2 || x < 2 || x >= w - 2) {
            ASSERT_EQ(f[size_t(y * w + x)], before[size_t(y * w + x)]);
          }
        }
      }
      if (w <= 4 || h <= 4) {
        EXPECT_EQ(f, before);
      }
    }
  }
  _stImageInfo empty{0, 5, 0, 0, 0, 0, 0};
  EXPECT_EQ(isp.ISP_FilterProcess(nullptr, &empty, 0), 0);
  EXPECT_EQ(isp.ISP_FilterProcess(nullptr, nullptr, 0), CAMERA_STATUS_PARAMETER_INVALID);
  std::vector<uint8_t> f(64, 100);
  _stImageInfo shortRecord{8, 8, 63, 0, 0, 0, 0};
  EXPECT_EQ(isp.ISP_FilterProcess(f.data(), &shortRecord, 0), CAMERA_STATUS_PARAMETER_INVALID);
}

// A lone bright pixel of 150 on 100 (mode 1) is replaced exactly where it
// is considered: rows and columns 2 .. side - 3.
TEST(IspFilter, SpikeAtEveryPosition) {
  CameraISP isp;
  const int w = 8, h = 7;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::vector<uint8_t> f(size_t(w * h), 100);
      f[size_t(y * w + x)] = 150;
      _stImageInfo info{uint32_t(w), uint32_t(h), uint32_t(w * h), 0, 0, 0, 0};
      ASSERT_EQ(isp.ISP_FilterProcess(f.data(), &info, 1), 0);
      const bool considered = y >= 2 && y < h - 2 && x >= 2 && x < w - 2;
      EXPECT_EQ(f[size_t(y * w + x)], considered ? 100 : 150) << y << "," << x;
    }
  }
}

// In place, in scan order: a filtered pixel feeds the windows after it.
TEST(IspFilter, WorksInPlaceInScanOrder) {
  // Two bright pixels two columns apart on 100: the first sees the second
  // as its largest neighbour (150 - 150 = 0 < 6) and stays; once it stays,
  // the second sees 150 too and stays. Mode 1.
  std::vector<uint8_t> f(81, 100);
  f[4 * 9 + 2] = 150;
  f[4 * 9 + 4] = 150;
  CameraISP isp;
  _stImageInfo info{9, 9, 81, 0, 0, 0, 0};
  ASSERT_EQ(isp.ISP_FilterProcess(f.data(), &info, 1), 0);
  EXPECT_EQ(f[4 * 9 + 2], 150);
  EXPECT_EQ(f[4 * 9 + 4], 150);
  // 190 two rows and columns above-left of 150: 190 is the extreme by 40
  // and becomes 100 first, so 150 then sees only 100s and is replaced too
  // (against the unfiltered 190 it would have stayed).
  std::vector<uint8_t> g(81, 100);
  g[2 * 9 + 2] = 190;
  g[4 * 9 + 4] = 150;
  ASSERT_EQ(isp.ISP_FilterProcess(g.data(), &info, 1), 0);
  EXPECT_EQ(g[2 * 9 + 2], 100);
  EXPECT_EQ(g[4 * 9 + 4], 100);
}

TEST(IspFilter, SortMaoPao) {
  struct Row {
    std::vector<int> in, ex;
    int n;
  } rows[] = {{{5, 1, 4, 2, 3}, {1, 2, 3, 4, 5}, 5}, {{9, 8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9},
              {{3, 3, 1, 3}, {1, 3, 3, 3}, 4},    {{4, 3, 2, 1}, {3, 4, 2, 1}, 2},
              {{2, 1}, {2, 1}, 1},                {{-1, 5, -7}, {-7, -1, 5}, 3}};
  for (auto& row : rows) {
    std::vector<int> v = row.in;
    Sort_MaoPao(v.data(), row.n);
    EXPECT_EQ(v, row.ex);
  }
  Sort_MaoPao(nullptr, 3);
}

}  // namespace
