#pragma once

// The Authenticode signature a signed image carries in its certificate
// table, read with libcrypto: who signed, with which digest, since when (a
// time stamp), and whether the signature's own bytes were made by the key of
// the certificate it names. Whether the signature covers the image's bytes
// and chains to a trusted authority is the signing tool's verification and
// the release room's check; this reads.

#include "pack/common/pack_error.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pack {

struct ImageSignature {
    std::string signer_subject;  // one line, RFC 2253 order
    std::string signer_issuer;
    std::string digest;  // the signer's digest algorithm, "SHA256"
    // When a time-stamp authority vouched for the signature (RFC 3161 or
    // the older countersignature), in UTC, "YYYY-MM-DD hh:mm:ss UTC".
    std::optional<std::string> time_stamp;
    // The signer's certificate, DER, as the signature carries it.
    std::vector<std::byte> signer_certificate;
    // Every certificate the signature carries (the signer's and its chain), DER.
    std::vector<std::vector<std::byte>> certificates;
    // Whether the signer's signed attributes verify with the public key of
    // signer_certificate: false when the key that signed is not that
    // certificate's.
    bool signed_by_certificate_key = false;
};

// The signature of the PE image image (the whole file), or nothing when it
// has no certificate table. Refuses, naming subject, a certificate table
// outside the file or one that holds no PKCS#7 signature libcrypto can read.
[[nodiscard]] Result<std::optional<ImageSignature>> read_image_signature(std::span<const std::byte> image,
                                                                         std::string_view subject);

// The lines inspect shows for a signature: signer, issuer, digest, time stamp.
[[nodiscard]] std::string signature_text(const ImageSignature& signature);

}  // namespace vellumary::pack
