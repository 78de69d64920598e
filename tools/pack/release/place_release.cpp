#include "pack/release/place_release.hpp"

#include "pack/common/messages.hpp"
#include "pack/common/pe_headers.hpp"
#include "pack/common/posix_file.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/image/bootstrapper_image.hpp"
#include "pack/input/input_folder.hpp"
#include "pack/input/shipped_content.hpp"
#include "pack/record/package_record.hpp"
#include "pack/release/release_set.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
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
    return std::string(messages::warning_prefix) + quoted_name(subject.native()) + ": " + std::string(problem);
}

std::string line(const fs::path& subject, std::string_view problem)
{
    return quoted_name(subject.native()) + ": " + std::string(problem);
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
    std::uint64_t size = 0;
    FileLook::Release release = FileLook::Release::none;
};

// What check_release_output found at the output, kept for the placing.
struct OutputState {
    ReleaseNames names;
    std::optional<ReplacedFile> image;  // the regular file at the output, if any
};

// The nearest folder at or above folder that exists; refuses an item in the
// way that is not a folder.
Result<fs::path> existing_folder(const fs::path& folder)
{
    fs::path at = folder;
    for (;;) {
        struct stat status {};
        if (::stat(at.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode))
                return refusal(at.native(), messages::output_folder_not_folder);
            return at;
        }
        // A name too long is not there either; the length check names it.
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR && error != ENAMETOOLONG)
            return refusal(at.native(), std::string(messages::item_cannot_examine) + os_error_text(error));
        if (!at.has_relative_path())
            return at;
        at = at.parent_path();
    }
}

Result<> check_lengths(const ReleaseNames& names, const fs::path& existing, const FolderFacts& facts)
{
    // The folders still to be made, and every name the placing makes.
    std::vector<std::string> pieces;
    for (fs::path at = names.image.parent_path(); at != existing && at.has_relative_path(); at = at.parent_path())
        pieces.push_back(at.filename().native());
    for (const fs::path* name : {&names.image, &names.record, &names.debug, &names.staged_image, &names.staged_record,
                                 &names.staged_debug, &names.marker})
        pieces.push_back(name->filename().native());
    for (const std::string& piece : pieces) {
        if (piece.size() > facts.name_max)
            return refusal(names.image.native(), std::string(messages::name_too_long) + quoted_name(piece) +
                                                     std::string(messages::length_is) + std::to_string(piece.size()) +
                                                     std::string(messages::length_at_most) +
                                                     std::to_string(facts.name_max));
    }
    // The longest path the placing hands the system, with its NUL.
    const std::size_t longest = names.staged_record.native().size() + 1;
    if (longest > facts.path_max)
        return refusal(names.image.native(), std::string(messages::path_too_long) + std::to_string(longest) +
                                                 std::string(messages::length_at_most) +
                                                 std::to_string(facts.path_max));
    return {};
}

Result<> check_folder(const fs::path& existing, const FolderFacts& facts, std::uint64_t needed_bytes)
{
    if (facts.read_only_file_system)
        return refusal(existing.native(), messages::output_folder_read_only);
    if (!facts.writable)
        return refusal(existing.native(), messages::output_folder_not_writable);
    // Four entries: the three staged files and the marker. Each file may
    // end in a part-used block.
    constexpr std::uint64_t entries = 4;
    const std::uint64_t bytes = needed_bytes + entries * facts.block_size;
    if (facts.free_bytes < bytes)
        return refusal(existing.native(), std::string(messages::output_folder_no_room) + std::to_string(bytes) +
                                              std::string(messages::room_needed) + std::to_string(facts.free_bytes) +
                                              std::string(messages::room_free));
    if (facts.counts_entries && facts.free_entries < entries)
        return refusal(existing.native(), messages::output_folder_no_entries);
    return {};
}

// Only regular files are replaced: refuses anything else at location (a
// link to a regular file is replaced as a link, its target untouched).
Result<Item> check_replaceable(const fs::path& location)
{
    const Item item = VELLUMARY_TRY(examine_item(location));
    if (item.kind == ItemKind::absent || item.kind == ItemKind::regular)
        return item;
    return refusal(location.native(),
                   std::string(messages::item_is) + std::string(item.is_link ? messages::link_to : "") +
                       std::string(kind_text(item.kind)) + std::string(messages::only_regular_files));
}

// What the regular file at location (item) is, as far as releases go, from
// its first bytes: the look check takes at a package folder's files.
Result<ReplacedFile> look_at_replaced(const fs::path& location, const Item& item)
{
    std::error_code error;
    ReplacedFile file{item.is_link ? fs::canonical(location, error) : location};
    if (error)
        return refusal(location.native(), std::string(messages::path_cannot_resolve) + error.message());
    file.size = fs::file_size(file.location, error);
    if (error)
        return refusal(location.native(), std::string(messages::item_cannot_examine) + error.message());
    file.release = VELLUMARY_TRY(look_at_file(InputFile{location.native(), file.location, file.size})).release;
    return file;
}

