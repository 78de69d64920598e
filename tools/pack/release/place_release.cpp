#include "pack/release/place_release.hpp"

#include "pack/common/posix_file.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/image/bootstrapper_image.hpp"
#include "pack/image/file_look.hpp"
#include "pack/record/package_record.hpp"
#include "pack/release/release_set.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

std::string warning(const fs::path& subject, std::string_view problem)
{
    return "warning: " + refusal_text(subject.native(), problem);
}

bool ends_with(const fs::path& location, std::string_view suffix)
{
    return location.filename().native().ends_with(suffix);
}

// Holds back the signals that ask a program to stop (Ctrl-C, SIGTERM, a
// closed terminal) while it lives; one that arrives meanwhile takes effect
// when it goes, once the set is whole again.
class TerminationHeldBack {
public:
    TerminationHeldBack() noexcept
    {
        sigset_t stopping;
        sigemptyset(&stopping);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&stopping, signal);
        pthread_sigmask(SIG_BLOCK, &stopping, &previous_);
    }
    TerminationHeldBack(const TerminationHeldBack&) = delete;
    TerminationHeldBack& operator=(const TerminationHeldBack&) = delete;
    ~TerminationHeldBack() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_{};
};

// The steps of a placing, each reported to the tests' hook once done.
class Steps {
public:
    explicit Steps(const PlaceOptions& options) : options_(options) {}
    void done(std::string_view step) const
    {
        if (options_.after_step)
            options_.after_step(step);
    }
    void say(const std::string& text) const
    {
        if (options_.say)
            options_.say(text);
    }
    FileCalls& calls() const { return *options_.calls; }

private:
    const PlaceOptions& options_;
};

// A regular file a placing would replace, a link to one followed.
struct ReplacedFile {
    fs::path location;  // where its bytes are
    FileLook look;
};

// What check_release_output found at the output, kept for the placing.
struct OutputState {
    ReleaseNames names;
    std::optional<ReplacedFile> image;  // the regular file at the output, if any
};

// What is at one of the release's names: a link stands for what it leads to.
struct OutputItem {
    ItemKind kind = ItemKind::absent;  // absent for a link that leads nowhere
    bool is_link = false;
};

Result<OutputItem> output_item(const fs::path& location)
{
    const Item item = VELLUMARY_TRY(look_at(location));
    if (item.kind != ItemKind::link)
        return OutputItem{item.kind, false};
    return OutputItem{VELLUMARY_TRY(look_at(location, Links::followed)).kind, true};
}

std::string_view kind_text(ItemKind kind) noexcept
{
    switch (kind) {
    case ItemKind::folder: return "a folder";
    case ItemKind::device: return "a device";
    case ItemKind::fifo: return "a FIFO (named pipe)";
    case ItemKind::socket: return "a socket";
    default: return "neither a regular file nor a folder";
    }
}

// Only regular files are replaced: refuses anything else at location (a
// link to a regular file is replaced as a link, its target untouched).
Result<OutputItem> check_replaceable(const fs::path& location)
{
    const OutputItem item = VELLUMARY_TRY(output_item(location));
    if (item.kind == ItemKind::absent || item.kind == ItemKind::regular)
        return item;
    return refusal(location.native(), std::string(item.is_link ? "is a symbolic link to " : "is ") +
                                          std::string(kind_text(item.kind)) +
                                          "; a release is written only as regular files, and only over regular files");
}

// What the regular file at location (item) is, as far as releases go, from
// its first bytes: the look check takes at a package folder's files.
Result<ReplacedFile> look_at_replaced(const fs::path& location, const OutputItem& item)
{
    std::error_code error;
    ReplacedFile file{item.is_link ? fs::canonical(location, error) : location, {}};
    if (error)
        return refusal(location.native(), cannot("resolve", error.value()));
    file.look = VELLUMARY_TRY(look_at_file(file.location));
    return file;
}

