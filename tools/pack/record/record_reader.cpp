// The release record read back: nlohmann-json reads the JSON, this file the
// record. The refusals keep the words and byte positions the tool has always
// printed for a broken record, so a script or a person comparing them sees
// no change; see DocumentReader for how nlohmann's stopping points become
// those positions.

#include "base/utf.hpp"
#include "pack/common/messages.hpp"
#include "pack/common/posix_file.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/image/bootstrapper_image.hpp"
#include "pack/image/verify.hpp"
#include "pack/record/package_record.hpp"
#include "package/package.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <expected>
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

using namespace messages::record_file;

// A record is a few levels deep; deeper text is not one.
constexpr std::size_t max_depth = 32;

bool is_space(char c) noexcept
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Where a record's JSON first breaks its rules, and how.
struct JsonFault {
    std::size_t byte;
    std::string_view what;
};

std::string not_json(const JsonFault& fault)
{
    return std::string(not_a_record) + "not JSON (byte " + std::to_string(fault.byte) + ": " + std::string(fault.what) +
           ")";
}

// The text with each byte that begins no well-formed UTF-8 character made
// '~', and where the first such byte was. Like such a byte, '~' is no JSON
// token, no escape and no hex digit, and a string keeps it as it is, so every
// other fault is found where it lies in the bytes given; the record is
// refused for the first one once it is otherwise readable.
struct ReadableText {
    std::string text;
    std::optional<std::size_t> first_ill_formed;
};

ReadableText readable_text(std::string_view text)
{
    ReadableText readable{std::string(text), std::nullopt};
    for (std::size_t at = 0; at < text.size();) {
        if (const auto character = decode_one_utf8(text.substr(at))) {
            at += character->length;
            continue;
        }
        readable.text[at] = '~';
        if (!readable.first_ill_formed)
            readable.first_ill_formed = at;
        ++at;
    }
    return readable;
}

// A number of a record: decimal digits without sign, leading zero, fraction
// or exponent, below 2^64.
struct WholeNumber {
    std::uint64_t value;
    std::size_t end;
};

// Reads JSON from nlohmann's SAX events into a document whose numbers are
// whole numbers and whose depth is at most max_depth, keeping the first value
// of a name given twice. On a fault it names the byte the tool has always
// named, which is rarely where nlohmann stops, so it follows the tokens
// itself: after each event, at_ is the end of the token reported, and what
// nlohmann read between two events is space and at most one ',' or ':' it
// has already checked.
class DocumentReader {
public:
    explicit DocumentReader(std::string_view text) noexcept : text_(text) {}

    // The document the text holds, or where and how it first fails.
    [[nodiscard]] std::expected<Json, JsonFault> read()
    {
        // nlohmann skips a byte order mark, which is no JSON value.
        if (text_.starts_with("\xEF\xBB\xBF"))
            return std::unexpected(JsonFault{0, not_a_value});
        if (!Json::sax_parse(text_.begin(), text_.end(), this, Json::input_format_t::json, true, false))
            return std::unexpected(*fault_);
        // nlohmann takes a NUL byte for the end of the text.
        const std::size_t end = skip_space(at_);
        if (end != text_.size())
            return std::unexpected(JsonFault{end, text_after_document});
        return std::move(document_);
    }

    // The first name given twice in one object, if any.
    [[nodiscard]] const std::optional<std::string>& repeated_name() const noexcept { return repeated_name_; }

