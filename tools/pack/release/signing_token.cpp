#include "pack/release/signing_token.hpp"

#include "pack/common/openssl_owner.hpp"
#include "pack/common/quoted_name.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <p11-kit/p11-kit.h>
#include <p11-kit/uri.h>
#include <span>
#include <utility>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

std::string rv_text(CK_RV rv)
{
    char text[32];
    std::snprintf(text, sizeof text, "CKR 0x%08lX", static_cast<unsigned long>(rv));
    return text;
}

// The module loaded and initialised, finalised and released when it goes.
class LoadedModule {
public:
    static Result<LoadedModule> load(const fs::path& location)
    {
        CK_FUNCTION_LIST* module = p11_kit_module_load(location.c_str(), 0);
        if (module == nullptr) {
            const char* why = p11_kit_message();
            return refusal(location.native(), std::string("cannot be loaded as a PKCS#11 module: ") +
                                                  (why != nullptr ? why : "unknown error"));
        }
        if (const CK_RV rv = p11_kit_module_initialize(module); rv != CKR_OK) {
            p11_kit_module_release(module);
            return refusal(location.native(), "the PKCS#11 module does not start: " + rv_text(rv));
        }
        return LoadedModule(module);
    }
    LoadedModule(LoadedModule&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    LoadedModule& operator=(LoadedModule&&) = delete;
    ~LoadedModule()
    {
        if (module_ != nullptr) {
            (void)p11_kit_module_finalize(module_);
            p11_kit_module_release(module_);
        }
    }
    CK_FUNCTION_LIST& calls() const noexcept { return *module_; }

private:
    explicit LoadedModule(CK_FUNCTION_LIST* module) noexcept : module_(module) {}
    CK_FUNCTION_LIST* module_;
};

// A session on one token, logged out and closed when it goes.
class Session {
public:
    Session(CK_FUNCTION_LIST& calls, CK_SESSION_HANDLE handle) noexcept : calls_(calls), handle_(handle) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session()
    {
        if (logged_in_)
            (void)calls_.C_Logout(handle_);
        (void)calls_.C_CloseSession(handle_);
    }
    CK_SESSION_HANDLE handle() const noexcept { return handle_; }
    void logged_in() noexcept { logged_in_ = true; }

private:
    CK_FUNCTION_LIST& calls_;
    CK_SESSION_HANDLE handle_;
    bool logged_in_ = false;
};

using UniqueUri = std::unique_ptr<P11KitUri, Releaser<p11_kit_uri_free>>;
using UniqueEcdsaSignature = OpensslOwner<ECDSA_SIG, ECDSA_SIG_free>;

std::string trimmed_label(const CK_UTF8CHAR (&label)[32])
{
    std::string text(reinterpret_cast<const char*>(label), sizeof label);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The objects of class kind that the URI's attributes (its id and label)
// name, at most two: one is what a signing needs, two is an ambiguity.
Result<std::vector<CK_OBJECT_HANDLE>> find_objects(CK_FUNCTION_LIST& calls, const Session& session, P11KitUri* uri,
                                                   CK_OBJECT_CLASS kind)
{
    CK_ULONG count = 0;
    CK_ATTRIBUTE* named = p11_kit_uri_get_attributes(uri, &count);
    std::vector<CK_ATTRIBUTE> wanted;
    for (CK_ULONG i = 0; i < count; ++i) {
        if (named[i].type != CKA_CLASS)
            wanted.push_back(named[i]);
    }
    wanted.push_back(CK_ATTRIBUTE{CKA_CLASS, &kind, sizeof kind});
    if (const CK_RV rv = calls.C_FindObjectsInit(session.handle(), wanted.data(), wanted.size()); rv != CKR_OK)
        return fail("the token cannot be searched: " + rv_text(rv));
    std::array<CK_OBJECT_HANDLE, 2> found{};
    CK_ULONG found_count = 0;
    const CK_RV rv = calls.C_FindObjects(session.handle(), found.data(), found.size(), &found_count);
    (void)calls.C_FindObjectsFinal(session.handle());
    if (rv != CKR_OK)
        return fail("the token cannot be searched: " + rv_text(rv));
    return std::vector<CK_OBJECT_HANDLE>(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(found_count));
}

Result<std::vector<std::byte>> attribute_bytes(CK_FUNCTION_LIST& calls, const Session& session, CK_OBJECT_HANDLE object,
                                               CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    if (const CK_RV rv = calls.C_GetAttributeValue(session.handle(), object, &attribute, 1); rv != CKR_OK)
        return fail("an attribute of the token's object cannot be read: " + rv_text(rv));
    std::vector<std::byte> bytes(attribute.ulValueLen);
    attribute.pValue = bytes.data();
    if (const CK_RV rv = calls.C_GetAttributeValue(session.handle(), object, &attribute, 1); rv != CKR_OK)
        return fail("an attribute of the token's object cannot be read: " + rv_text(rv));
    bytes.resize(attribute.ulValueLen);
    return bytes;
}

// Whether the key signs so that certificate's public key verifies it. A key
// of a kind this does not know is not judged here (nullopt): the signature
// the signing tool makes is checked against the certificate afterwards.
Result<std::optional<bool>> key_matches(CK_FUNCTION_LIST& calls, const Session& session, CK_OBJECT_HANDLE key,
                                        std::span<const std::byte> certificate_der)
{
    const std::vector<std::byte> type_bytes = VELLUMARY_TRY(attribute_bytes(calls, session, key, CKA_KEY_TYPE));
    CK_KEY_TYPE type = 0;
    if (type_bytes.size() != sizeof type)
        return std::optional<bool>{};
    std::memcpy(&type, type_bytes.data(), sizeof type);
    if (type != CKK_RSA && type != CKK_EC)
        return std::optional<bool>{};

    const auto* der = reinterpret_cast<const unsigned char*>(certificate_der.data());
    const UniqueX509 certificate(d2i_X509(nullptr, &der, static_cast<long>(certificate_der.size())));
    EVP_PKEY* public_key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    if (public_key == nullptr)
        return fail("the certificate cannot be read");

    constexpr std::string_view challenge = "vellumary-pack: is this the certificate's key?";
    std::array<unsigned char, 32> digest{};
    unsigned int digest_size = 0;
    EVP_Digest(challenge.data(), challenge.size(), digest.data(), &digest_size, EVP_sha256(), nullptr);
    CK_MECHANISM mechanism{type == CKK_RSA ? CKM_SHA256_RSA_PKCS : CKM_ECDSA, nullptr, 0};
    std::vector<unsigned char> input = type == CKK_RSA ? std::vector<unsigned char>(challenge.begin(), challenge.end())
                                                       : std::vector<unsigned char>(digest.begin(), digest.end());
    if (const CK_RV rv = calls.C_SignInit(session.handle(), &mechanism, key); rv != CKR_OK)
        return fail("the token's key cannot sign: " + rv_text(rv));
    std::vector<unsigned char> signature(1024);
    CK_ULONG signature_size = signature.size();
    if (const CK_RV rv = calls.C_Sign(session.handle(), input.data(), input.size(), signature.data(), &signature_size);
        rv != CKR_OK)
        return fail("the token's key cannot sign: " + rv_text(rv));
    signature.resize(signature_size);

    if (type == CKK_EC) {
        // PKCS#11 gives r and s side by side; libcrypto wants them in DER.
        const UniqueEcdsaSignature pair(ECDSA_SIG_new());
        const std::size_t half = signature.size() / 2;
        BIGNUM* r = BN_bin2bn(signature.data(), static_cast<int>(half), nullptr);
        BIGNUM* s = BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr);
        if (!pair || r == nullptr || s == nullptr || ECDSA_SIG_set0(pair.get(), r, s) != 1) {
            BN_free(r);
            BN_free(s);
            return fail("the token's signature cannot be read");
        }
        unsigned char* encoded = nullptr;
        const int encoded_size = i2d_ECDSA_SIG(pair.get(), &encoded);
        if (encoded_size <= 0)
            return fail("the token's signature cannot be read");
        signature.assign(encoded, encoded + encoded_size);
        OPENSSL_free(encoded);
    }
    const UniqueDigestContext context(EVP_MD_CTX_new());
    const bool verified =
        context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, public_key) == 1 &&
        EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                         reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size()) == 1;
    return std::optional<bool>(verified);
}

}  // namespace

