#include "pack/packing/pack.hpp"

#include "pack/common/posix_file.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/common/sha256.hpp"
#include "pack/input/checked_input.hpp"
#include "pack/input/input_folder.hpp"
#include "pack/packing/generated_files.hpp"
#include "pack/packing/payload_layout.hpp"
#include "pack/packing/progress.hpp"
#include "pack/packing/xz_stream.hpp"
#include "pack/record/package_record.hpp"

#include <algorithm>
#include <span>
#include <system_error>
#include <utility>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

// Refuses outputs that clash with each other or would land inside the input
// folder, where the next build would pack them.
Result<> check_output_places(const PackOptions& options)
{
    std::error_code error;
    const fs::path input = fs::weakly_canonical(options.input, error);
    if (error)
        return refusal(options.input.native(), cannot("resolve", error.value()));

    std::vector<std::pair<std::string_view, const fs::path*>> outputs{{
        {"--out-source", &options.out_source},
        {"--out-asm", &options.out_assembly},
        {"--out-stream", &options.out_stream},
    }};
    if (options.out_record)
        outputs.emplace_back("--out-record", &*options.out_record);
    std::vector<fs::path> resolved(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        resolved[i] = fs::weakly_canonical(*outputs[i].second, error);
        if (error)
            return refusal(outputs[i].second->native(), cannot("resolve", error.value()));
        const auto [input_end, unused] = std::ranges::mismatch(input, resolved[i]);
        if (input_end == input.end())
            return refusal(outputs[i].second->native(),
                           "is inside the input folder, where the next build would pack it");
        for (std::size_t j = 0; j < i; ++j) {
            if (resolved[j] == resolved[i])
                return refusal(outputs[i].second->native(), "is also given as " + std::string(outputs[j].first));
        }
    }
    return {};
}

// Packs the checked files of a folder, in stored order.
Result<PackedPackage> pack_files(const std::vector<InputFile>& files, std::vector<std::string> warnings,
                                 const PackProgress& progress)
{
    PayloadLayout layout;
    for (const InputFile& file : files) {
        const std::vector<std::byte> content = VELLUMARY_TRY(read_package_file(file.location, file.size, file.path));
        VELLUMARY_CHECK(layout.add(file.path, content));
    }

    PackedPackage package;
    package.entries = layout.take_entries();
    package.payload = layout.take_payload();
    package.payload_digest = VELLUMARY_TRY(sha256_hex(package.payload));
    const std::uint64_t total = package.payload.size();
    package.stream = VELLUMARY_TRY(compress_payload(package.payload, [&](std::uint64_t done) {
        if (progress)
            progress(done, total);
    }));
    package.stream_digest = VELLUMARY_TRY(sha256_hex(package.stream));
    package.package_id = VELLUMARY_TRY(package_id(package.entries, package.payload.size(), package.payload_digest));
    package.warnings = std::move(warnings);
    return package;
}

}  // namespace

Result<PackedPackage> pack_folder(const fs::path& folder, const std::optional<fs::path>& order_list,
                                  const PackProgress& progress)
{
    InputReport report = examine_input(folder, order_list);
    VELLUMARY_CHECK(report.first_refusal());
    return pack_files(report.files, report.warnings(), progress);
}

Result<std::vector<std::string>> run_pack(const PackOptions& options,
                                          const std::function<void(std::string_view)>& progress_line)
{
    VELLUMARY_CHECK(check_output_places(options));
    // Compressing is the long part of a build; whoever waits sees it move.
    std::optional<ProgressLines> lines;
    const auto progress = [&](std::uint64_t done, std::uint64_t total) {
        if (!progress_line)
            return;
        if (!lines)
            lines.emplace("compressing " + quoted_name(options.input.native()) + ", " + readable_size(total), total,
                          progress_interval, progress_line);
        lines->update(done);
    };
    InputReport report = examine_input(options.input, options.order_list);
    if (report.refused()) {
        // Every problem on the way, the first refusal last, where it is the run's failure.
        std::vector<std::string> report_lines = report.lines(options.warnings);
        if (progress_line) {
            for (std::size_t i = 0; i + 1 < report_lines.size(); ++i)
                progress_line(report_lines[i]);
        }
        return fail(std::move(report_lines.back()));
    }
    PackedPackage package = VELLUMARY_TRY(pack_files(report.files, report.warnings(), progress));

    const fs::path stream_location = VELLUMARY_TRY(absolute_path(options.out_stream));
    const std::string source = generated_source(package, options.function);
    const std::string assembly = generated_assembly(package, options.function, stream_location);
    const std::string record = record_json(record_of(package));

    // All are written before any is renamed into place: a failure on the way
    // leaves the previous outputs, if any, untouched. The source goes last:
    // a build judges the step by it, so a step cut short at any rename
    // leaves it older than the listing, and the next build packs again
    // rather than pair a new stream with an old record.
    StagedFile staged_stream = VELLUMARY_TRY(StagedFile::write(options.out_stream, package.stream));
    StagedFile staged_assembly =
        VELLUMARY_TRY(StagedFile::write(options.out_assembly, std::as_bytes(std::span(assembly))));
    StagedFile staged_source = VELLUMARY_TRY(StagedFile::write(options.out_source, std::as_bytes(std::span(source))));
    std::optional<StagedFile> staged_record;
    if (options.out_record)
        staged_record.emplace(VELLUMARY_TRY(StagedFile::write(*options.out_record, std::as_bytes(std::span(record)))));
    VELLUMARY_CHECK(staged_stream.commit());
    VELLUMARY_CHECK(staged_assembly.commit());
    if (staged_record)
        VELLUMARY_CHECK(staged_record->commit());
    VELLUMARY_CHECK(staged_source.commit());
    if (!options.warnings)
        return std::vector<std::string>{};
    return std::move(package.warnings);
}

}  // namespace vellumary::pack
