// Runs decoders that are not ours (Pillow, OpenCV, pngcheck, file, ffprobe,
// ffmpeg) on files the library wrote, and reads back what they saw.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavo_test {

struct CommandResult {
  int status = -1;  // exit status, -1 when it did not run or was killed
  std::string out;  // standard output
};

inline CommandResult RunCommand(const std::string& cmd) {
  CommandResult r;
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// What a decoder made of an image file: its size, its mode line and pixels.
struct DecodedImage {
  bool ok = false;
  int width = 0, height = 0;
  std::string mode;  // Pillow: "L" or "RGB" (JPEG adds " baseline"); OpenCV: channels
  std::vector<uint8_t> pixels;  // Pillow: grey or R, G, B; OpenCV: grey or B, G, R
};

// `decoder` is "pil" or "cv".
inline DecodedImage DecodeImage(const std::string& decoder, const std::string& path) {
  DecodedImage d;
  const std::string out = path + "." + decoder + ".pixels";
  const CommandResult r = RunCommand(std::string("/usr/bin/python3 ") + TAVO_SOURCE_DIR +
                                     "/tests/common/decode_image.py " + decoder + " " +
                                     Quoted(path) + " " + Quoted(out));
  if (r.status != 0) return d;
  char mode[64] = {};
  if (std::sscanf(r.out.c_str(), "%d %d %63[^\n]", &d.width, &d.height, mode) != 3) return d;
  d.mode = mode;
  d.pixels = ReadFileBytes(out);
  std::remove(out.c_str());
  d.ok = true;
  return d;
}

// One ffprobe entry of the first video stream ("nb_read_frames", "width",
// "r_frame_rate", "codec_name" ...), counting frames when asked for them.
inline std::string ProbeVideo(const std::string& path, const std::string& entry) {
  const std::string count = entry == "nb_read_frames" ? "-count_frames " : "";
  CommandResult r = RunCommand("ffprobe -v error " + count +
                               "-select_streams v:0 -show_entries stream=" + entry +
                               " -of default=noprint_wrappers=1:nokey=1 " + Quoted(path));
  if (r.status != 0) return "";
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r.out;
}

// The frames of a video as ffmpeg decodes them, B, G, R, top row first,
// back to back.
inline std::vector<uint8_t> DecodeVideoBgr(const std::string& path) {
  const std::string out = path + ".bgr";
  const CommandResult r = RunCommand("ffmpeg -v error -y -i " + Quoted(path) +
                                     " -f rawvideo -pix_fmt bgr24 " + Quoted(out));
  if (r.status != 0) return {};
  std::vector<uint8_t> bytes = ReadFileBytes(out);
  std::remove(out.c_str());
  return bytes;
}

}  // namespace tavo_test
