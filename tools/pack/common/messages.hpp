#pragma once

// The usage text, printed whole by --help (a command's part alone where it
// has one). Every other sentence the tool
// prints is written where it is made: a refusal is
// "vellumary-pack: <quoted subject>: <problem>", built by refusal() from the
// file, folder or option at fault and a whole sentence.

#include <string_view>

namespace vellumary::pack::messages {

// The usage, printed whole (this, then place_release_usage) by --help, and
// on standard error when no argument is given at all.
inline constexpr std::string_view usage = R"(usage: vellumary-pack --input DIR [--order LISTFILE] [--function NAME]
                      --out-source OUT.cpp --out-asm OUT.S --out-stream OUT.xz
                      [--out-record OUT.json] [--no-warnings]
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
  --no-warnings         leave out the folder's warnings (a check before the
                        build has shown them); refusals are shown all the same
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
       vellumary-pack place-release ...   (below)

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
                        that differs, and a last line when DIR looks like the
                        folder of the caches (the cache is DIR/<package id>)
                        or another package's cache. An image is proven as
                        verify proves it first. Exit status 0 the same, 1 they differ, 2 the
                        command line is wrong, PACKAGE or DIR cannot be read
                        or the image fails verify

Every command takes --help; place-release --help prints its own part alone.

)";

// place-release's part of the usage: what place-release --help prints, and
// the end of the whole usage.
inline constexpr std::string_view place_release_usage =
    R"(usage: vellumary-pack place-release --image FILE --record FILE --debug FILE --output OUT
                                    [--replace-signed] [SIGNING]
       vellumary-pack place-release --check-only --output OUT [--replace-signed]
       vellumary-pack place-release --finish --output OUT

Copies a built bootstrapper, its record and its debug file to OUT,
OUT.package.json and OUT.debug as one set (make-bootstrapper.sh runs it):
each staged beside OUT and flushed, then renamed while
OUT.vellumary-incomplete says the set is neither the old nor the new; the
next placing finishes one that was interrupted. Refuses, before touching
anything, an output that is a device, FIFO, socket or folder (or a link to
one), another release's record or debug file, side files that would replace
a file that is not one, a signed executable (unless --replace-signed), a
folder that cannot be written, and names too long for the file system; a
folder that cannot take the files fails the staging, which leaves the
previous set whole. Says so when it replaces a signed release or one of
another package. One placing at a time per output folder.

  --check-only          only those refusals, before a build
  --replace-signed      replace a signed executable at OUT all the same (its
                        signature is lost; a line says so)
  --finish              only finish an interrupted placing at OUT

  SIGNING: the image is signed (osslsigncode, Authenticode, SHA-256) and
  verified before it is placed; nothing unsigned takes OUT's name, and a
  signing or verification that fails leaves the previous release whole:
  --pkcs11-module MODULE --key URI
                        a key on a token: its PKCS#11 module and the key's
                        pkcs11: URI (RFC 7512)
  --certificate FILE    the key's certificate (PEM or DER); without it, the
                        one on the token beside the key
  --pkcs12 FILE         or a PKCS#12 file with key and certificate (tests,
                        internal signers)
  --pin-file FILE       the PIN or the password, its first line; - reads
                        standard input (never on the command line)
  --timestamp-url URL   an RFC 3161 time-stamp server
  --ca-file FILE        the authorities the signer's and the time stamp's
                        chains lead to (default: the system's)
)";

}  // namespace vellumary::pack::messages
