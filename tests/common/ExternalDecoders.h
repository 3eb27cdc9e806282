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

// Decodes every file of `paths` in one run of the decoder ("pil" or "cv").
inline std::vector<DecodedImage> DecodeImages(const std::string& decoder,
                                              const std::vector<std::string>& paths) {
  std::vector<DecodedImage> images(paths.size());
  std::string cmd = std::string("/usr/bin/python3 ") + TAVO_SOURCE_DIR +
                    "/tests/common/decode_image.py " + decoder;
  for (const std::string& p : paths) cmd += " " + Quoted(p);
  const CommandResult r = RunCommand(cmd);
  if (r.status != 0) return images;
  size_t at = 0;
  for (size_t i = 0; i < paths.size() && at < r.out.size(); ++i) {
    const size_t end = r.out.find('\n', at);
    const std::string line = r.out.substr(at, end - at);
    at = end == std::string::npos ? r.out.size() : end + 1;
    DecodedImage& d = images[i];
    char mode[64] = {};
    if (std::sscanf(line.c_str(), "%d %d %63[^\n]", &d.width, &d.height, mode) != 3) continue;
    d.mode = mode;
    const std::string out = paths[i] + "." + decoder + ".pixels";
    d.pixels = ReadFileBytes(out);
    std::remove(out.c_str());
    d.ok = true;
  }
  return images;
}

inline DecodedImage DecodeImage(const std::string& decoder, const std::string& path) {
  return DecodeImages(decoder, {path})[0];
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