    // nlohmann's SAX interface; false stops the parse, with fault_ set.
    bool null() { return literal(nullptr, 4); }
    bool boolean(bool value) { return literal(value, value ? 4 : 5); }
    bool number_integer(Json::number_integer_t) { return number(); }
    bool number_unsigned(Json::number_unsigned_t) { return number(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return number(); }
    bool binary(Json::binary_t&) { return false; }  // only binary formats have them
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool string(Json::string_t& value)
    {
        if (!begin_value())
            return false;
        place() = std::move(value);
        finish(string_end(start_));
        return true;
    }

    bool key(Json::string_t& name)
    {
        name_ = std::move(name);
        at_ = string_end(token_start());
        last_ = Last::name;
        return true;
    }

    bool parse_error(std::size_t read, const std::string&, const Json::exception& error)
    {
        fault_ = syntax_fault(read, error.what());
        return false;
    }

private:
    // The last token an event reported.
    enum class Last { nothing, opened, name, value };

    std::size_t skip_space(std::size_t at) const noexcept
    {
        while (at < text_.size() && is_space(text_[at]))
            ++at;
        return at;
    }

    // Where the tool has always said a value that comes next begins when it
    // lies too deep: right after the ',' or ':' before it, or after the space
    // behind '['.
    std::size_t value_site() const noexcept
    {
        const std::size_t next = skip_space(at_);
        return next < text_.size() && (text_[next] == ',' || text_[next] == ':') ? next + 1 : next;
    }

    std::size_t token_start() const noexcept { return skip_space(value_site()); }

    // The byte after the string that starts at start, which nlohmann has read
    // whole: its escapes are well-formed, so a quote after a backslash is one.
    std::size_t string_end(std::size_t start) const noexcept
    {
        std::size_t at = start + 1;
        while (at < text_.size() && text_[at] != '"')
            at += text_[at] == '\\' ? 2 : 1;
        return at + 1;
    }

    std::expected<WholeNumber, JsonFault> whole_number(std::size_t start) const
    {
        // No value of a record starts with a sign.
        if (text_[start] == '-')
            return std::unexpected(JsonFault{start, not_a_value});
        std::uint64_t value = 0;
        std::size_t at = start;
        for (; at < text_.size() && is_digit(text_[at]); ++at) {
            const auto digit = static_cast<std::uint64_t>(text_[at] - '0');
            if (value > (UINT64_MAX - digit) / 10)
                return std::unexpected(JsonFault{at, number_too_large});
            value = value * 10 + digit;
        }
        if ((at - start > 1 && text_[start] == '0') ||
            (at < text_.size() && (text_[at] == '.' || text_[at] == 'e' || text_[at] == 'E')))
            return std::unexpected(JsonFault{at, not_whole_number});
        return WholeNumber{value, at};
    }

    // Starts the value of the next event at start_; false when it lies too deep.
    bool begin_value()
    {
        const std::size_t site = value_site();
        if (open_.size() > max_depth) {
            fault_ = JsonFault{site, nested_too_deeply};
            return false;
        }
        start_ = skip_space(site);
        return true;
    }

    // Where the value begun goes: the document, the next item of an array,
    // or the member of the name just read. A name given twice keeps its first
    // value; the second is read into a discarded place, which stays where it
    // is (a deque), since a container of it may be open.
    Json& place()
    {
        if (open_.empty())
            return document_;
        Json& parent = *open_.back();
        if (parent.is_array())
            return parent.emplace_back();
        const auto [member, added] = parent.emplace(name_, nullptr);
        if (added)
            return *member;
        if (!repeated_name_)
            repeated_name_ = name_;
        return discarded_.emplace_back();
    }

    void finish(std::size_t end) noexcept
    {
        at_ = end;
        last_ = Last::value;
    }

    bool literal(Json value, std::size_t length)
    {
        if (!begin_value())
            return false;
        place() = std::move(value);
        finish(start_ + length);
        return true;
    }

    // nlohmann reads "-1", "1.5" and "1e5" as numbers, and "01" as two; the
    // whole number starting there decides in every case.
    bool number()
    {
        if (!begin_value())
            return false;
        const auto number = whole_number(start_);
        if (!number) {
            fault_ = number.error();
            return false;
        }
        place() = number->value;
        finish(number->end);
        return true;
    }

    bool open(Json container)
    {
        if (!begin_value())
            return false;
        Json& placed = place();
        placed = std::move(container);
        open_.push_back(&placed);
        at_ = start_ + 1;
        last_ = Last::opened;
        return true;
    }

    bool close()
    {
        open_.pop_back();
        finish(skip_space(at_) + 1);
        return true;
    }

    // The fault of a text nlohmann stopped reading after read bytes (one
    // more when it met the end), in the token after the last event.
    JsonFault syntax_fault(std::size_t read, std::string_view message) const
    {
        const std::size_t next = skip_space(at_);
        const auto separator = [&](char c) { return next < text_.size() && text_[next] == c; };
        switch (last_) {
        case Last::nothing: return value_fault(at_, read, message);
        case Last::opened:
            return open_.back()->is_array() ? value_fault(next, read, message) : name_fault(next, read, message);
        case Last::name: return separator(':') ? value_fault(next + 1, read, message) : JsonFault{next, colon_expected};
        case Last::value:
            if (open_.empty())
                return JsonFault{next, text_after_document};
            if (!separator(','))
                return JsonFault{next, open_.back()->is_array() ? bracket_expected : brace_expected};
            return open_.back()->is_array() ? value_fault(next + 1, read, message)
                                            : name_fault(skip_space(next + 1), read, message);
        }
        return JsonFault{next, not_a_value};
    }

    // A value was due at site.
    JsonFault value_fault(std::size_t site, std::size_t read, std::string_view message) const
    {
        if (open_.size() > max_depth)
            return JsonFault{site, nested_too_deeply};
        const std::size_t start = skip_space(site);
        if (start == text_.size())
            return JsonFault{start, value_missing};
        if (text_[start] == '"')
            return string_fault(read, message);
        if (text_[start] == '-' || is_digit(text_[start])) {
            if (const auto number = whole_number(start); !number)
                return number.error();
        }
        return JsonFault{start, not_a_value};
    }

    // A member's name was due at start.
    JsonFault name_fault(std::size_t start, std::size_t read, std::string_view message) const
    {
        if (start < text_.size() && text_[start] == '"')
            return string_fault(read, message);
        return JsonFault{start, quote_expected};
    }

    // nlohmann refused a string after reading the byte before read; message
    // says why, then quotes what it read, which is not to be taken for why.
    JsonFault string_fault(std::size_t read, std::string_view message) const
    {
        constexpr std::string_view lead = "invalid string: ";
        const std::size_t why = message.find(lead);
        const std::string_view reason = why == std::string_view::npos ? "" : message.substr(why + lead.size());
        const auto says = [&](std::string_view words) { return reason.starts_with(words); };
        const std::size_t size = text_.size();
        if (says("control character"))
            return JsonFault{read, control_character};
        if (says("forbidden character after backslash"))
            return read > size ? JsonFault{size, string_unended} : JsonFault{read, unknown_escape};
        if (says("'\\u' must be followed by 4 hex digits")) {
            // With fewer than four bytes left, the fault is named right after
            // the "\u"; hex digits hold no 'u', so the last one before the
            // byte refused is the escape's.
            const std::size_t digits = text_.rfind('u', read - 2) + 1;
            return JsonFault{size - digits < 4 ? digits : read, hex_digits_expected};
        }
        if (says("surrogate U+DC00..U+DFFF must follow"))
            return JsonFault{read, lone_surrogate};
        if (says("surrogate U+D800..U+DBFF must be followed")) {
            // After a high surrogate nlohmann read a whole "\uXXXX" that is
            // no low one, or one or two bytes that begin none; the tool has
            // always named the byte after the last hex digit it took.
            if (read >= 6 && read <= size && text_[read - 6] == '\\' && text_[read - 5] == 'u')
                return JsonFault{read, lone_surrogate};
            return JsonFault{text_[read - 2] == '\\' ? read - 2 : read - 1, lone_surrogate};
        }
        return JsonFault{size, string_unended};
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t start_ = 0;  // of the value begun
    Last last_ = Last::nothing;
    Json document_;
    std::vector<Json*> open_;  // the containers being read, innermost last
    std::string name_;         // of the member being read
    std::deque<Json> discarded_;
    std::optional<std::string> repeated_name_;
    std::optional<JsonFault> fault_;
};

class RecordFields {
public:
    explicit RecordFields(std::string_view subject) noexcept : subject_(subject) {}

    Result<const Json*> field(const Json& object, std::string_view name, Json::value_t kind) const
    {
        if (object.is_object()) {
            const auto found = object.find(std::string(name));
            if (found != object.end() && found->type() == kind)
                return &*found;
        }
        std::string problem = "\"";
        problem += name;
        problem += '"';
        problem += field_missing;
        return refuse(problem);
    }
    Result<std::string> text(const Json& object, std::string_view name) const
    {
        return VELLUMARY_TRY(field(object, name, Json::value_t::string))->get_ref<const std::string&>();
    }
    Result<std::uint64_t> number(const Json& object, std::string_view name) const
    {
        return VELLUMARY_TRY(field(object, name, Json::value_t::number_unsigned))->get<std::uint64_t>();
    }

    std::unexpected<Failure> refuse(std::string_view problem) const
    {
        return refusal(subject_, std::string(not_a_record) + std::string(problem));
    }

private:
    std::string_view subject_;
};

// The fields of the record, in the order the tool has always looked for them.
Result<PackageRecord> record_fields(const Json& document, const RecordFields& fields)
{
    if (VELLUMARY_TRY(fields.text(document, "tool")) != "vellumary-pack")
        return fields.refuse(tool_not_ours);
    PackageRecord record;
    record.tool_version = VELLUMARY_TRY(fields.text(document, "tool_version"));
    record.package_id = VELLUMARY_TRY(fields.text(document, "package_id"));
    record.installer_name = VELLUMARY_TRY(fields.text(document, "installer"));
    const Json* stream = VELLUMARY_TRY(fields.field(document, "stream", Json::value_t::object));
    record.stream_size = VELLUMARY_TRY(fields.number(*stream, "size"));
    record.stream_digest = VELLUMARY_TRY(fields.text(*stream, "sha256"));
    const Json* payload = VELLUMARY_TRY(fields.field(document, "payload", Json::value_t::object));
    record.payload_size = VELLUMARY_TRY(fields.number(*payload, "size"));
    record.payload_digest = VELLUMARY_TRY(fields.text(*payload, "sha256"));
    const Json* entries = VELLUMARY_TRY(fields.field(document, "entries", Json::value_t::array));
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

bool is_digest(std::string_view text) noexcept
{
    return text.size() == 64 && std::ranges::all_of(text, [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

bool is_version(std::string_view text) noexcept
{
    return !text.empty() && text.size() <= 16 && std::ranges::all_of(text, [](char c) { return c >= ' ' && c <= '~'; });
}

// What a build's package always is, so that whoever reads a record can rely
// on it as on one the build has just made.
Result<> check_package(const PackageRecord& record, const RecordFields& fields)
{
    if (!is_version(record.tool_version))
        return fields.refuse(version_invalid);
    const std::pair<std::string_view, std::string_view> digests[] = {
        {"\"package_id\"", record.package_id},
        {"the stream's \"sha256\"", record.stream_digest},
        {"the payload's \"sha256\"", record.payload_digest},
    };
    for (const auto& [name, digest] : digests) {
        if (!is_digest(digest))
            return fields.refuse(std::string(name) + std::string(digest_invalid));
    }
    std::set<std::string_view> paths;
    for (const PackedEntry& entry : record.entries) {
        const std::string name = "the entry " + quoted_name(entry.path);
        if (!entry_is_valid(ManifestEntry{entry.path, entry.digest, entry.offset, entry.size}, record.payload_size))
            return fields.refuse(name + std::string(entry_rule_failed) + std::to_string(record.payload_size) +
                                 " bytes)");
        if (!is_digest(entry.digest))
            return fields.refuse(name + "'s \"sha256\"" + std::string(digest_invalid));
        if (!paths.insert(entry.path).second)
            return fields.refuse(name + std::string(entry_repeated));
    }
    if (!paths.contains(record.installer_name))
        return fields.refuse("the installer " + quoted_name(record.installer_name) + std::string(installer_absent));
    return {};
}

bool starts_like_record(const fs::path& location)
{
    const UniqueFd fd(::open(location.c_str(), O_RDONLY | O_CLOEXEC));
    char first = 0;
    if (!fd.valid() || ::read(fd.get(), &first, 1) != 1)
        return false;
    return first == '{';
}

enum class ImageProof { description, whole_package };

Result<PackageRecord> read_record(const fs::path& location, ImageProof proof)
{
    // An image starts with "MZ", a record with "{". Whatever is neither is
    // left to BootstrapperImage, which refuses it with its own reasons.
    if (starts_like_record(location)) {
        const std::string text = VELLUMARY_TRY(read_text_file(location));
        return parse_record_json(text, location.native());
    }
    const auto image = BootstrapperImage::read(location);
    if (!image)
        return std::unexpected(image.error());
    if (proof == ImageProof::whole_package)
        VELLUMARY_CHECK(verify_package(image->package(), location.native()));
    return record_of(image->package(), image->tool_version());
}

}  // namespace

Result<PackageRecord> parse_record_json(std::string_view text, std::string_view subject)
{
    const ReadableText readable = readable_text(text);
    DocumentReader reader(readable.text);
    const auto document = reader.read();
    if (!document)
        return refusal(subject, not_json(document.error()));
    const RecordFields fields(subject);
    PackageRecord record = VELLUMARY_TRY(record_fields(*document, fields));
    // Faults the tool once let pass come after every fault it named before,
    // so those keep their texts.
    if (readable.first_ill_formed)
        return refusal(subject, not_json(JsonFault{*readable.first_ill_formed, not_utf8}));
    if (const auto& name = reader.repeated_name())
        return fields.refuse("the name " + quoted_name(*name) + std::string(name_repeated));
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

}  // namespace vellumary::pack