// When output is named X.package.json or X.debug and X is a release: that
// release's side file's name.
Result<> check_not_side_name(const fs::path& output)
{
    for (const auto& [suffix, what] : {std::pair{RECORD_SUFFIX, "record"}, std::pair{DEBUG_SUFFIX, "debug file"}}) {
        const std::string name = output.filename().native();
        if (!name.ends_with(suffix) || name.size() == suffix.size())
            continue;
        const fs::path owner = output.parent_path() / name.substr(0, name.size() - suffix.size());
        const OutputItem item = VELLUMARY_TRY(output_item(owner));
        if (item.kind == ItemKind::regular &&
            VELLUMARY_TRY(look_at_replaced(owner, item)).look.release == FileLook::Release::bootstrapper)
            return refusal(output.native(), "is the name of the " + std::string(what) + " of the release " +
                                                quoted_name(owner.native()));
    }
    return {};
}

// The refusals that protect what is at the output. What only the staging
// would meet (a name too long, a full or read-only folder) is left to it: it
// fails before the marker, so the previous set stays whole, and its refusal
// names the cause.
Result<OutputState> checked_output(const fs::path& output, bool replace_signed)
{
    OutputState state{release_names(output), std::nullopt};
    const ReleaseNames& names = state.names;
    const std::string name = output.filename().native();
    if (name.empty() || name == "." || name == "..")
        return refusal(output.native(),
                       "is a folder; a release is written only as regular files, and only over regular files");
    if (ends_with(output, STAGED_SUFFIX) || ends_with(output, MARKER_SUFFIX))
        return refusal(output.native(), "ends like a name vellumary-pack uses while it places a release "
                                        "(.vellumary-new, .vellumary-incomplete)");

    const OutputItem image = VELLUMARY_TRY(check_replaceable(names.image));
    const OutputItem record = VELLUMARY_TRY(check_replaceable(names.record));
    const OutputItem debug = VELLUMARY_TRY(check_replaceable(names.debug));
    // Staged files are this output's own leftovers, removed before staging;
    // anything else under those names is not.
    for (const fs::path* staged : {&names.staged_image, &names.staged_record, &names.staged_debug, &names.marker}) {
        const ItemKind kind = VELLUMARY_TRY(look_at(*staged)).kind;
        if (kind != ItemKind::absent && kind != ItemKind::regular)
            return refusal(staged->native(), "is in the way: vellumary-pack stages the release under this name, "
                                             "and it is not a regular file");
    }

    VELLUMARY_CHECK(check_not_side_name(output));
    using Release = FileLook::Release;
    if (image.kind == ItemKind::regular) {
        state.image = VELLUMARY_TRY(look_at_replaced(names.image, image));
        if (state.image->look.release == Release::record)
            return refusal(output.native(), "holds a release record (the .package.json beside a release); placing "
                                            "a bootstrapper there would destroy it");
        if (state.image->look.release == Release::debug_file)
            return refusal(output.native(), "holds a debug file (the .debug beside a release); placing a "
                                            "bootstrapper there would destroy it");
        if (state.image->look.is_signed && !replace_signed)
            return refusal(output.native(), "is signed; placing the release there would throw its signature away "
                                            "(give --replace-signed to replace it all the same)");
    }
    if (record.kind == ItemKind::regular &&
        VELLUMARY_TRY(look_at_replaced(names.record, record)).look.release != Release::record)
        return refusal(names.record.native(),
                       "exists and is not a release record; placing the release would replace it with the record");
    if (debug.kind == ItemKind::regular &&
        VELLUMARY_TRY(look_at_replaced(names.debug, debug)).look.release != Release::debug_file)
        return refusal(names.debug.native(), "exists and is not a debug file; placing the release would replace "
                                             "it with the debug file");
    return state;
}