// When output is named X.package.json or X.debug and X is a release: that
// release's side file's name.
Result<> check_not_side_name(const fs::path& output)
{
    for (const auto& [suffix, problem] : {std::pair{RECORD_SUFFIX, messages::output_is_record_of},
                                          std::pair{DEBUG_SUFFIX, messages::output_is_debug_of}}) {
        const std::string name = output.filename().native();
        if (!name.ends_with(suffix) || name.size() == suffix.size())
            continue;
        const fs::path owner = output.parent_path() / name.substr(0, name.size() - suffix.size());
        const Item item = VELLUMARY_TRY(examine_item(owner));
        if (item.kind == ItemKind::regular &&
            VELLUMARY_TRY(look_at_replaced(owner, item)).release == FileLook::Release::bootstrapper)
            return refusal(output.native(), std::string(problem) + quoted_name(owner.native()));
    }
    return {};
}

Result<OutputState> checked_output(const fs::path& output, std::uint64_t needed_bytes, const FolderProbe& probe)
{
    OutputState state{release_names(output), std::nullopt};
    const ReleaseNames& names = state.names;
    const std::string name = output.filename().native();
    if (name.empty() || name == "." || name == "..")
        return refusal(output.native(), std::string(messages::item_is) + std::string(messages::kind_folder) +
                                            std::string(messages::only_regular_files));
    if (ends_with(output, STAGED_SUFFIX) || ends_with(output, MARKER_SUFFIX))
        return refusal(output.native(), messages::output_name_reserved);

    const fs::path existing = VELLUMARY_TRY(existing_folder(output.parent_path()));
    const FolderFacts facts = VELLUMARY_TRY(probe(existing));
    VELLUMARY_CHECK(check_lengths(names, existing, facts));

    const Item image = VELLUMARY_TRY(check_replaceable(names.image));
    const Item record = VELLUMARY_TRY(check_replaceable(names.record));
    const Item debug = VELLUMARY_TRY(check_replaceable(names.debug));
    // Staged files are this output's own leftovers, removed before staging;
    // anything else under those names is not.
    for (const fs::path* staged : {&names.staged_image, &names.staged_record, &names.staged_debug, &names.marker}) {
        struct stat status {};
        if (::lstat(staged->c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            return refusal(staged->native(), messages::staging_name_taken);
    }

    VELLUMARY_CHECK(check_not_side_name(output));
    using Release = FileLook::Release;
    if (image.kind == ItemKind::regular) {
        state.image = VELLUMARY_TRY(look_at_replaced(names.image, image));
        if (state.image->release == Release::record)
            return refusal(output.native(), messages::output_holds_record);
        if (state.image->release == Release::debug_file)
            return refusal(output.native(), messages::output_holds_debug_file);
    }
    if (record.kind == ItemKind::regular &&
        VELLUMARY_TRY(look_at_replaced(names.record, record)).release != Release::record)
        return refusal(names.record.native(), messages::side_file_not_record);
    if (debug.kind == ItemKind::regular &&
        VELLUMARY_TRY(look_at_replaced(names.debug, debug)).release != Release::debug_file)
        return refusal(names.debug.native(), messages::side_file_not_debug_file);

    VELLUMARY_CHECK(check_folder(existing, facts, needed_bytes));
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
    const std::vector<std::byte> headers_bytes =
        VELLUMARY_TRY(read_file_part(replaced.location, 0, look_headers_limit, subject.native()));
    if (const auto headers = pe::read_headers(headers_bytes, replaced.size); headers && headers->certificate_size != 0)
        notes.push_back(warning(subject, messages::replaces_signed));

    std::optional<std::string> old_package;
    if (replaced.release == FileLook::Release::bootstrapper) {
        if (const auto image = BootstrapperImage::read(replaced.location))
            old_package = std::string(image->package().package_id);
    }
    if (!old_package && VELLUMARY_TRY(examine_item(state.names.record)).kind == ItemKind::regular) {
        if (const auto record = read_package_record(state.names.record))
            old_package = record->package_id;
    }
    if (!old_package)
        notes.push_back(warning(subject, messages::replaces_non_release));
    else if (*old_package != new_package)
        notes.push_back(warning(subject, std::string(messages::replaces_other_package) + *old_package +
                                             std::string(messages::this_one_is) + std::string(new_package) + ")"));
    return notes;
}

Result<> remove_file(FileCalls& calls, const fs::path& location)
{
    if (calls.remove(location) != 0 && errno != ENOENT) {
        const int error = errno;
        return refusal(location.native(), std::string(messages::output_cannot_remove) + ": " + os_error_text(error));
    }
    return {};
}

Result<> rename_file(FileCalls& calls, const fs::path& from, const fs::path& to)
{
    if (calls.rename(from, to) != 0) {
        const int error = errno;
        return refusal(to.native(), std::string(messages::output_cannot_rename) + ": " + os_error_text(error));
    }
    return {};
}

bool is_present(const fs::path& location)
{
    struct stat status {};
    return ::lstat(location.c_str(), &status) == 0;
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
        VELLUMARY_CHECK(rename_file(steps.calls(), staged, final_name));
        steps.done("rename");
    }
    VELLUMARY_CHECK(lock.flush());
    steps.done("flush folder");
    VELLUMARY_CHECK(remove_file(steps.calls(), names.marker));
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
        steps.say(line(names.image, messages::release_finished));
        return {};
    }
    bool removed = false;
    for (const fs::path* staged : {&names.staged_record, &names.staged_debug, &names.staged_image}) {
        struct stat status {};
        if (::lstat(staged->c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        VELLUMARY_CHECK(remove_file(steps.calls(), *staged));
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
    const std::string_view text = messages::marker_text;
    UniqueFd fd(calls.create(names.marker, 0666));
    if (!fd.valid()) {
        const int error = errno;
        return refusal(names.marker.native(),
                       std::string(messages::output_cannot_create) + ": " + os_error_text(error));
    }
    if (calls.write(fd.get(), std::as_bytes(std::span(text))) != static_cast<ssize_t>(text.size()) ||
        calls.flush(fd.get()) != 0) {
        const int error = errno;
        (void)calls.remove(names.marker);
        return refusal(names.marker.native(), std::string(messages::output_cannot_write) + ": " + os_error_text(error));
    }
    return {};
}

Result<fs::path> absolute_output(const fs::path& output)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(output, error);
    if (error)
        return refusal(output.native(), std::string(messages::path_cannot_make_absolute) + error.message());
    return absolute.lexically_normal();
}

Result<FolderLock> lock_folder(const fs::path& folder, const Steps& steps)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return refusal(folder.native(), std::string(messages::output_folder_cannot_create) + error.message());
    FolderLock lock = VELLUMARY_TRY(FolderLock::acquire(
        folder, [&] { steps.say(line(folder, messages::output_folder_waiting)); }, steps.calls()));
    steps.done("lock");
    return lock;
}

unsigned permission_bits(const fs::path& location)
{
    struct stat status {};
    return ::stat(location.c_str(), &status) == 0 ? status.st_mode & 0777 : 0666;
}

}  // namespace

