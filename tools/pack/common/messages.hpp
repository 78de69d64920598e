#pragma once

// Every fixed text the build step can print: refusals, warnings, progress,
// the usage, and the pieces of one-line results. A refusal is printed as
// "vellumary-pack: <quoted subject>: <text>", where the subject is the file,
// folder or option at fault. The labels of the reports laid out in columns
// (inspect's text, diff, the release summary, verify-folder's lines) stay
// beside the code that lays each one out.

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
// "<option_excludes><the other option>"
inline constexpr std::string_view option_excludes = "cannot be given with ";
inline constexpr std::string_view image_missing = "needs the bootstrapper image to read";
inline constexpr std::string_view image_given_twice = "is a second image; give one";
inline constexpr std::string_view diff_needs_two_packages = "needs two packages: OLD NEW";
inline constexpr std::string_view verify_folder_needs_package_and_folder = "needs a package and a folder: PACKAGE DIR";
inline constexpr std::string_view usage_hint = "Try 'vellumary-pack --help' for more information.";

// What starts every line the tool prints on its own behalf (refusals,
// warnings, progress, verify's result), and the text of --version:
// "<version_prefix><version>".
inline constexpr std::string_view line_prefix = "vellumary-pack: ";
inline constexpr std::string_view version_prefix = "vellumary-pack ";

// The folder verify-folder compares with a package.
inline constexpr std::string_view checked_folder_missing = "the folder does not exist";
inline constexpr std::string_view checked_folder_not_directory = "is not a folder";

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
// After image_description_damaged: "<part of the description><problem>".
inline constexpr std::string_view image_part_outside_image = " lies outside the image";
inline constexpr std::string_view image_part_outside_sections = " lies outside the image's sections";
inline constexpr std::string_view image_part_larger_than_image = " is larger than the image";
inline constexpr std::string_view image_header_sizes_wrong = "the header's sizes are not those of its format";
inline constexpr std::string_view image_stream_not_beside_header =
    "the package record's stream is not the one beside the header";
inline constexpr std::string_view image_manifest_length_wrong = "the manifest's length is not the header's entry count";

// What verify found wrong, first the class of failure the bootstrapper's
// verification reports for the same fault, then what exactly.
inline constexpr std::string_view verify_package_damaged = "package damaged: ";
inline constexpr std::string_view verify_layout_invalid = "layout invalid: ";
inline constexpr std::string_view verify_file_damaged = "file damaged: ";
inline constexpr std::string_view verify_package_size_invalid = "package size invalid: ";
inline constexpr std::string_view verify_package_incomplete = "package incomplete: ";
inline constexpr std::string_view verify_stream_undecodable = "stream undecodable: ";
// What exactly, after the class:
//   "<verify_stream_digest_is><found><verify_package_records><expected>" (and the payload's)
//   "<verify_entry><path><verify_fails_entry_rule><payload size><verify_fails_entry_rule_end>"
//   "<verify_entry><path><verify_starts_at><offset><verify_payload_so_far_ends_at><end>"
//   "<verify_stream_ends_inside><verify_entry><path><verify_stream_ends_inside_end>"
//   "<verify_entry><path><verify_entry_is><size><verify_bytes_its_group><group size>"
//   "<verify_entry><path><verify_entry_records_digest><expected><verify_its_bytes_hash_to><found>"
//   "<verify_entries_cover><total><verify_bytes_package_records><payload size>"
inline constexpr std::string_view verify_entry = "the entry ";
inline constexpr std::string_view verify_stream_digest_is = "the stream's SHA-256 is ";
inline constexpr std::string_view verify_payload_digest_is = "the payload's SHA-256 is ";
inline constexpr std::string_view verify_package_records = ", the package records ";
inline constexpr std::string_view verify_fails_entry_rule =
    " fails the entry rule (path, size 1 to 32 MiB, range inside the payload of ";