// The lines worth saying about the release the placing replaces: signed,
// of another package, or no release at all. Reads only.
Result<std::vector<std::string>> replacement_notes(const OutputState& state, std::string_view new_package)
{
    if (!state.image)
        return std::vector<std::string>{};
    const ReplacedFile& replaced = *state.image;
    const fs::path& subject = state.names.image;
    std::vector<std::string> notes;
    if (replaced.look.is_signed)
        notes.push_back(warning(subject, "replaces a signed release (--replace-signed); its signature is gone"));

    std::optional<std::string> old_package;
    if (replaced.look.release == FileLook::Release::bootstrapper) {
        if (const auto image = BootstrapperImage::read(replaced.location))
            old_package = std::string(image->package().package_id);
    }
    if (!old_package && VELLUMARY_TRY(look_at(state.names.record, Links::followed)).kind == ItemKind::regular) {
        if (const auto record = read_package_record(state.names.record))
            old_package = record->package_id;
    }
    if (!old_package)
        notes.push_back(warning(subject, "replaces a file that is not a bootstrapper made by vellumary-pack"));
    else if (*old_package != new_package)
        notes.push_back(warning(subject, "replaces the release of another package: " + *old_package + " (this one is " +
                                             std::string(new_package) + ")"));
    return notes;
}

// Whether anything is at location; what cannot be examined counts as
// there, so the step that meets it says why.
bool is_present(const fs::path& location)
{
    const auto item = look_at(location);
    return !item || item->kind != ItemKind::absent;
}

// The renames from the marker on, shared by a placing and the one that
// finishes it after an interruption: every staged file still there takes
// its final name, then the marker goes. Idempotent, so an interruption
// anywhere in it is finished the same way.
Result<> finish_marked(const ReleaseNames& names, const FolderLock& lock, const Steps& steps)
{
    for (const auto& [staged, final_name] : names.renames()) {
        if (!is_present(staged))
            continue;
        VELLUMARY_CHECK(rename_file(staged, final_name, steps.calls()));
        steps.done("rename");
    }
    VELLUMARY_CHECK(lock.flush());
    steps.done("flush folder");
    VELLUMARY_CHECK(remove_file(names.marker, steps.calls()));
    steps.done("remove marker");
    VELLUMARY_CHECK(lock.flush());
    steps.done("flush folder");
    return {};
}

// Under the lock, before anything is staged: finishes a placing that was
// interrupted after its marker, and removes the staged files of one that was
// interrupted before it.
Result<> tidy_up(const ReleaseNames& names, const FolderLock& lock, const Steps& steps)
{
    if (is_present(names.marker)) {
        const TerminationHeldBack held_back;
        VELLUMARY_CHECK(finish_marked(names, lock, steps));
        steps.say(refusal_text(names.image.native(),
                               "an interrupted placing had left the release incomplete; it is finished"));
        return {};
    }
    bool removed = false;
    for (const fs::path* staged : {&names.staged_record, &names.staged_debug, &names.staged_image}) {
        if (VELLUMARY_TRY(look_at(*staged)).kind != ItemKind::regular)
            continue;
        VELLUMARY_CHECK(remove_file(*staged, steps.calls()));
        steps.done("remove leftover");
        removed = true;
    }
    if (removed) {
        VELLUMARY_CHECK(lock.flush());
        steps.done("flush folder");
    }
    return {};
}

Result<> write_marker(FileCalls& calls, const ReleaseNames& names)
{
    constexpr std::string_view text =
        "vellumary-pack was placing the release beside this file and was stopped before it finished: the files "
        "there may not belong together. The next placing there finishes it, as does\n"
        "  vellumary-pack place-release --finish --output <the release>\n";
    // Written, flushed and closed as a staged file is, under its own name,
    // and kept there: the marker counts by being present, so a failure on the
    // way removes it and the previous set stays as it was.
    StagedFile marker =
        VELLUMARY_TRY(StagedFile::write(names.marker, std::as_bytes(std::span(text)), names.marker, 0666, calls));
    marker.keep();
    return {};
}

Result<FolderLock> acquire_lock(const fs::path& folder, const Steps& steps)
{
    return FolderLock::acquire(
        folder,
        [&] { steps.say(refusal_text(folder.native(), "waiting for another release being placed in this folder")); },
        steps.calls());
}

Result<FolderLock> lock_folder(const fs::path& folder, const Steps& steps)
{
    VELLUMARY_CHECK(create_output_folder(folder));
    FolderLock lock = VELLUMARY_TRY(acquire_lock(folder, steps));
    steps.done("lock");
    return lock;
}

