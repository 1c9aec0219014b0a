#pragma once
// The one entry of the app library. The runner resolves it by name with
// QLibrary, so this header holds only the C signature.
class QWidget;

#define KESTREL_APP_ENTRY_NAME "kestrel_app_main"
extern "C" {
// Builds the application into `window` (a top-level widget the runner owns).
// The arguments are handed over in UTF-8 and not used. Returns 0 on success.
typedef int (*KestrelAppEntry)(QWidget* window, int argc, const char* const* argv);
}
