#pragma once

// Owners of libcrypto's objects: each freed by its own function when its
// scope ends, the pointer's null the empty state.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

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

}  // namespace vellumary::pack
