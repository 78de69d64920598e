#pragma once

// Owners of libcrypto's objects: each freed by its own function when its
// scope ends, the pointer's null the empty state; and a certificate's bytes.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace vellumary::pack {

// Frees an object of libcrypto with the function named as the argument.
template <auto release>
struct Releaser {
    template <class T>
    void operator()(T* pointer) const noexcept
    {
        release(pointer);
    }
};

// An owner of T freed with `release`.
template <class T, auto release>
using OpensslOwner = std::unique_ptr<T, Releaser<release>>;

using UniqueX509 = OpensslOwner<X509, X509_free>;
using UniqueKey = OpensslOwner<EVP_PKEY, EVP_PKEY_free>;
using UniqueBio = OpensslOwner<BIO, BIO_free>;
using UniqueDigestContext = OpensslOwner<EVP_MD_CTX, EVP_MD_CTX_free>;

// The DER encoding of a certificate, by which two are the same one; empty
// when libcrypto cannot encode it.
inline std::vector<std::byte> der_of(X509* certificate)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0)
        return {};
    const auto* begin = reinterpret_cast<const std::byte*>(der);
    std::vector<std::byte> bytes(begin, begin + length);
    OPENSSL_free(der);
    return bytes;
}

}  // namespace vellumary::pack
