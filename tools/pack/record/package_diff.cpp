#include "pack/record/package_diff.hpp"

#include "pack/common/posix_file.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/image/bootstrapper_image.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

// The JSON a record is written in, read back: objects, arrays, strings,
// whole non-negative numbers, true, false and null. Enough for records; a
// record is never more than a few levels deep.
// A member is its own type, not a std::pair: a pair may not hold the value
// type while that is still being defined, and clang's checks say so.
struct JsonMember;

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    std::uint64_t number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;

    [[nodiscard]] const JsonValue* member(std::string_view name) const;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

const JsonValue* JsonValue::member(std::string_view name) const
{
    const auto found = std::ranges::find(members, name, &JsonMember::name);
    return found == members.end() ? nullptr : &found->value;
}

class JsonReader {
public:
    explicit JsonReader(std::string_view text) noexcept : text_(text) {}

    // The one value the text holds, or what is wrong and where.
    Result<JsonValue> document()
    {
        JsonValue value = VELLUMARY_TRY(read_value(0));
        skip_space();
        if (at_ != text_.size())
            return problem("text after the document");
        return value;
    }

private:
    static constexpr int max_depth = 32;

    std::unexpected<BootstrapError> problem(std::string_view what) const
    {
        return fail("byte " + std::to_string(at_) + ": " + std::string(what));
    }

    void skip_space() noexcept
    {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }

    bool take(std::string_view word) noexcept
    {
        if (text_.substr(at_).starts_with(word)) {
            at_ += word.size();
            return true;
        }
        return false;
    }

    Result<JsonValue> read_value(int depth)
    {
        if (depth > max_depth)
            return problem("nested too deeply");
        skip_space();
        JsonValue value;
        if (at_ == text_.size())
            return problem("a value is missing");
        const char next = text_[at_];
        if (next == '{') {
            value.kind = JsonValue::Kind::object;
            ++at_;
            skip_space();
            if (take("}"))
                return value;
            do {
                skip_space();
                std::string name = VELLUMARY_TRY(read_string());
                skip_space();
                if (!take(":"))
                    return problem("':' expected");
                JsonValue member = VELLUMARY_TRY(read_value(depth + 1));
                value.members.push_back(JsonMember{std::move(name), std::move(member)});
                skip_space();
            } while (take(","));
            if (!take("}"))
                return problem("'}' expected");
        } else if (next == '[') {
            value.kind = JsonValue::Kind::array;
            ++at_;
            skip_space();
            if (take("]"))
                return value;
            do {
                value.items.push_back(VELLUMARY_TRY(read_value(depth + 1)));
                skip_space();
            } while (take(","));
            if (!take("]"))
                return problem("']' expected");
        } else if (next == '"') {
            value.kind = JsonValue::Kind::string;
            value.text = VELLUMARY_TRY(read_string());
        } else if (next >= '0' && next <= '9') {
            value.kind = JsonValue::Kind::number;
            const std::size_t start = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
                const auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
                if (value.number > (UINT64_MAX - digit) / 10)
                    return problem("number too large");
                value.number = value.number * 10 + digit;
                ++at_;
            }
            if ((at_ - start > 1 && text_[start] == '0') ||
                (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')))
                return problem("not a whole number");
        } else if (take("true") || take("false")) {
            value.kind = JsonValue::Kind::boolean;
        } else if (take("null")) {
            value.kind = JsonValue::Kind::null;
        } else {
            return problem("not a JSON value");
        }
        return value;
    }

    Result<unsigned> read_hex4()
    {
        if (text_.size() - at_ < 4)
            return problem("\\u needs four hex digits");
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<unsigned>(c - 'A' + 10);
            else
                return problem("\\u needs four hex digits");
        }
        return code;
    }

