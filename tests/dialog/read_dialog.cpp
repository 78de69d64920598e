// Waits for the bootstrapper's failure message box and prints, as UTF-8:
// its title, whether it shows an icon, and its text. Exits 1 when no
// box appears within the time given (milliseconds, first argument). A second
// argument names the desktop the box is shown on.
#include "base/utf.hpp"
#include "solid/command_line.hpp"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int main()
{
    const auto arguments = vellumary::split_command_line(::GetCommandLineW());
    const DWORD limit = arguments.size() > 1 ? std::wcstoul(arguments[1].c_str(), nullptr, 10) : 30000;
    HWND box = nullptr;
    HDESK desktop = nullptr;
    for (DWORD waited = 0; waited < limit && box == nullptr; waited += 100) {
        // The desktop exists only once the program showing the box has made it.
        if (arguments.size() > 2 && desktop == nullptr) {
            desktop = ::OpenDesktopW(arguments[2].c_str(), 0, FALSE, GENERIC_ALL);
            if (desktop == nullptr || !::SetThreadDesktop(desktop)) {
                desktop = nullptr;
                ::Sleep(100);
                continue;
            }
        }
        box = ::FindWindowW(L"#32770", L"Vellumary");
        if (box == nullptr)
            ::Sleep(100);
    }
    if (box == nullptr)
        return 1;
    // Let it finish drawing before anyone looks at it.
    ::Sleep(500);
    wchar_t text[4096] = {};
    ::GetDlgItemTextW(box, 0xFFFF, text, static_cast<int>(std::size(text)));
    wchar_t title[256] = {};
    ::GetWindowTextW(box, title, static_cast<int>(std::size(title)));
    // The message box shows its icon in a static control of its own.
    struct Search {
        HICON shown;
    } search{nullptr};
    ::EnumChildWindows(
        box,
        [](HWND child, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            s->shown = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
            return s->shown == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
    // Which icon it is can be seen on the screenshot: a handle from another
    // process cannot be compared with ours here.
    const bool icon = search.shown != nullptr;
    std::string out = "title: " + vellumary::wide_to_utf8_lossy(title) + "\n";
    out += std::string("icon: ") + (icon ? "yes" : "no") + "\n";
    out += "text:\n" + vellumary::wide_to_utf8_lossy(text) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