Result<> check_release_output(const fs::path& output, std::uint64_t needed_bytes, const FolderProbe& probe)
{
    VELLUMARY_CHECK(checked_output(VELLUMARY_TRY(absolute_output(output)), needed_bytes, probe));
    return {};
}

Result<> place_release(const BuiltRelease& built, const fs::path& output, const PlaceOptions& options)
{
    const Steps steps(options);
    const fs::path target = VELLUMARY_TRY(absolute_output(output));

    // The built set, which must be one release before anything is touched.
    const BootstrapperImage image = VELLUMARY_TRY(
        BootstrapperImage::from_bytes(VELLUMARY_TRY(read_regular_file(built.image)), built.image.native()));
    const std::vector<std::byte> record = VELLUMARY_TRY(read_regular_file(built.record));
    const std::vector<std::byte> debug = VELLUMARY_TRY(read_regular_file(built.debug));
    VELLUMARY_CHECK(check_release_ties(image, record, built.record, debug, built.debug));
    const std::uint64_t needed = image.bytes().size() + record.size() + debug.size();
    VELLUMARY_CHECK(checked_output(target, needed, options.probe));

    const FolderLock lock = VELLUMARY_TRY(lock_folder(target.parent_path(), steps));
    const ReleaseNames names = release_names(target);
    VELLUMARY_CHECK(tidy_up(names, lock, steps));
    // Again under the lock: what another placing did meanwhile counts.
    const OutputState state = VELLUMARY_TRY(checked_output(target, needed, options.probe));
    for (const std::string& note : VELLUMARY_TRY(replacement_notes(state, image.package().package_id)))
        steps.say(note);

    FileCalls& calls = steps.calls();
    StagedFile staged_record = VELLUMARY_TRY(StagedFile::write(names.record, record, names.staged_record, 0666, calls));
    steps.done("stage record");
    StagedFile staged_debug = VELLUMARY_TRY(StagedFile::write(names.debug, debug, names.staged_debug, 0666, calls));
    steps.done("stage debug file");
    StagedFile staged_image = VELLUMARY_TRY(
        StagedFile::write(names.image, image.bytes(), names.staged_image, permission_bits(built.image), calls));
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
    const fs::path target = VELLUMARY_TRY(absolute_output(output));
    const ReleaseNames names = release_names(target);
    struct stat status {};
    if (::stat(target.parent_path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return {};
    const FolderLock lock = VELLUMARY_TRY(FolderLock::acquire(
        target.parent_path(), [&] { steps.say(line(target.parent_path(), messages::output_folder_waiting)); },
        steps.calls()));
    return tidy_up(names, lock, steps);
}

}  // namespace vellumary::pack
