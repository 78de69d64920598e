// The release record read back. nlohmann-json reads the JSON and says where
// and why text is not JSON; a callback refuses what JSON allows and a record
// never holds (a name twice in one object, deep nesting, numbers that are not
// whole); this file reads the record's fields and checks that a build could
// have made the package they describe.

#include "pack/common/counted.hpp"
#include "pack/common/pack_error.hpp"
#include "pack/common/posix_file.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/image/bootstrapper_image.hpp"
#include "pack/image/verify.hpp"
#include "pack/record/package_record.hpp"
#include "package/package.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A record is a few levels deep; deeper text is not one.
constexpr int max_depth = 32;

// nlohmann's own account of where and why the text is not JSON. Its id is
// for programs, and what it last read repeats the file's bytes, whatever
// they are: without them the refusal stays one printable line.
std::string json_problem(const Json::exception& error)
{
    std::string_view text = error.what();
    if (const std::size_t id_end = text.find("] "); id_end != std::string_view::npos)
        text.remove_prefix(id_end + 2);
    return "not JSON (" + std::string(text.substr(0, text.find("; last read: "))) + ")";
}

// Refuses, as no longer JSON as a record writes it, what nlohmann's parser
// accepts: a name given twice in one object (readers differ on which value
// counts), nesting deeper than max_depth, and numbers that are not whole or
// not below 2^64 (nlohmann reads those as signed or floating-point numbers).
// Remembers the first such fault; after it, every value is discarded, so
// nothing more is built.
class RecordShape {
public:
    bool operator()(int depth, Json::parse_event_t event, Json& parsed)
    {
        if (fault_)
            return false;
        switch (event) {
        case Json::parse_event_t::object_start: names_.emplace_back(); [[fallthrough]];
        case Json::parse_event_t::array_start:
            // depth counts the containers already open around this one.
            if (depth >= max_depth)
                fault_ = "it is nested more than 32 levels deep";
            break;
        case Json::parse_event_t::object_end: names_.pop_back(); break;
        case Json::parse_event_t::key:
            if (!names_.back().insert(parsed.get_ref<const std::string&>()).second)
                fault_ =
                    "the name " + quoted_name(parsed.get_ref<const std::string&>()) + " is given twice in one object";
            break;
        case Json::parse_event_t::value:
            if (parsed.is_number() && !parsed.is_number_unsigned())
                fault_ = "a number is negative, not whole, or not below 2^64";
            break;
        case Json::parse_event_t::array_end: break;
        }
        return !fault_;
    }

    [[nodiscard]] const std::optional<std::string>& fault() const noexcept { return fault_; }

private:
    std::vector<std::set<std::string>> names_;  // of each object open, innermost last
    std::optional<std::string> fault_;
};

// The document text holds when it is JSON as a record is written: UTF-8
// (nlohmann's lexer refuses every ill-formed sequence), then what
// RecordShape refuses, and two things nlohmann lets pass: a byte order mark,
// which it skips, and a NUL byte, at which it stops reading.
std::expected<Json, std::string> read_json(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected("not JSON (it starts with a byte order mark)");
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        return std::unexpected("not JSON (a NUL byte at byte " + std::to_string(nul) + ")");
    RecordShape shape;
    Json document;
    try {
        document = Json::parse(text.begin(), text.end(), std::ref(shape));
    } catch (const Json::exception& error) {
        return std::unexpected(json_problem(error));
    }
    if (shape.fault())
        return std::unexpected(*shape.fault());
    return document;
}

// Every refusal of a record names the file and says it is none.
std::unexpected<Failure> not_a_record(std::string_view subject, std::string_view why)
{
    return refusal(subject, "is not a package record: " + std::string(why));
}

// The record's fields, looked up in the order a record holds them.
class Fields {
public:
    explicit Fields(std::string_view subject) noexcept : subject_(subject) {}

    Result<const Json*> member(const Json& object, std::string_view name, Json::value_t kind) const
    {
        if (object.is_object()) {
            const auto found = object.find(std::string(name));
            if (found != object.end() && found->type() == kind)
                return &*found;
        }
        return refuse("\"" + std::string(name) + "\" is missing or of the wrong kind");
    }
    Result<std::string> text(const Json& object, std::string_view name) const
    {
        return VELLUMARY_TRY(member(object, name, Json::value_t::string))->get<std::string>();
    }
    Result<std::uint64_t> number(const Json& object, std::string_view name) const
    {
        return VELLUMARY_TRY(member(object, name, Json::value_t::number_unsigned))->get<std::uint64_t>();
    }
    std::unexpected<Failure> refuse(std::string_view why) const { return not_a_record(subject_, why); }

private:
    std::string_view subject_;
};

