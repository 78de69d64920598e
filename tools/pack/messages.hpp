/*
 * Fixed texts for refusals, held as constexpr string_views. The checks pass them to refusal
 * together with the subject at fault, so many are worded to read on from a quoted name, and a few
 * are completed by a second name that the caller appends.
 */
#pragma once

// Every fixed text the build step can print. A refusal is printed as
// "vellumary-pack: <quoted subject>: <text>", where the subject is the file,
// folder or option at fault.

#include <string_view>

namespace vellumary::pack::messages {

// The input folder and what it holds.
inline constexpr std::string_view folder_missing = "the input folder does not exist";
inline constexpr std::string_view folder_not_directory = "the input is not a folder";
inline constexpr std::string_view folder_is_link = "the input folder is a symbolic link; give the folder it points to";
inline constexpr std::string_view folder_empty = "the input folder holds no files";
inline constexpr std::string_view item_is_link = "is a symbolic link; links are refused anywhere inside the package folder";
inline constexpr std::string_view item_not_regular = "is neither a regular file nor a folder";
inline constexpr std::string_view name_not_utf8 = "the name is not valid UTF-8";
// The subject here is INSTALLER_NAME itself, since there is no file to point at.
inline constexpr std::string_view installer_missing = "is missing at the top of the input folder";

// One file of the package.
inline constexpr std::string_view file_empty = "the file is empty; a package cannot hold a file of length 0";
// The limit is written out as digits, 32 * 1024 * 1024 = 33554432, while check_one_file compares
// with max_entry_size; a change of that constant has to be repeated here.
inline constexpr std::string_view file_too_large = "the file is larger than 33554432 bytes (32 MiB)";
inline constexpr std::string_view path_not_acceptable =
    "the path is not acceptable in the cache (a piece that ends in '.' or ' ', a colon or a backslash)";
// The colon and the backslash are absent from this list because the entry rule runs first and
// answers them with path_not_acceptable.
inline constexpr std::string_view name_character_forbidden =
    "the name holds a character that Windows does not allow in file names (< > \" | ? * or a control character)";
// check_case_clashes appends a space and the other file's quoted name, so this text and the next
// must end without punctuation.
inline constexpr std::string_view case_clash_with_file = "differs only in letter case from the file";
// With "data/x.bin" and "Data" in the folder, the subject is "Data" and the name appended is
// "data".
inline constexpr std::string_view case_clash_with_folder = "would share its name with the folder";
inline constexpr std::string_view file_changed_while_read = "the file changed while it was being read";

// The list file.
inline constexpr std::string_view list_line_not_utf8 = "is not valid UTF-8";
inline constexpr std::string_view list_names_absent_file = "is named by the list file but is not a file in the input folder";
inline constexpr std::string_view list_names_file_twice = "is named twice by the list file";
inline constexpr std::string_view list_omits_file = "is in the input folder but the list file does not name it";

// The command line.
inline constexpr std::string_view option_unknown = "unknown option";
inline constexpr std::string_view option_repeated = "is given more than once";
// Serves both an option that ends the command line and one whose value is the empty string.
inline constexpr std::string_view option_needs_value = "needs a value";
inline constexpr std::string_view option_missing = "is required";
inline constexpr std::string_view function_not_identifier =
    "the function name must be a C identifier (a letter or '_', then letters, digits or '_')";

// Output.
inline constexpr std::string_view compression_failed = "the XZ encoder failed";
inline constexpr std::string_view digest_failed = "SHA-256 computation failed";

}  // namespace vellumary::pack::messages
