#pragma once
// Windows services of the runner. Qt-free and free of <windows.h>, so the Qt
// side can include it; handles travel as void*.
#include <string>
#include <vector>

namespace kestrel::runner {

// Output goes to the console the program was started from, or to a new one
// when it runs under a debugger, and nowhere otherwise.
void attachConsole();

// COM for the UI thread as a single-threaded apartment, for the process's life.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool initialized_ = false;
};

// The process command line split by the shell's rules, program dropped, UTF-8.
std::vector<std::string> commandLineArguments();

// Title bar follows the user's app theme (dark when AppsUseLightTheme is 0);
// an unreadable setting leaves the window as it is.
void applyTheme(void* hwnd);
// Re-applies the theme when `msg` (an MSG*) for `hwnd` says colours or settings changed.
void handleThemeMessage(const void* msg, void* hwnd);
// The window's big and small icons from the executable's icon resource.
void applyWindowIcon(void* hwnd);

}  // namespace kestrel::runner
