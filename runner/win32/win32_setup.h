#pragma once
// Common <windows.h> setup for the runner's Win32 files.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>

// Icon resource of the executable (kestrel_station.rc).
#define KESTREL_ICON_ID 101