inline constexpr std::string_view verify_fails_entry_rule_end = " bytes)";
inline constexpr std::string_view verify_starts_at = " starts at ";
inline constexpr std::string_view verify_payload_so_far_ends_at = ", the payload so far ends at ";
inline constexpr std::string_view verify_stream_ends_inside = "the stream ends inside ";
inline constexpr std::string_view verify_stream_ends_inside_end = " (failed to fill whole buffer)";
inline constexpr std::string_view verify_entry_is = " is ";
inline constexpr std::string_view verify_bytes_its_group = " bytes, its group ";
inline constexpr std::string_view verify_entry_records_digest = " records SHA-256 ";
inline constexpr std::string_view verify_its_bytes_hash_to = ", its bytes hash to ";
inline constexpr std::string_view verify_payload_size_wraps = "the payload's size passes 2^64 bytes";
inline constexpr std::string_view verify_entries_cover = "the entries cover ";
inline constexpr std::string_view verify_bytes_package_records = " bytes, the package records ";
inline constexpr std::string_view verify_trailing_data = "the stream holds more than the entries cover";

// liblzma's refusals in the build step's own words: the decoder's for verify,
// the encoder's for packing, and those both can give.
inline constexpr std::string_view decoder_out_of_memory = "cannot allocate memory";
inline constexpr std::string_view decoder_memory_limit =
    "the stream needs more memory than the bootstrapper's decoder may use";
inline constexpr std::string_view decoder_not_xz = "not an XZ stream";
inline constexpr std::string_view decoder_data_corrupt = "the compressed data is corrupt";
inline constexpr std::string_view decoder_stream_ends_early = "the stream ends early";
inline constexpr std::string_view decoder_internal_error = "internal decoder error";
inline constexpr std::string_view encoder_out_of_memory = "out of memory";
inline constexpr std::string_view encoder_data_error = "data error";
inline constexpr std::string_view encoder_no_progress = "no progress possible";
inline constexpr std::string_view encoder_programming_error = "programming error";
inline constexpr std::string_view encoder_code = "code ";  // then liblzma's number
inline constexpr std::string_view xz_unsupported_options = "unsupported options";
inline constexpr std::string_view xz_unsupported_check = "unsupported integrity check";

// "<verified><verified_package><id>, <count><verified_entries><size><verified_bytes>"
inline constexpr std::string_view verified = "verified: ";
inline constexpr std::string_view verified_package = "package ";
inline constexpr std::string_view verified_entries = " entries, ";
inline constexpr std::string_view verified_bytes = " bytes";

// Output.
// "<compressing><quoted input folder>, <size>: <per cent> %", now and then while packing.
inline constexpr std::string_view compressing = "compressing ";
inline constexpr std::string_view compression_failed = "the XZ encoder failed";
inline constexpr std::string_view digest_failed = "SHA-256 computation failed";
inline constexpr std::string_view case_locale_missing =
    "the C.UTF-8 locale is not available; it is needed to compare names without letter case";

// The usage, printed whole by --help, and on standard error when no argument
// is given at all.
inline constexpr std::string_view usage = R"(usage: vellumary-pack --input DIR [--order LISTFILE] [--function NAME]
                      --out-source OUT.cpp --out-asm OUT.S --out-stream OUT.xz
                      [--out-record OUT.json]
       vellumary-pack inspect IMAGE.exe [--json | --summary]
       vellumary-pack verify IMAGE.exe
       vellumary-pack list-input --input DIR [--order LISTFILE] --out LISTING
       vellumary-pack --help | --version

