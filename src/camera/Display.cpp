/*
 * Supplies display and font calls that draw nothing: window, offset and text arguments are
 * ignored, and the calls that return a value give 0, except GetDC.
 */
#include "camera/Display.h"

#include <cstring>

int Display::DisplayOnWindow(void*, int, int) { return 0; }
void Display::EnableShowtoScale(int) {}
int Display::SetDisplay2ImageRadio(int) { return 0; }
int Display::SetImageOffset(int, int) { return 0; }
int Display::SetDisplayRect(tagRECT*) { return 0; }

int Display::GetDisplayValidRect(tagRECT* rect) {
  if (rect) std::memset(rect, 0, sizeof *rect);
  return 0;
}

int Display::GetImageValidRect(tagRECT* rect) {
  if (rect) std::memset(rect, 0, sizeof *rect);
  return 0;
}

int Display::Blit(unsigned char*, int, int, int) { return 0; }

// Fails with -1 and also nulls the caller's handle, so code that ignores the result is not left
// with an uninitialised one.
int Display::GetDC(void** dc) {
  if (dc) *dc = nullptr;
  return -1;
}

int Display::ReleaseDC(void*) { return 0; }

int CMakeFont::MakeFontInit(char*, int, int, int) { return 0; }
int CMakeFont::GetTextOut(char*, unsigned char**, unsigned int, unsigned int) { return 0; }
