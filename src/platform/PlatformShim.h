// Small platform functions under the names the rest of the system calls.
#pragma once

#include <cstdio>

void Sleep(unsigned int ms);
unsigned int GetTickCount();
int fopen_s(FILE** file, const char* path, const char* mode);
