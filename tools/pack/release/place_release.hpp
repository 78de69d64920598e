#pragma once

// Placing a release: the built bootstrapper, its record and its debug file
// copied from the build tree to the output the maintainer names, as one set.
//
// How the set stays whole. The three files are staged beside the output
// (NAME.vellumary-new), each written in full and flushed, and the folder is
// flushed. Then a marker (OUTPUT.vellumary-incomplete) is written and
// flushed, the three staged files are renamed over their final names (the
// record, the debug file, the image last), the folder is flushed, and the
// marker is removed. So at every moment the output holds the previous set,
// or the new set, or the marker saying the set is neither; and whenever the
// marker is there, every staged file still waiting is complete, so the next
// placing finishes the interrupted one by renaming what is left before it
// does anything else (roll forward), and verify refuses the release until
// then. Ctrl-C, SIGTERM and SIGHUP are held back from the marker's writing
// to its removal, so only SIGKILL or a power cut can leave the marker.
// Staged files without the marker are an interrupted staging: the previous
// set is whole, and the next placing removes them.
//
// Why not a folder renamed as one, or side files first tied by content
// alone: the release is three files at names the maintainer's tools already
// use, so it cannot become a folder; and a set tied only by its content
// cannot tell an old image beside a new record from a broken build, nor say
// how to finish. The content ties are checked too (the record is the
// image's, the debug file is the one its debug link names), for the built
// files before placing and by verify.
//
// One placing at a time per output: the lock is flock on the output's folder.
// The folder is where every name a placing touches lives, whatever build
// folder the files come from and however the output's path is spelled or
// linked (the lock is on the folder itself, not on a name); and locking it
// leaves no lock file beside the release to be shipped by mistake. Two
// placings into one folder wait for each other for milliseconds.

#include "pack/common/file_calls.hpp"
#include "pack/common/pack_error.hpp"
#include "pack/release/output_folder.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

namespace vellumary::pack {

// The files one build made, in its build tree.
struct BuiltRelease {
    std::filesystem::path image;
    std::filesystem::path record;
    std::filesystem::path debug;
};

struct PlaceOptions {
    // Whether a signed release at the output may be replaced. A signature is
    // often timestamped and paid for, and a build cannot make it again: only
    // the maintainer's explicit word (--replace-signed) throws it away.
    bool replace_signed = false;
    // Receives each line to show: a warning that something worth a look is
    // replaced, that the placing waits for another, that an interrupted
    // placing was finished. Each is "<quoted subject>: <text>", a warning
    // starting "warning: ".
    std::function<void(std::string_view line)> say;
    // For the tests: called after each change the placing makes to the
    // folder, with a word for it, so a test can stop the placing there.
    std::function<void(std::string_view step)> after_step;
    // For the tests: every file and the folder are created, written,
    // flushed, closed, renamed and removed through these, so a test can see
    // the flushes in their place.
    FileCalls* calls = &system_file_calls();
};

// The refusals that protect what is at the output, made before anything is
// built or written: refuses, naming the file and the cause, an output (or
// the record or debug file beside it) that is a device, a FIFO, a socket, a
// folder or a link to one of them; a signed executable at the output unless
// replace_signed; an output whose name is another
// release's record or debug file, or that holds a record or debug file; a
// record or debug file beside it that is not one; a name a placing uses
// while it works that is taken by something else; a folder that cannot be
// written (a read-only file system, a folder not this user's), found by
// making an empty file there and removing it, the one thing this writes.
// What only staging meets (a name too long, a full folder) is refused by the
// staging, which leaves the previous set whole.
[[nodiscard]] Result<> check_release_output(const std::filesystem::path& output, bool replace_signed = false);

// Places built at output (see above): refuses first, touching nothing, when
// the built files do not belong together or when check_release_output
// refuses the output; then locks the output's folder,
// finishes an interrupted placing there, removes staged files left by an
// interrupted staging, says what is replaced that is worth a look (a release
// of another package, a signed release allowed by options.replace_signed, a
// file that is no release) and
// places the set. A failure before the marker leaves the previous set as it
// was and no staged file; a failure after it leaves the marker, and the next
// placing finishes the job.
[[nodiscard]] Result<> place_release(const BuiltRelease& built, const std::filesystem::path& output,
                                     const PlaceOptions& options = {});

// Finishes an interrupted placing at output, if there is one, and removes
// staged files left beside it; says so through options.say. Touches nothing
// when there is neither.
[[nodiscard]] Result<> finish_release(const std::filesystem::path& output, const PlaceOptions& options = {});

}  // namespace vellumary::pack
