#pragma once

// Every fixed text the bootstrapper can show. The Persian texts are the
// product's own wording and must stay byte for byte as they are; several hold
// a zero-width non-joiner (U+200C) inside a word.

#include <string_view>

namespace vellumary::messages {

// the user folder (LOCALAPPDATA) is not set
inline constexpr std::string_view user_folder_not_found = "پوشهٔ کاربر پیدا نشد.";
// the examined path or one of its ancestors is a reparse point
inline constexpr std::string_view path_has_link = "مسیر نصب‌کننده لینک دارد.";
// a manifest entry fails the entry validity rule (cached file check)
inline constexpr std::string_view entry_path_invalid = "مسیر فایل بسته معتبر نیست.";
// a cached file exists but its size or digest differs
inline constexpr std::string_view cached_file_changed =
    "فایل کش نصب‌کننده تغییر کرده است؛ با پشتیبانی تماس بگیرید.";
// the compressed stream's digest differs, or an entry is invalid, before decoding
inline constexpr std::string_view package_damaged = "بستهٔ نصب آسیب دیده است.";
// a group does not start at the running offset
inline constexpr std::string_view layout_invalid = "چینش فایل بسته معتبر نیست.";
// an entry's size or digest differs from its group's bytes
inline constexpr std::string_view file_damaged = "فایل نصب آسیب دیده است.";
// the running offset overflows 64 bits
inline constexpr std::string_view package_size_invalid = "اندازهٔ بسته معتبر نیست.";
// the payload ends short, runs long, or its digest differs
inline constexpr std::string_view package_incomplete = "بستهٔ نصب ناقص است.";
// a waited-for installer ended with a nonzero exit code
inline constexpr std::string_view installer_check_failed = "بررسی نصب‌کننده ناموفق بود.";
// first line of the message box
inline constexpr std::string_view frame_first = "نصب‌کننده باز نشد.";
// last line of the message box
inline constexpr std::string_view frame_last =
    "آنتی‌ویروس را خاموش نکنید؛ پیام خطا را برای پشتیبانی بفرستید.";

// Code-less I/O failures keep their fixed English wording.
inline constexpr std::string_view fill_failed = "failed to fill whole buffer";
inline constexpr std::string_view write_failed = "failed to write whole buffer";

// Title of the failure message box.
inline constexpr std::wstring_view box_title = L"Vellumary";

}  // namespace vellumary::messages
