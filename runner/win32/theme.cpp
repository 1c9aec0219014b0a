/*
 * Sets the title bar's dark mode from the user's registry setting and gives the window its icons.
 * handleThemeMessage picks out the messages for our window that announce a change and runs
 * applyTheme again, which reads the setting afresh; no state is kept here.
 */
#include "win32/runner_win32.h"
#include "win32/win32_setup.h"

#include <dwmapi.h>

namespace kestrel::runner {

namespace {
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD kImmersiveDarkMode = 20;
}  // namespace

void applyTheme(void* hwnd)
{
    DWORD light = 0;
    DWORD size = sizeof(light);
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    if (status != ERROR_SUCCESS)
        return;
    // The setting says light and the attribute says dark, so the value is inverted: 0 gives TRUE,
    // 1 gives FALSE.
    const BOOL dark = light == 0 ? TRUE : FALSE;
    DwmSetWindowAttribute(static_cast<HWND>(hwnd), kImmersiveDarkMode, &dark, sizeof(dark));
}

void handleThemeMessage(const void* msg, void* hwnd)
{
    const auto* m = static_cast<const MSG*>(msg);
    if (!m || m->hwnd != static_cast<HWND>(hwnd))
        return;
    if (m->message == WM_DWMCOLORIZATIONCOLORCHANGED || m->message == WM_SETTINGCHANGE)
        applyTheme(hwnd);
}

void applyWindowIcon(void* hwnd)
{
    const HINSTANCE self = GetModuleHandleW(nullptr);
    const auto load = [&](int metricX, int metricY) {
        // LR_SHARED leaves the icon owned by the system, so it must not be destroyed here.
        return static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(KESTREL_ICON_ID), IMAGE_ICON,
                                             GetSystemMetrics(metricX), GetSystemMetrics(metricY),
                                             LR_DEFAULTCOLOR | LR_SHARED));
    };
    const auto h = static_cast<HWND>(hwnd);
    if (HICON bigIcon = load(SM_CXICON, SM_CYICON))
        SendMessageW(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
    if (HICON smallIcon = load(SM_CXSMICON, SM_CYSMICON))
        SendMessageW(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
}

}  // namespace kestrel::runner