Result<TokenKey> open_token_key(const fs::path& module_location, const std::string& key_uri, std::string_view pin,
                                std::string_view pin_subject, const std::optional<std::vector<std::byte>>& certificate)
{
    const UniqueUri uri(p11_kit_uri_new());
    if (!uri)
        return fail("out of memory");
    if (const int parsed = p11_kit_uri_parse(key_uri.c_str(), P11_KIT_URI_FOR_ANY, uri.get()); parsed != P11_KIT_URI_OK)
        return refusal(key_uri, std::string("is not a PKCS#11 URI: ") + p11_kit_uri_message(parsed));

    const LoadedModule module = VELLUMARY_TRY(LoadedModule::load(module_location));
    CK_FUNCTION_LIST& calls = module.calls();
    CK_ULONG slot_count = 0;
    if (const CK_RV rv = calls.C_GetSlotList(CK_TRUE, nullptr, &slot_count); rv != CKR_OK)
        return refusal(module_location.native(), "cannot list its tokens: " + rv_text(rv));
    std::vector<CK_SLOT_ID> slots(slot_count);
    if (const CK_RV rv = calls.C_GetSlotList(CK_TRUE, slots.data(), &slot_count); rv != CKR_OK)
        return refusal(module_location.native(), "cannot list its tokens: " + rv_text(rv));
    slots.resize(slot_count);
    std::optional<CK_SLOT_ID> chosen;
    std::string label;
    for (const CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        if (calls.C_GetTokenInfo(slot, &info) == CKR_OK && p11_kit_uri_match_token_info(uri.get(), &info) == 1) {
            chosen = slot;
            label = trimmed_label(info.label);
            break;
        }
    }
    if (!chosen)
        return refusal(key_uri, "no token the URI names is present through " + quoted_name(module_location.native()) +
                                    " (is it plugged in, and is that its module?)");

    CK_SESSION_HANDLE handle = 0;
    if (const CK_RV rv = calls.C_OpenSession(*chosen, CKF_SERIAL_SESSION, nullptr, nullptr, &handle); rv != CKR_OK)
        return refusal(key_uri, "cannot open a session on the token: " + rv_text(rv));
    Session session(calls, handle);
    std::string pin_text(pin);
    const CK_RV login = calls.C_Login(handle, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin_text.data()),
                                      static_cast<CK_ULONG>(pin_text.size()));
    if (login == CKR_PIN_INCORRECT || login == CKR_PIN_LEN_RANGE)
        return refusal(pin_subject, "is the wrong PIN for the token " + quoted_name(label));
    if (login == CKR_PIN_LOCKED)
        return refusal(pin_subject, "cannot be tried: the PIN of the token " + quoted_name(label) + " is locked");
    if (login != CKR_OK && login != CKR_USER_ALREADY_LOGGED_IN)
        return refusal(key_uri, "cannot log in to the token: " + rv_text(login));
    session.logged_in();

    const auto keys = find_objects(calls, session, uri.get(), CKO_PRIVATE_KEY);
    if (!keys)
        return refusal(key_uri, keys.error().text());
    if (keys->empty())
        return refusal(key_uri, "no private key on the token " + quoted_name(label) + " matches the URI");
    if (keys->size() > 1)
        return refusal(key_uri, "names more than one private key on the token; add its id or object");

    TokenKey found;
    if (!certificate) {
        const auto certificates = find_objects(calls, session, uri.get(), CKO_CERTIFICATE);
        if (!certificates)
            return refusal(key_uri, certificates.error().text());
        if (certificates->size() != 1)
            return refusal(key_uri,
                           std::string(certificates->empty() ? "no certificate" : "more than one certificate") +
                               " on the token matches the URI; name the certificate file with --certificate");
        const auto value = attribute_bytes(calls, session, certificates->front(), CKA_VALUE);
        if (!value)
            return refusal(key_uri, value.error().text());
        found.certificate = *value;
    }
    const std::span<const std::byte> against =
        certificate ? std::span<const std::byte>(*certificate) : std::span<const std::byte>(found.certificate);
    const auto matches = key_matches(calls, session, keys->front(), against);
    if (!matches)
        return refusal(key_uri, matches.error().text());
    if (*matches && !**matches)
        return refusal(key_uri, "the key does not match the certificate: it is another key pair's private key");
    return found;
}

}  // namespace vellumary::pack
