#include "solid/report.hpp"

#include "base/handle.hpp"
#include "base/messages.hpp"
#include "base/utf.hpp"
#include "solid/command_line.hpp"

namespace vellumary {
namespace {

bool write_all(HANDLE handle, std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), piece, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

bool write_console_all(HANDLE handle, std::wstring_view text)
{
    while (!text.empty()) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), 16384));
        DWORD written = 0;
        if (!::WriteConsoleW(handle, text.data(), piece, &written, nullptr) || written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

// Shows the message box through a USER32 taken from the system directory
// only, loaded here because nothing else needs it: a run that succeeds, or
// fails with a console flag, never pays for it nor for what it drags in.
void show_message_box(const std::wstring& text, const std::wstring& title)
{
    const UniqueLibrary user32(::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!user32)
        return;
    using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    const auto message_box =
        reinterpret_cast<MessageBoxFunction>(reinterpret_cast<void*>(::GetProcAddress(user32.get(), "MessageBoxW")));
    if (message_box == nullptr)
        return;
    (void)message_box(nullptr, text.c_str(), title.c_str(), MB_ICONERROR);
}

}  // namespace

std::string compose_message_box_text(std::string_view failure)
{
    std::string text;
    text.reserve(messages::frame_first.size() + failure.size() + messages::frame_last.size() + 2);
    text.append(messages::frame_first);
    text.push_back('\n');
    text.append(failure);
    text.push_back('\n');
    text.append(messages::frame_last);
    return text;
}

bool write_failure_line(HANDLE handle, std::string_view failure)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return true;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        // A console shows Unicode whatever its code page.
        std::wstring line = utf8_to_wide(failure);
        line.push_back(L'\n');
        return write_console_all(handle, line);
    }
    std::string line(failure);
    line.push_back('\n');
    return write_all(handle, line);
}

void report_failure(BootstrapError error, std::span<const std::wstring> arguments)
{
    if (has_any_option(arguments, console_flags)) {
        // A failed write has nowhere else to go: the exit code still tells.
        (void)write_failure_line(::GetStdHandle(STD_ERROR_HANDLE), error.text());
    } else {
        std::wstring text = utf8_to_wide(compose_message_box_text(error.text()));
        // No box to show is like a failed write: the exit code still tells.
        show_message_box(text, std::wstring(messages::box_title));
    }
    ::ExitProcess(1);
}

}  // namespace vellumary