Turns a package folder into the package the bootstrapper embeds, and reads
the package of a built bootstrapper back.

  --input DIR           the package folder, laid out as the cache directory:
                        Vellumary-Installer.exe at its top, every other file
                        at its relative path
  --order LISTFILE      the stored (manifest) order: UTF-8, one relative path
                        per line ("/"-separated), blank lines ignored; it must
                        name every file of the folder exactly once. Keep it
                        outside the folder, or it is packed too.
                        Without it: Vellumary-Installer.exe first, then every
                        other path in bytewise order of its UTF-8 text
  --function NAME       the function the source defines in namespace vellumary
                        (a C identifier, not a C++ keyword; default
                        embedded_package); the stream's symbol is
                        vellumary_stream_NAME
  --out-source OUT.cpp  the manifest and the package constants
  --out-asm OUT.S       the package's header for inspect and verify, then
                        OUT.xz, in read-only data (names OUT.xz's absolute path)
  --out-stream OUT.xz   the payload as one XZ stream (CRC64, x86 BCJ + LZMA2)
  --out-record OUT.json what was packed, as inspect --json prints it
  --help                this text
  --version             the tool's version

  inspect IMAGE.exe     prints the package id, the stream's and the payload's
                        size and SHA-256, and every entry (offset, size,
                        SHA-256, path) in stored order; --json: the same as one
                        JSON document; --summary: the release's summary for a
                        person (the image's size, the files it installs and
                        their size, the compressed size and ratio)
  verify IMAGE.exe      proves the package as the bootstrapper's
                        --verify-package does, without running it; beside a
                        release, also that its record and debug file are this
                        image's and that no placing of it was left unfinished
  list-input            writes LISTING, a listing of everything packing reads,
                        only when it differs from LISTING's content: a build
                        that repacks when LISTING is newer repacks after every
                        change and only then

Both inspect and verify read a signed image too, and need no symbols.

Contents that occur more than once are stored once, in order of their first
appearance in the stored order. The same input always gives the same outputs.

Refused, naming the file: a symbolic link or special file anywhere in the
folder, a name that is not UTF-8, an empty file, a file over 32 MiB, a path the
bootstrapper would not accept, a Windows device name (CON, NUL.txt, AUX/...)
anywhere in a path, two paths equal but for letter case, a missing
Vellumary-Installer.exe, an installer that is not a 64-bit Windows program, an
empty folder, a list file that does not match, a version-control folder (.git,
.svn, .hg), a bootstrapper, record or debug file made by vellumary-pack, and a
file that commonly holds secrets (.env, *.pem, *.key, id_rsa, .netrc, ...)
unless the list file names it. Warned of, and packed: folders that hold no file (left out), paths whose cache
path would pass 259 characters.

Exit status: 0 done (verify: the package is intact); 1 refused, failed, or
verify found a fault (one line on standard error); 2 the command line is wrong.

For release maintainers:
       vellumary-pack diff OLD NEW [--json]
       vellumary-pack check --input DIR [--order LISTFILE]
       vellumary-pack verify-folder PACKAGE DIR
       vellumary-pack place-release --image FILE --record FILE --debug FILE --output OUT
       vellumary-pack place-release --check-only --output OUT
       vellumary-pack place-release --finish --output OUT

  diff OLD NEW          what changed between two packages, each a built
                        bootstrapper or its record (FILE.package.json): both
                        package ids, then the files added, removed and changed
                        by path, with sizes and SHA-256 (offsets are left out:
                        one added file moves every later one); --json: the
                        same as one JSON document. An image is proven as
                        verify proves it first, and refused in verify's words
                        when it fails. Exit status 0 the packages are the
                        same, 1 they differ, 2 the command line is wrong, a
                        file is neither, or an image fails verify
  check                 every refusal and warning packing would give, from
                        the names, the sizes, the list file and the first
                        bytes of a few files, in a moment, writing nothing:
                        one line per problem (a list file's with its line
                        number), the first refusal last
  verify-folder PACKAGE DIR
                        proves that DIR (a copy of a cache, say) holds exactly
                        the files of PACKAGE, a built bootstrapper or its
                        record: each with its size and SHA-256, nothing more,
                        no link or special file anywhere; one line per path
                        that differs. An image is proven as verify proves it
                        first. Exit status 0 the same, 1 they differ, 2 the
                        command line is wrong, PACKAGE or DIR cannot be read
                        or the image fails verify
  place-release         copies a built bootstrapper, its record and its debug
                        file to OUT, OUT.package.json and OUT.debug as one set
                        (make-bootstrapper.sh runs it): each staged beside OUT
                        and flushed, then renamed while
                        OUT.vellumary-incomplete says the set is neither the
                        old nor the new; the next placing finishes one that
                        was interrupted. Refuses, before touching anything, an
                        output that is a device, FIFO, socket or folder (or a
                        link to one), another release's record or debug file,
                        side files that would replace a file that is not one,
                        and names too long for the file system; a folder that
                        cannot take the files fails the staging, which leaves
                        the previous set whole. Says so when it replaces a
                        signed release or one of another package. One placing
                        at a time per output folder
  --check-only          only those refusals, before a build
  --finish              only finish an interrupted placing at OUT

Every command takes --help.
)";

}  // namespace vellumary::pack::messages