// A folder that cannot take the files (on a read-only file system, not this
// user's to write, or a file where the folder should be) would fail the
// staging only after the whole build:
// an empty file is made in it, or in the nearest folder that exists on the
// way to it, and removed at once. (A full file system still takes an empty
// file; the staging meets it.)
Result<> check_writable(const fs::path& target)
{
    fs::path folder = target.parent_path();
    std::error_code error;
    while (!fs::exists(folder, error) && folder.has_relative_path())
        folder = folder.parent_path();
    if (!fs::is_directory(folder, error))
        return refusal(folder.native(), "is not a folder, so the release cannot be placed in it");
    const fs::path probe = folder / (".vellumary-probe-" + std::to_string(::getpid()));
    FileCalls& calls = system_file_calls();
    const UniqueFd fd(calls.create(probe, 0600));
    if (!fd) {
        const int error = errno;
        return refusal(folder.native(), cannot("be written", error) + ", so the release cannot be placed there; "
                                                                      "make it writable or give another output");
    }
    (void)calls.remove(probe);
    return {};
}

}  // namespace

Result<> check_release_output(const fs::path& output, bool replace_signed)
{
    const fs::path target = VELLUMARY_TRY(absolute_path(output)).lexically_normal();
    VELLUMARY_CHECK(checked_output(target, replace_signed));
    VELLUMARY_CHECK(check_writable(target));
    return {};
}

Result<> place_release(const BuiltRelease& built, const fs::path& output, const PlaceOptions& options)
{
    const Steps steps(options);
    const fs::path target = VELLUMARY_TRY(absolute_path(output)).lexically_normal();

    // The built set, which must be one release before anything is touched.
    const Item built_image = VELLUMARY_TRY(look_at(built.image, Links::followed));
    const BootstrapperImage image = VELLUMARY_TRY(BootstrapperImage::read(built.image));
    const std::vector<std::byte> record = VELLUMARY_TRY(read_file(built.record));
    const std::vector<std::byte> debug = VELLUMARY_TRY(read_file(built.debug));
    VELLUMARY_CHECK(check_release_ties(image, record, built.record, debug, built.debug));
    VELLUMARY_CHECK(checked_output(target, options.replace_signed));

    const FolderLock lock = VELLUMARY_TRY(lock_folder(target.parent_path(), steps));
    const ReleaseNames names = release_names(target);
    VELLUMARY_CHECK(tidy_up(names, lock, steps));
    // Again under the lock: what another placing did meanwhile counts.
    const OutputState state = VELLUMARY_TRY(checked_output(target, options.replace_signed));
    for (const std::string& note : VELLUMARY_TRY(replacement_notes(state, image.package().package_id)))
        steps.say(note);

    FileCalls& calls = steps.calls();
    StagedFile staged_record = VELLUMARY_TRY(StagedFile::write(names.record, record, names.staged_record, 0666, calls));
    steps.done("stage record");
    StagedFile staged_debug = VELLUMARY_TRY(StagedFile::write(names.debug, debug, names.staged_debug, 0666, calls));
    steps.done("stage debug file");
    StagedFile staged_image = VELLUMARY_TRY(
        StagedFile::write(names.image, image.bytes(), names.staged_image, built_image.permissions, calls));
    steps.done("stage image");
    VELLUMARY_CHECK(lock.flush());
    steps.done("flush folder");

    const TerminationHeldBack held_back;
    VELLUMARY_CHECK(write_marker(calls, names));
    // From here on the staged files are the marker's to finish, in this run
    // or the next.
    staged_record.keep();
    staged_debug.keep();
    staged_image.keep();
    steps.done("write marker");
    VELLUMARY_CHECK(lock.flush());
    steps.done("flush folder");
    return finish_marked(names, lock, steps);
}

Result<> finish_release(const fs::path& output, const PlaceOptions& options)
{
    const Steps steps(options);
    const fs::path target = VELLUMARY_TRY(absolute_path(output)).lexically_normal();
    const ReleaseNames names = release_names(target);
    if (VELLUMARY_TRY(look_at(target.parent_path(), Links::followed)).kind != ItemKind::folder)
        return {};
    const FolderLock lock = VELLUMARY_TRY(acquire_lock(target.parent_path(), steps));
    return tidy_up(names, lock, steps);
}

}  // namespace vellumary::pack