    static void append_utf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    Result<std::string> read_string()
    {
        if (!take("\""))
            return problem("'\"' expected");
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            const char c = text_[at_++];
            if (static_cast<unsigned char>(c) < 0x20)
                return problem("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ == text_.size())
                break;
            const char escape = text_[at_++];
            switch (escape) {
            case '"':
            case '\\':
            case '/': out += escape; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned code = VELLUMARY_TRY(read_hex4());
                if (code >= 0xD800 && code < 0xDC00 && take("\\u")) {
                    const unsigned low = VELLUMARY_TRY(read_hex4());
                    if (low < 0xDC00 || low >= 0xE000)
                        return problem("a lone surrogate");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xD800 && code < 0xE000) {
                    return problem("a lone surrogate");
                }
                append_utf8(out, code);
                break;
            }
            default: return problem("an unknown escape");
            }
        }
        if (!take("\""))
            return problem("the string does not end");
        return out;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

class RecordFields {
public:
    explicit RecordFields(std::string_view subject) noexcept : subject_(subject) {}

    Result<const JsonValue*> field(const JsonValue& object, std::string_view name, JsonValue::Kind kind) const
    {
        const JsonValue* value = object.kind == JsonValue::Kind::object ? object.member(name) : nullptr;
        if (value == nullptr || value->kind != kind)
            return refusal(subject_,
                           "is not a package record: \"" + std::string(name) + "\" is missing or of the wrong kind");
        return value;
    }
    Result<std::string> text(const JsonValue& object, std::string_view name) const
    {
        return VELLUMARY_TRY(field(object, name, JsonValue::Kind::string))->text;
    }
    Result<std::uint64_t> number(const JsonValue& object, std::string_view name) const
    {
        return VELLUMARY_TRY(field(object, name, JsonValue::Kind::number))->number;
    }

private:
    std::string_view subject_;
};

DiffedFile diffed(const PackedEntry& entry)
{
    return DiffedFile{entry.path, entry.size, entry.digest};
}

std::string file_text(const DiffedFile& file)
{
    return std::to_string(file.size) + " bytes, " + file.digest;
}

std::string file_json(const DiffedFile& file)
{
    return "{\"path\": " + json_string(file.path) + ", \"size\": " + std::to_string(file.size) +
           ", \"sha256\": " + json_string(file.digest) + "}";
}

template <typename Item, typename Format>
std::string json_list(const std::vector<Item>& items, Format format)
{
    if (items.empty())
        return "[]";
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "\n    " : ",\n    ") + format(items[i]);
    return text + "\n  ]";
}

bool starts_like_record(const fs::path& location)
{
    const UniqueFd fd(::open(location.c_str(), O_RDONLY | O_CLOEXEC));
    char first = 0;
    if (!fd.valid() || ::read(fd.get(), &first, 1) != 1)
        return false;
    return first == '{';
}

}  // namespace

Result<PackageRecord> parse_record_json(std::string_view text, std::string_view subject)
{
    JsonReader reader(text);
    const auto document = reader.document();
    if (!document)
        return refusal(subject, "is not a package record: not JSON (" + document.error().text() + ")");
    const RecordFields fields(subject);
    if (VELLUMARY_TRY(fields.text(*document, "tool")) != "vellumary-pack")
        return refusal(subject, "is not a package record: \"tool\" is not vellumary-pack");
    PackageRecord record;
    record.tool_version = VELLUMARY_TRY(fields.text(*document, "tool_version"));
    record.package_id = VELLUMARY_TRY(fields.text(*document, "package_id"));
    record.installer_name = VELLUMARY_TRY(fields.text(*document, "installer"));
    const JsonValue* stream = VELLUMARY_TRY(fields.field(*document, "stream", JsonValue::Kind::object));
    record.stream_size = VELLUMARY_TRY(fields.number(*stream, "size"));
    record.stream_digest = VELLUMARY_TRY(fields.text(*stream, "sha256"));
    const JsonValue* payload = VELLUMARY_TRY(fields.field(*document, "payload", JsonValue::Kind::object));
    record.payload_size = VELLUMARY_TRY(fields.number(*payload, "size"));
    record.payload_digest = VELLUMARY_TRY(fields.text(*payload, "sha256"));
    const JsonValue* entries = VELLUMARY_TRY(fields.field(*document, "entries", JsonValue::Kind::array));
    for (const JsonValue& entry : entries->items) {
        record.entries.push_back(PackedEntry{
            .path = VELLUMARY_TRY(fields.text(entry, "path")),
            .digest = VELLUMARY_TRY(fields.text(entry, "sha256")),
            .offset = VELLUMARY_TRY(fields.number(entry, "offset")),
            .size = VELLUMARY_TRY(fields.number(entry, "size")),
        });
    }
    return record;
}

