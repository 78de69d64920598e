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
inline constexpr std::string_view item_is_link =
    "is a symbolic link; links are refused anywhere inside the package folder";
inline constexpr std::string_view item_not_regular = "is neither a regular file nor a folder";
inline constexpr std::string_view name_not_utf8 = "the name is not valid UTF-8";
inline constexpr std::string_view installer_missing = "is missing at the top of the input folder";
inline constexpr std::string_view folder_cannot_list = "cannot list the folder: ";
inline constexpr std::string_view item_cannot_examine = "cannot examine: ";

// One file of the package.
inline constexpr std::string_view file_empty = "the file is empty; a package cannot hold a file of length 0";
inline constexpr std::string_view file_too_large = "the file is larger than 33554432 bytes (32 MiB)";
inline constexpr std::string_view path_not_acceptable =
    "the path is not acceptable in the cache (a piece that ends in '.' or ' ', a colon or a backslash)";
inline constexpr std::string_view name_character_forbidden =
    "the name holds a character that Windows does not allow in file names (< > \" | ? * or a control character)";
inline constexpr std::string_view case_clash_with_file = "differs only in letter case from the file";
inline constexpr std::string_view case_clash_with_folder = "would share its name with the folder";
inline constexpr std::string_view device_name =
    "is a device name on Windows (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM or LPT with a superscript "
    "digit, CONIN$, CONOUT$, in any letter case, alone or before an extension): Windows would open the device, "
    "never a file, so no installation could complete";
inline constexpr std::string_view file_changed_while_read = "the file changed while it was being read";
inline constexpr std::string_view file_cannot_open = "cannot open";
inline constexpr std::string_view file_cannot_read = "cannot read";

// Warnings: the package is made, but something may not be what was meant.
inline constexpr std::string_view warning_prefix = "warning: ";
inline constexpr std::string_view empty_folder_dropped =
    "is an empty folder; the package carries files only, so it will not exist in the cache";
// "<long_cache_path_start><length><long_cache_path>"
inline constexpr std::string_view long_cache_path_start = "its cache path would be ";
inline constexpr std::string_view long_cache_path =
    " UTF-16 characters, more than 259, in the cache below a typical LOCALAPPDATA "
    "(C:\\Users\\<20-character user name>\\AppData\\Local\\Vellumary\\Installer\\<package id>\\); "
    "an installer that opens it with classic-length (MAX_PATH) calls will fail there";

// The list file.
inline constexpr std::string_view list_line_suffix = ", line ";
inline constexpr std::string_view list_line_not_utf8 = "is not valid UTF-8";
inline constexpr std::string_view list_names_absent_file =
    "is named by the list file but is not a file in the input folder";
inline constexpr std::string_view list_names_file_twice = "is named twice by the list file";
inline constexpr std::string_view list_omits_file = "is in the input folder but the list file does not name it";

// The command line.
inline constexpr std::string_view option_unknown = "unknown option";
inline constexpr std::string_view option_repeated = "is given more than once";
inline constexpr std::string_view option_needs_value = "needs a value";
inline constexpr std::string_view option_missing = "is required";
inline constexpr std::string_view function_not_identifier =
    "the function name must be a C identifier (a letter or '_', then letters, digits or '_')";
inline constexpr std::string_view function_is_keyword =
    "the function name is a C++ keyword, which the generated source cannot define";
inline constexpr std::string_view image_missing = "needs the bootstrapper image to read";
inline constexpr std::string_view image_given_twice = "is a second image; give one";
inline constexpr std::string_view usage_hint = "Try 'vellumary-pack --help' for more information.";

// Where the outputs go.
inline constexpr std::string_view path_cannot_resolve = "cannot resolve: ";
inline constexpr std::string_view path_cannot_make_absolute = "cannot make the path absolute: ";
inline constexpr std::string_view output_inside_input =
    "is inside the input folder, where the next build would pack it";
inline constexpr std::string_view output_given_twice = "is also given as ";
inline constexpr std::string_view output_folder_cannot_create = "cannot create the output folder: ";
inline constexpr std::string_view output_cannot_create = "cannot create";
inline constexpr std::string_view output_cannot_write = "cannot write";
inline constexpr std::string_view output_cannot_flush = "cannot flush";
inline constexpr std::string_view output_cannot_close = "cannot close";
inline constexpr std::string_view output_cannot_rename = "cannot rename the finished output into place";

// Placing a release: the bootstrapper, its record and its debug file at the
// output the maintainer names. Kinds of item, for "is <kind>" and "is a
// symbolic link to <kind>".
inline constexpr std::string_view kind_device = "a device";
inline constexpr std::string_view kind_fifo = "a FIFO (named pipe)";
inline constexpr std::string_view kind_socket = "a socket";
inline constexpr std::string_view kind_folder = "a folder";
inline constexpr std::string_view kind_unknown = "neither a regular file nor a folder";
inline constexpr std::string_view link_to = "a symbolic link to ";
inline constexpr std::string_view only_regular_files =
    "; a release is written only as regular files, and only over regular files";
inline constexpr std::string_view output_is_record_of = "is the name of the record of the release ";
inline constexpr std::string_view output_is_debug_of = "is the name of the debug file of the release ";
inline constexpr std::string_view output_holds_record =
    "holds a release record (the .package.json beside a release); placing a bootstrapper there would destroy it";
inline constexpr std::string_view output_holds_debug_file =
    "holds a debug file (the .debug beside a release); placing a bootstrapper there would destroy it";
