#pragma once

#include "base/result.hpp"
#include "package/package.hpp"

#include <cstddef>
#include <functional>
#include <span>

namespace vellumary {

// Called once for every entry of a verified group, in visit order, with bytes
// whose size and SHA-256 equal the entry's. The view dies with the call.
using EntryAction = std::function<Result<void>(const ManifestEntry& entry, std::span<const std::byte> bytes)>;

// Proves the package: the stream digest and every entry first, then the
// payload decoded once, group by group, each group checked against its
// entries and handed to the action (when there is one), then the total
// size, the end of the stream and the payload digest. The first failure
// ends the walk; actions already run keep their effects.
[[nodiscard]] Result<void> walk_payload(const EmbeddedPackage& package, const EntryAction& action = {});

}  // namespace vellumary