Result<PackageRecord> read_package_record(const fs::path& location)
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
    return record_of(image->package(), image->tool_version());
}

PackageDiff diff_packages(const PackageRecord& before, const PackageRecord& after)
{
    PackageDiff diff;
    diff.old_id = before.package_id;
    diff.new_id = after.package_id;
    std::map<std::string_view, const PackedEntry*> old_files;
    std::map<std::string_view, const PackedEntry*> new_files;
    for (const PackedEntry& entry : before.entries)
        old_files.emplace(entry.path, &entry);
    for (const PackedEntry& entry : after.entries)
        new_files.emplace(entry.path, &entry);
    for (const auto& [path, entry] : new_files) {
        const auto found = old_files.find(path);
        if (found == old_files.end())
            diff.added.push_back(diffed(*entry));
        else if (found->second->size != entry->size || found->second->digest != entry->digest)
            diff.changed.push_back(ChangedFile{diffed(*found->second), diffed(*entry)});
    }
    for (const auto& [path, entry] : old_files) {
        if (!new_files.contains(path))
            diff.removed.push_back(diffed(*entry));
    }
    const auto paths = [](const PackageRecord& record) {
        std::vector<std::string_view> order;
        for (const PackedEntry& entry : record.entries)
            order.push_back(entry.path);
        return order;
    };
    diff.order_changed = diff.added.empty() && diff.removed.empty() && paths(before) != paths(after);
    diff.installer_changed = before.installer_name != after.installer_name;
    return diff;
}

std::string diff_text(const PackageDiff& diff, std::string_view old_name, std::string_view new_name)
{
    std::string text;
    text += "old  " + diff.old_id + "  " + quoted_name(old_name) + "\n";
    text += "new  " + diff.new_id + "  " + quoted_name(new_name) + "\n";
    for (const DiffedFile& file : diff.added)
        text += "added    " + quoted_name(file.path) + "  " + file_text(file) + "\n";
    for (const DiffedFile& file : diff.removed)
        text += "removed  " + quoted_name(file.path) + "  " + file_text(file) + "\n";
    for (const ChangedFile& file : diff.changed)
        text += "changed  " + quoted_name(file.after.path) + "  " + file_text(file.before) + " -> " +
                file_text(file.after) + "\n";
    if (diff.order_changed)
        text += "the stored order differs\n";
    if (diff.installer_changed)
        text += "the installer's name differs\n";
    if (diff.same())
        text += "the packages are the same\n";
    else
        text += std::to_string(diff.added.size()) + " added, " + std::to_string(diff.removed.size()) + " removed, " +
                std::to_string(diff.changed.size()) + " changed\n";
    return text;
}

std::string diff_json(const PackageDiff& diff, std::string_view old_name, std::string_view new_name)
{
    std::string text = "{\n";
    text += "  \"old\": {\"file\": " + json_string(old_name) + ", \"package_id\": " + json_string(diff.old_id) + "},\n";
    text += "  \"new\": {\"file\": " + json_string(new_name) + ", \"package_id\": " + json_string(diff.new_id) + "},\n";
    text += std::string("  \"same\": ") + (diff.same() ? "true" : "false") + ",\n";
    text += "  \"added\": " + json_list(diff.added, file_json) + ",\n";
    text += "  \"removed\": " + json_list(diff.removed, file_json) + ",\n";
    text += "  \"changed\": " +
            json_list(diff.changed,
                      [](const ChangedFile& file) {
                          return "{\"path\": " + json_string(file.after.path) +
                                 ", \"old\": {\"size\": " + std::to_string(file.before.size) +
                                 ", \"sha256\": " + json_string(file.before.digest) +
                                 "}, \"new\": {\"size\": " + std::to_string(file.after.size) +
                                 ", \"sha256\": " + json_string(file.after.digest) + "}}";
                      }) +
            ",\n";
    text += std::string("  \"order_changed\": ") + (diff.order_changed ? "true" : "false") + "\n";
    text += "}\n";
    return text;
}

}  // namespace vellumary::pack
