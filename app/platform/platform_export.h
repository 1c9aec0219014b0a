#pragma once
// Marks the platform symbols that the tests and other modules link to: on
// Windows the logic library exports them. Qt-free on purpose.
#if defined(_WIN32)
#if defined(KESTREL_CORE_LIBRARY)
#define KESTREL_PLATFORM_API __declspec(dllexport)
#else
#define KESTREL_PLATFORM_API __declspec(dllimport)
#endif
#else
#define KESTREL_PLATFORM_API __attribute__((visibility("default")))
#endif
