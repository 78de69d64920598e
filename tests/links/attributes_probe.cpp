// Prints, for each path given, what Windows (here: Wine) says about the item
// in two ways: the attributes of a path query, which is how the bootstrapper
// judges links, and those of a handle opened on the item itself with its
// reparse tag. The link test records both and checks its own folders against
// the first, so that a shape Wine stops reporting shows up as such rather than
// as a bootstrapper fault.
// Output, one line per path: PATH<TAB>query 0xXXXXXXXX|error N<TAB>handle
// 0xXXXXXXXX tag 0xXXXXXXXX|error N
#include "base/handle.hpp"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(value));
    return text;
}

std::string error(DWORD code)
{
    return "error " + std::to_string(code);
}

std::string path_query(const wchar_t* path)
{
    const DWORD attributes = ::GetFileAttributesW(path);
    return attributes == INVALID_FILE_ATTRIBUTES ? error(::GetLastError()) : hex(attributes);
}

std::string opened_item(const wchar_t* path)
{
    vellumary::UniqueFile item(::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                             nullptr));
    if (!item)
        return error(::GetLastError());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(item.get(), FileAttributeTagInfo, &tag, sizeof tag))
        return error(::GetLastError());
    return hex(tag.FileAttributes) + " tag " + hex(tag.ReparseTag);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    for (int i = 1; i < argc; ++i) {
        // Paths are ASCII in the test; the wide form is printed as such.
        std::printf("%ls\tquery %s\thandle %s\n", argv[i], path_query(argv[i]).c_str(), opened_item(argv[i]).c_str());
    }
    return argc > 1 ? 0 : 2;
}
