#pragma once

// A signing key on a token, reached through its PKCS#11 module, looked at
// before the signing tool is given it: so that what stops a signing (no
// token, a wrong PIN, no key at the URI, a key that is not the
// certificate's) is named for what it is, and a wrong PIN is tried once,
// not once by each program that logs in.

#include "pack/common/pack_error.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pack {

struct TokenKey {
    // The certificate stored on the token beside the key (same id or
    // label), DER; empty when certificate_wanted was false.
    std::vector<std::byte> certificate;
};

// Loads module, finds the token and the private key key_uri (an RFC 7512
// pkcs11: URI) names, logs in with pin, and proves the key is the one of
// certificate (DER) by a signature of its own checked with the
// certificate's public key; with no certificate given, reads the one on the
// token and proves the key against it. Refuses, naming the module, the URI
// or pin_subject: a module that cannot be loaded, no token the URI names,
// a wrong or locked PIN, no private key or (when read from the token) no
// certificate at the URI, a key that does not match the certificate.
[[nodiscard]] Result<TokenKey> open_token_key(const std::filesystem::path& module, const std::string& key_uri,
                                              std::string_view pin, std::string_view pin_subject,
                                              const std::optional<std::vector<std::byte>>& certificate);

}  // namespace vellumary::pack
