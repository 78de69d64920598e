#pragma once

#include "base/result.hpp"
#include "package/package.hpp"
#include "solid/payload_walk.hpp"

namespace vellumary {

// The payload walk (see walk_package) over CNG, its fault given as the
// bootstrapper's catalogue text. A failure of the hashing or of the action
// comes back unchanged.
[[nodiscard]] Result<void> walk_payload(const EmbeddedPackage& package, const EntryAction& action = {});

}  // namespace vellumary
