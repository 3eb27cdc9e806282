// The window surface and the text renderer the display operations hand their
// pixels to. On this platform both are stand-ins with the interface and
// results the controller relies on: nothing reaches a screen, and no glyphs
// are rendered.
#pragma once

#include "tavo_camera_types.h"

class Display {
 public:
  Display() = default;
  virtual ~Display() = default;
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  virtual int Init() { return 0; }
  virtual int DisplayOnWindow(void* window, int width, int height);
  virtual void EnableShowtoScale(int on);
  virtual int SetDisplay2ImageRadio(int ratio);
  virtual int SetImageOffset(int x, int y);
  virtual int SetDisplayRect(tagRECT* rect);
  virtual int GetDisplayValidRect(tagRECT* rect);
  virtual int GetImageValidRect(tagRECT* rect);
  virtual int Blit(unsigned char* buffer, int width, int height, int stride);
  // -1: no drawing context is available here.
  virtual int GetDC(void** dc);
  virtual int ReleaseDC(void* dc);
  virtual int DisplayFrame() { return 0; }
};

class CMakeFont {
 public:
  CMakeFont() = default;
  virtual ~CMakeFont() = default;
  CMakeFont(const CMakeFont&) = delete;
  CMakeFont& operator=(const CMakeFont&) = delete;

  virtual int MakeFontInit(char* name, int width, int height, int weight);
  // Delivers no bitmap here: *bitmap stays as it was.
  virtual int GetTextOut(char* text, unsigned char** bitmap, unsigned int width,
                         unsigned int height);
};
