#pragma once

// What the payload walk may hand its action, judged from outside the walk.
// The action is where unverified bytes would do harm (install mode writes
// them into the cache), so every call must come after everything the walk
// proves about that entry: its bytes are its group's, as many as the entry
// records, hashing to the entry's digest, at the place the groups laid end to
// end from 0 give it. The calls follow the stored order (by offset, a group's
// members in manifest order); an accepted package hands over every entry
// once; a refused one hands over nothing of the entry or group it was refused
// for, nor anything after it, and nothing at all when it was refused before
// decoding. The host's crafted-package test and the verify_image fuzzer share
// these rules.

#include "package/package.hpp"
#include "solid/payload_walk.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <numeric>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vellumary::handover {

// SHA-256 as 64 lowercase hex characters, by whatever hashes on the machine.
using DigestFunction = std::function<std::string(std::span<const std::byte>)>;

// One call of the action as the recorder saw it.
struct Call {
    const ManifestEntry* entry;
    std::uint64_t size;  // bytes handed over
    std::string digest;  // their SHA-256
};

// An action that accepts everything and keeps what it was handed.
struct Recorder {
    explicit Recorder(DigestFunction digest_function) : digest(std::move(digest_function)) {}

    [[nodiscard]] EntryAction action()
    {
        return [this](const ManifestEntry& entry, std::span<const std::byte> bytes) -> Result<void> {
            calls.push_back({&entry, bytes.size(), digest(bytes)});
            return {};
        };
    }

    DigestFunction digest;
    std::vector<Call> calls;
};

// The stored order, found here rather than through visit_order: indices by
// offset, equal offsets in manifest order.
[[nodiscard]] inline std::vector<const ManifestEntry*> stored_order(PackageManifest manifest)
{
    std::vector<std::size_t> indices(manifest.size());
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    std::sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
        return manifest[a].offset != manifest[b].offset ? manifest[a].offset < manifest[b].offset : a < b;
    });
    std::vector<const ManifestEntry*> order;
    for (const std::size_t i : indices)
        order.push_back(&manifest[i]);
    return order;
}

// Where the walk stopped. accepted: it proved the package; fault: what it
// refused the package for, when the walk says (nullptr when it does not, or
// when the action or the hashing failed).
struct Outcome {
    bool accepted;
    const WalkFault* fault = nullptr;
};

[[nodiscard]] inline Outcome outcome_of(const std::expected<void, WalkFailure>& walked)
{
    if (walked)
        return {true};
    return {false, std::get_if<WalkFault>(&walked.error())};
}

// Empty when the calls are what the walk may make for its outcome; otherwise
// what is wrong with them, to print.
[[nodiscard]] inline std::string fault_in(const EmbeddedPackage& package, std::span<const Call> calls, Outcome outcome)
{
    const std::vector<const ManifestEntry*> order = stored_order(package.manifest);
    auto name = [](const ManifestEntry* entry) {
        std::string quoted(1, '"');
        quoted.append(entry->path);
        quoted.push_back('"');
        return quoted;
    };
    if (calls.size() > order.size())
        return "the action was called " + std::to_string(calls.size()) + " times for " + std::to_string(order.size()) +
               " entries";

    std::uint64_t group_offset = 0;
    std::uint64_t group_size = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& call = calls[i];
        const ManifestEntry* entry = call.entry;
        if (entry != order[i])
            return "call " + std::to_string(i) + " handed over " + name(entry) + " where the stored order has " +
                   name(order[i]);
        if (call.size != entry->size)
            return name(entry) + " was handed " + std::to_string(call.size) + " bytes; it records " +
                   std::to_string(entry->size);
        if (call.digest != entry->digest)
            return name(entry) + " was handed bytes whose SHA-256 is " + call.digest + "; it records " +
                   std::string(entry->digest);
        if (i > 0 && entry->offset == group_offset) {
            if (entry->size != group_size)
                return name(entry) + " was handed over, a member of another size than its group";
            continue;
        }
        const std::uint64_t place = i == 0 ? 0 : group_offset + group_size;
        if (entry->offset != place)
            return name(entry) + " was handed over at offset " + std::to_string(entry->offset) +
                   ", where the groups before it end at " + std::to_string(place);
        group_offset = entry->offset;
        group_size = entry->size;
    }

    if (outcome.accepted) {
        if (calls.size() != order.size())
            return "an accepted package handed over " + std::to_string(calls.size()) + " of " +
                   std::to_string(order.size()) + " entries";
        return {};
    }
    if (outcome.fault == nullptr)
        return {};
    const WalkFault& fault = *outcome.fault;
    if ((fault.check == WalkCheck::stream_digest || fault.check == WalkCheck::entry_rule) && !calls.empty())
        return "a package refused before decoding handed over " + name(calls.front().entry);
    if (fault.entry != nullptr) {
        // An entry fault names the entry, a group fault the group's first in
        // stored order: neither, nor anything after it, may have been handed over.
        const auto at = std::find(order.begin(), order.end(), fault.entry);
        if (at == order.end())
            return "the walk's fault names an entry outside the manifest";
        const auto position = static_cast<std::size_t>(at - order.begin());
        if (calls.size() > position)
            return "the walk refused the package at " + name(fault.entry) + " after handing over " +
                   name(calls[position].entry);
    }
    return {};
}

}  // namespace vellumary::handover
