#pragma once

#include "pack/pack_error.hpp"
#include "package/package.hpp"

namespace vellumary::pack {

// Proves package on the build machine as the bootstrapper's verification
// mode does, with the same checks in the same order: the stream's digest,
// every entry against the entry rule, then the stream decoded once (one XZ
// stream, within the bootstrapper's decoder memory limit), group by group in
// visit order, each group starting at the running offset and matching the
// size and digest of every entry in it, then the total size, the end of the
// stream and the payload's digest. The first failure ends the proof; its text
// starts with the class of failure the bootstrapper reports for it (see
// messages.hpp), then says exactly what differs. subject names the image.
[[nodiscard]] Result<> verify_package(const EmbeddedPackage& package, std::string_view subject);

}  // namespace vellumary::pack
