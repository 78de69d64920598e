#pragma once

#include "pack/common/pack_error.hpp"
#include "package/package.hpp"

namespace vellumary::pack {

// Proves package on the build machine with the bootstrapper's own payload
// walk (walk_package, over libcrypto), so it finds what the bootstrapper's
// verification mode finds, in the same order. The first failure ends the
// proof; its text starts with the class of failure the bootstrapper reports
// for it (see messages.hpp), then says exactly what differs. subject names
// the image.
[[nodiscard]] Result<> verify_package(const EmbeddedPackage& package, std::string_view subject);

}  // namespace vellumary::pack