inline constexpr std::string_view side_file_not_record =
    "exists and is not a release record; placing the release would replace it with the record";
inline constexpr std::string_view side_file_not_debug_file =
    "exists and is not a debug file; placing the release would replace it with the debug file";
inline constexpr std::string_view output_name_reserved =
    "ends like a name vellumary-pack uses while it places a release (.vellumary-new, .vellumary-incomplete)";
inline constexpr std::string_view staging_name_taken =
    "is in the way: vellumary-pack stages the release under this name, and it is not a regular file";
// "<name_too_long><quoted name><length_is><n><length_at_most><limit>"
inline constexpr std::string_view name_too_long = "a name the release needs is too long for the file system: ";
// "<path_too_long><n><length_at_most><limit>"
inline constexpr std::string_view path_too_long = "a path the release needs is too long for the system: ";
inline constexpr std::string_view length_is = " is ";
inline constexpr std::string_view length_at_most = " bytes, at most ";
inline constexpr std::string_view output_folder_not_folder = "the output's folder cannot be made: this is not a folder";
inline constexpr std::string_view output_folder_read_only = "the output folder is on a read-only file system";
inline constexpr std::string_view output_folder_not_writable = "the output folder is not writable";
// "<output_folder_no_room><n><room_needed><m><room_free>"
inline constexpr std::string_view output_folder_no_room =
    "the output folder's file system lacks room for the release: ";
inline constexpr std::string_view room_needed = " bytes needed, ";
inline constexpr std::string_view room_free = " free";
inline constexpr std::string_view output_folder_no_entries =
    "the output folder's file system lacks room for the release: it cannot hold 4 more files";
inline constexpr std::string_view output_folder_cannot_examine = "cannot examine the output folder: ";
inline constexpr std::string_view output_folder_cannot_lock = "cannot lock the output folder: ";
inline constexpr std::string_view output_folder_cannot_flush = "cannot flush the output folder";
inline constexpr std::string_view output_folder_waiting = "waiting for another release being placed in this folder";
inline constexpr std::string_view output_cannot_remove = "cannot remove";
inline constexpr std::string_view built_file_not_regular = "is not a regular file";
inline constexpr std::string_view item_is = "is ";
inline constexpr std::string_view release_incomplete =
    "the release is incomplete: placing it was interrupted; the next placing there (the next build) finishes it, "
    "or run vellumary-pack place-release --finish with this path";
inline constexpr std::string_view release_finished =
    "an interrupted placing had left the release incomplete; it is finished";
// The three files of one release belong together: the record is what the
// image holds, the debug file is the one the image's debug link names.
// "<record_not_images><package in the record> in the record, <package in the image> in the image"
inline constexpr std::string_view record_not_images = "is not the record of the release's image: package ";
inline constexpr std::string_view in_the_record = " in the record, ";
inline constexpr std::string_view in_the_image = " in the image";
inline constexpr std::string_view record_differs =
    "is not the record of the release's image: it differs from what the image holds";
// "<debug_not_images><CRC-32 of the file><debug_link_names><CRC-32>"
inline constexpr std::string_view debug_not_images = "is not the debug file of the release's image: CRC-32 ";
inline constexpr std::string_view debug_link_names = ", the image's debug link names ";
inline constexpr std::string_view debug_without_link =
    "is not the debug file of the release's image: the image has no debug link";
// Said, without refusing, when a placing replaces something worth a second look.
// "<replaces_other_package><old id><this_one_is><new id>)"
inline constexpr std::string_view replaces_other_package = "replaces the release of another package: ";
inline constexpr std::string_view this_one_is = " (this one is ";
inline constexpr std::string_view replaces_signed = "replaces a signed release; its signature goes with it";
// What a placing writes beside the output while it renames.
inline constexpr std::string_view marker_text =
    "vellumary-pack was placing the release beside this file and was stopped before it finished: the files "
    "there may not belong together. The next placing there finishes it, as does\n"
    "  vellumary-pack place-release --finish --output <the release>\n";
inline constexpr std::string_view replaces_non_release =
    "replaces a file that is not a bootstrapper made by vellumary-pack";

// A built bootstrapper, read by inspect and verify.
inline constexpr std::string_view image_not_pe = "is not a 64-bit Windows executable";
inline constexpr std::string_view image_without_package =
    "holds no Vellumary package description; it is not a bootstrapper made by vellumary-pack";
inline constexpr std::string_view image_format_unknown =
    "holds a package description of a format this vellumary-pack does not read: ";
inline constexpr std::string_view image_description_damaged = "the package description is damaged: ";

// What verify found wrong, first the class of failure the bootstrapper's
// verification reports for the same fault, then what exactly.
inline constexpr std::string_view verify_package_damaged = "package damaged: ";
inline constexpr std::string_view verify_layout_invalid = "layout invalid: ";
inline constexpr std::string_view verify_file_damaged = "file damaged: ";
inline constexpr std::string_view verify_package_size_invalid = "package size invalid: ";
inline constexpr std::string_view verify_package_incomplete = "package incomplete: ";
inline constexpr std::string_view verify_stream_undecodable = "stream undecodable: ";
inline constexpr std::string_view verified = "verified: ";

// Output.
inline constexpr std::string_view compression_failed = "the XZ encoder failed";
inline constexpr std::string_view digest_failed = "SHA-256 computation failed";
inline constexpr std::string_view case_locale_missing =
    "the C.UTF-8 locale is not available; it is needed to compare names without letter case";

}  // namespace vellumary::pack::messages
