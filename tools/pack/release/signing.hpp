#pragma once

// A release signed as it is placed: the built image is signed in a private
// scratch folder by osslsigncode (run as a child process, the PIN or
// password handed over through a pipe, never on its command line), the
// signed image is verified, and only then is it placed with its record and
// debug file as one set (place_release). Nothing unsigned ever takes the
// release's name, and a signing or a verification that fails leaves the
// previous release as it was.
//
// The signature is only appended: the image's sections, the package in its
// read-only data and therefore the record and the debug link are the built
// image's, and removing the signature gives the built image back byte for
// byte (checked before placing), so a signed release can be compared with
// an unsigned rebuild.

#include "pack/common/pack_error.hpp"
#include "pack/release/place_release.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vellumary::pack {

struct SigningOptions {
    // A key on a token: its PKCS#11 module and the key's pkcs11: URI; the
    // certificate from a file, or from the token beside the key.
    std::optional<std::filesystem::path> pkcs11_module;
    std::string key_uri;
    std::optional<std::filesystem::path> certificate;
    // Or a PKCS#12 file holding key and certificate, for tests and internal
    // signers.
    std::optional<std::filesystem::path> pkcs12;
    // The token's PIN or the PKCS#12 file's password: its first line; "-"
    // reads standard input.
    std::filesystem::path pin_file;
    // An RFC 3161 time-stamp server; empty signs without a time stamp.
    std::string timestamp_url;
    // The authorities the signer's and the time stamp's chains must lead
    // to; the system's when absent.
    std::optional<std::filesystem::path> ca_file;
};

// Checks the output as place_release would, signs built.image, verifies the
// signed image (the signature over the image, the signer's certificate with
// code-signing usage, valid now and chaining to a trusted authority, the
// key that signed being the certificate's, the time stamp when a server was
// given, the package as verify proves it, the signature's removal giving
// built.image back) and places it with the record and the debug file.
// Refuses, naming the cause and touching nothing at the output, when any of
// it fails.
[[nodiscard]] Result<> place_signed_release(const BuiltRelease& built, const std::filesystem::path& output,
                                            const SigningOptions& signing, const PlaceOptions& options = {});

}  // namespace vellumary::pack
