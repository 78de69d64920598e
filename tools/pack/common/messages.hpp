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

// What is shipped: only what the maintainer means to.
inline constexpr std::string_view version_control_data =
    "is version-control data (.git, .svn or .hg, in any letter case), which no installation needs and which "
    "may hold the whole history and its credentials; pack a copy of the folder without it";
inline constexpr std::string_view secret_file =
    "is a kind of file that commonly holds secrets (.env, a private key or certificate, credentials, a package "
    "registry's login); it is packed only when a list file (--order) names it";
inline constexpr std::string_view bootstrapper_in_folder =
    "is a bootstrapper made by vellumary-pack (it carries a package); a release inside the package folder would "
    "ship inside the next release: keep releases outside it";
inline constexpr std::string_view record_in_folder =
    "is a package record made by vellumary-pack (a release's .package.json); keep a release's files outside the "
    "package folder";
inline constexpr std::string_view debug_file_in_folder =
    "is a debug file (a Windows image whose code is not in the file, like the .debug file a bootstrapper build "
    "writes beside its output): no program can run it; keep it outside the package folder";
// "<what it is><installer_requirement>"
inline constexpr std::string_view installer_requirement =
    "; the installer must be a 64-bit Windows program (an x86-64 PE32+ executable for the GUI or console "
    "subsystem)";
inline constexpr std::string_view installer_is_text = "is a text file";
inline constexpr std::string_view installer_is_elf = "is a Linux or Unix program (ELF), not a Windows one";
inline constexpr std::string_view installer_not_pe = "is not a Windows program (it does not start with \"MZ\")";
inline constexpr std::string_view installer_cut_short = "is cut short: the file ends inside its PE headers";
inline constexpr std::string_view installer_no_pe_header =
    "has an MZ header that leads to no PE header (an MS-DOS program, or a damaged file)";
// "<installer_other_machine><machine in hex><its name>"
inline constexpr std::string_view installer_other_machine = "is a Windows program for another processor: machine ";
inline constexpr std::string_view installer_pe32 = "is a 32-bit Windows program (PE32)";
inline constexpr std::string_view installer_is_dll = "is a DLL, not a program";
inline constexpr std::string_view installer_not_executable =
    "is not marked as an executable image (IMAGE_FILE_EXECUTABLE_IMAGE is clear)";
// "<installer_subsystem><number>"
inline constexpr std::string_view installer_subsystem =
    "is a Windows image for neither the GUI nor the console subsystem: subsystem ";

// The list file.
inline constexpr std::string_view list_line_suffix = ", line ";
inline constexpr std::string_view list_line_not_utf8 = "is not valid UTF-8";
inline constexpr std::string_view list_names_absent_file =
    "is named by the list file but is not a file in the input folder";
inline constexpr std::string_view list_names_file_twice = "is named twice by the list file";
inline constexpr std::string_view list_omits_file = "is in the input folder but the list file does not name it";
// A report of every problem says where in the list file: "<list file><list_line_suffix><n>" as the subject,
// then the path and the problem; a path named twice also gives its first line.
inline constexpr std::string_view list_first_named_on_line = ", first on line ";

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