Result<PackageRecord> record_fields(const Json& document, const Fields& fields)
{
    if (VELLUMARY_TRY(fields.text(document, "tool")) != "vellumary-pack")
        return fields.refuse("\"tool\" is not vellumary-pack");
    PackageRecord record;
    record.tool_version = VELLUMARY_TRY(fields.text(document, "tool_version"));
    record.package_id = VELLUMARY_TRY(fields.text(document, "package_id"));
    record.installer_name = VELLUMARY_TRY(fields.text(document, "installer"));
    const Json* stream = VELLUMARY_TRY(fields.member(document, "stream", Json::value_t::object));
    record.stream_size = VELLUMARY_TRY(fields.number(*stream, "size"));
    record.stream_digest = VELLUMARY_TRY(fields.text(*stream, "sha256"));
    const Json* payload = VELLUMARY_TRY(fields.member(document, "payload", Json::value_t::object));
    record.payload_size = VELLUMARY_TRY(fields.number(*payload, "size"));
    record.payload_digest = VELLUMARY_TRY(fields.text(*payload, "sha256"));
    const Json* entries = VELLUMARY_TRY(fields.member(document, "entries", Json::value_t::array));
    for (const Json& entry : *entries) {
        // One field at a time: a return from inside an aggregate's
        // initializer would skip destroying the members already made.
        PackedEntry& packed = record.entries.emplace_back();
        packed.path = VELLUMARY_TRY(fields.text(entry, "path"));
        packed.digest = VELLUMARY_TRY(fields.text(entry, "sha256"));
        packed.offset = VELLUMARY_TRY(fields.number(entry, "offset"));
        packed.size = VELLUMARY_TRY(fields.number(entry, "size"));
    }
    return record;
}

bool is_version(std::string_view text) noexcept
{
    return !text.empty() && text.size() <= 16 && std::ranges::all_of(text, [](char c) { return c >= ' ' && c <= '~'; });
}

// What a build's package always is, so that whoever reads a record can rely
// on it as on one the build has just made.
Result<> check_package(const PackageRecord& record, const Fields& fields)
{
    if (!is_version(record.tool_version))
        return fields.refuse("\"tool_version\" is not 1 to 16 printable ASCII characters");
    const std::pair<std::string_view, std::string_view> digests[] = {
        {"\"package_id\"", record.package_id},
        {"the stream's \"sha256\"", record.stream_digest},
        {"the payload's \"sha256\"", record.payload_digest},
    };
    for (const auto& [name, digest] : digests) {
        if (!is_digest(digest))
            return fields.refuse(std::string(name) + " is not 64 lowercase hex digits");
    }
    std::set<std::string_view> paths;
    for (const PackedEntry& entry : record.entries) {
        const std::string name = quoted_name(entry.path);
        if (!entry_is_valid(ManifestEntry{entry.path, entry.digest, entry.offset, entry.size}, record.payload_size))
            return fields.refuse("the entry " + name +
                                 " fails the entry rule (path, size 1 to 32 MiB, range inside the payload of " +
                                 counted(record.payload_size, "byte", "bytes") + ")");
        if (!is_digest(entry.digest))
            return fields.refuse("the entry " + name + "'s \"sha256\" is not 64 lowercase hex digits");
        if (!paths.insert(entry.path).second)
            return fields.refuse("the entry " + name + " is listed twice");
    }
    if (!paths.contains(record.installer_name))
        return fields.refuse("the installer " + quoted_name(record.installer_name) + " is not the path of any entry");
    return {};
}

enum class ImageProof { description, whole_package };

Result<PackageRecord> read_record(const fs::path& location, ImageProof proof)
{
    // A record is JSON text, an object; an image starts with "MZ", and
    // whatever is neither is left to the image reader's refusals.
    std::vector<std::byte> bytes = VELLUMARY_TRY(read_file(location));
    if (!bytes.empty() && bytes.front() == std::byte{'{'})
        return parse_record_json({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, location.native());
    const BootstrapperImage image = VELLUMARY_TRY(BootstrapperImage::from_bytes(std::move(bytes), location.native()));
    if (proof == ImageProof::whole_package)
        VELLUMARY_CHECK(verify_package(image.package(), location.native()));
    return record_of(image.package(), image.tool_version());
}

}  // namespace

Result<PackageRecord> parse_record_json(std::string_view text, std::string_view subject)
{
    const auto document = read_json(text);
    if (!document)
        return not_a_record(subject, document.error());
    const Fields fields(subject);
    PackageRecord record = VELLUMARY_TRY(record_fields(*document, fields));
    VELLUMARY_CHECK(check_package(record, fields));
    return record;
}

Result<PackageRecord> read_package_record(const fs::path& location)
{
    return read_record(location, ImageProof::description);
}

Result<PackageRecord> read_proven_package_record(const fs::path& location)
{
    return read_record(location, ImageProof::whole_package);
}

bool is_digest(std::string_view text) noexcept
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace vellumary::pack
