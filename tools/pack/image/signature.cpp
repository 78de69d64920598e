/*
 * Decodes the Authenticode signature of a PE image with libcrypto into an ImageSignature, and
 * prints one as text. read_image_signature goes from the headers to the certificate table, decodes
 * the PKCS#7 data in its first entry, takes the first signer and looks up that signer's
 * certificate; the helpers then supply names, the time stamp and the check against the
 * certificate's key. An unsigned image is a success without a value, and a table that cannot be
 * used is a refusal. The signer and certificates are borrowed from the decoded PKCS#7 object, so
 * whatever is returned is copied out first.
 */
#include "pack/image/signature.hpp"

#include "pack/common/openssl_owner.hpp"
#include "pack/common/pe_headers.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

namespace vellumary::pack {
namespace {

using UniquePkcs7 = OpensslOwner<PKCS7, PKCS7_free>;
using UniqueTstInfo = OpensslOwner<TS_TST_INFO, TS_TST_INFO_free>;
using UniqueSignerInfo = OpensslOwner<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using UniqueObject = OpensslOwner<ASN1_OBJECT, ASN1_OBJECT_free>;

// WIN_CERTIFICATE: a length, a revision and a type before the signature.
constexpr std::size_t certificate_header = 8;
constexpr std::uint16_t pkcs_signed_data = 0x0002;
// The unsigned attribute that holds an RFC 3161 time stamp in Authenticode.
constexpr const char* rfc3161_time_stamp_oid = "1.3.6.1.4.1.311.3.3.1";

std::string name_text(const X509_NAME* name)
{
    const UniqueBio bio(BIO_new(BIO_s_mem()));
    // A name that cannot be printed yields a placeholder, so the rest of the signature is still
    // reported.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0)
        return "(unreadable)";
    char* data = nullptr;
    // data points into the BIO's own buffer, so the text is copied into a string before bio is
    // released.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length > 0 ? length : 0));
}

std::optional<std::string> time_text(const ASN1_TIME* time)
{
    std::tm parts{};
    // The null test has to come first: ASN1_TIME_to_tm takes a null time to mean the current time,
    // which would pass for a time stamp.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
        return std::nullopt;
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
        return std::nullopt;
    return std::string(text);
}

// The time of an RFC 3161 token: a signed PKCS#7 whose content is a TSTInfo.
std::optional<std::string> rfc3161_time(const ASN1_TYPE* value)
{
    if (value == nullptr || value->type != V_ASN1_SEQUENCE)
        return std::nullopt;
    // For a SEQUENCE, the ASN1_TYPE holds the complete encoding, tag and length included, so it
    // can be decoded as it is. The decoder advances the pointer it is given, hence the local copy.
    const unsigned char* der = value->value.sequence->data;
    const UniquePkcs7 token(d2i_PKCS7(nullptr, &der, value->value.sequence->length));
    if (!token)
        return std::nullopt;
    // The conversion makes a new object that is owned here. Its time is only borrowed, and
    // time_text turns it into a string before info goes.
    const UniqueTstInfo info(PKCS7_to_TS_TST_INFO(token.get()));
    if (!info)
        return std::nullopt;
    return time_text(TS_TST_INFO_get_time(info.get()));
}

// The signing time of the older countersignature: a signer info of its own.
std::optional<std::string> countersignature_time(const ASN1_TYPE* value)
{
    if (value == nullptr || value->type != V_ASN1_SEQUENCE)
        return std::nullopt;
    const unsigned char* der = value->value.sequence->data;
    const UniqueSignerInfo counter(d2i_PKCS7_SIGNER_INFO(nullptr, &der, value->value.sequence->length));
    if (!counter)
        return std::nullopt;
    const ASN1_TYPE* signing_time = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
    if (signing_time == nullptr ||
        (signing_time->type != V_ASN1_UTCTIME && signing_time->type != V_ASN1_GENERALIZEDTIME))
        return std::nullopt;
    // Both accepted types are stored as an ASN1_STRING that carries its own type, so reading the
    // utctime member serves for a GeneralizedTime too.
    return time_text(signing_time->value.utctime);
}

std::optional<std::string> time_stamp_of(PKCS7_SIGNER_INFO* signer)
{
    // The 1 accepts only the dotted number form. Should the object not be created, the loop still
    // looks for the older countersignature.
    const UniqueObject rfc3161(OBJ_txt2obj(rfc3161_time_stamp_oid, 1));
    const STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_attributes(signer);
    // The stack is null when the signer has no unsigned attributes; its count is then -1 and the
    // loop does not run. An attribute whose time cannot be read does not end the search, so the
    // first readable time wins.
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        const ASN1_OBJECT* kind = X509_ATTRIBUTE_get0_object(attribute);
        if (rfc3161 && OBJ_cmp(kind, rfc3161.get()) == 0) {
            if (auto time = rfc3161_time(X509_ATTRIBUTE_get0_type(attribute, 0)))
                return time;
        } else if (OBJ_obj2nid(kind) == NID_pkcs9_countersignature) {
            if (auto time = countersignature_time(X509_ATTRIBUTE_get0_type(attribute, 0)))
                return time;
        }
    }
    return std::nullopt;
}

// Whether the signer's signed attributes, the bytes its signature covers,
// verify with certificate's public key.
bool signed_by(PKCS7_SIGNER_INFO* signer, X509* certificate, const EVP_MD* digest)
{
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    // Without signed attributes there is nothing for this check to encode, and an unknown digest
    // arrives as null; either way the answer is false.
    if (key == nullptr || digest == nullptr || signer->auth_attr == nullptr)
        return false;
    unsigned char* attributes = nullptr;
    // Inside the signer info the attributes carry a context tag, but the signature is made over
    // their encoding as a plain SET. PKCS7_ATTR_VERIFY produces that form; the bytes as stored
    // would not verify.
    const int length =
        ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(signer->auth_attr), &attributes, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (length <= 0)
        return false;
    const UniqueDigestContext context(EVP_MD_CTX_new());
    // The result is kept in a variable, not returned at once, so that the buffer libcrypto
    // allocated for attributes is freed whether or not a step fails.
    const bool verified = context && EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key) == 1 &&
                          EVP_DigestVerify(context.get(), ASN1_STRING_get0_data(signer->enc_digest),
                                           static_cast<std::size_t>(ASN1_STRING_length(signer->enc_digest)), attributes,
                                           static_cast<std::size_t>(length)) == 1;
    OPENSSL_free(attributes);
    return verified;
}

}  // namespace

Result<std::optional<ImageSignature>> read_image_signature(std::span<const std::byte> image, std::string_view subject)
{
    const auto headers = pe::read_headers(image, image.size());
    if (!headers)
        return refusal(subject, "is not a PE image whose headers can be read");
    if (headers->certificate_size == 0)
        return std::optional<ImageSignature>{};
    // The directory gives a file offset, not an address, so it applies to image directly. The sum
    // is made in 64 bits, where two 32-bit fields cannot wrap, and the minimum size keeps the
    // reads at 0 and 6 inside the table.
    const std::uint64_t offset = headers->certificate_offset;
    const std::uint64_t size = headers->certificate_size;
    if (offset + size > image.size() || size < certificate_header)
        return refusal(subject, "its certificate table lies outside the file");
    const std::span<const std::byte> table = image.subspan(offset, size);
    // length counts its own 8-byte header and may be below size because entries are padded: 0x1235
    // in a table of 0x1238 is accepted, and 0x122D bytes are decoded. The lower bound keeps the
    // subtraction below from wrapping.
    const auto length = pe::number_at<std::uint32_t>(table, 0);
    if (length < certificate_header || length > size || pe::number_at<std::uint16_t>(table, 6) != pkcs_signed_data)
        return refusal(subject, "its certificate table holds no Authenticode signature");

    const auto* der = reinterpret_cast<const unsigned char*>(table.data() + certificate_header);
    const UniquePkcs7 signed_data(d2i_PKCS7(nullptr, &der, static_cast<long>(length - certificate_header)));
    if (!signed_data || PKCS7_type_is_signed(signed_data.get()) == 0)
        return refusal(subject, "its certificate table holds no PKCS#7 signature that can be read");
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(signed_data.get());
    // The count of a null stack is -1, so this covers a missing list as well as an empty one.
    if (sk_PKCS7_SIGNER_INFO_num(signers) < 1)
        return refusal(subject, "its signature names no signer");
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    STACK_OF(X509)* certificates = signed_data->d.sign->cert;
    // The signature may carry its certificates in any order, so the signer's is found by issuer
    // and serial number, not by position.
    X509* certificate = X509_find_by_issuer_and_serial(certificates, signer->issuer_and_serial->issuer,
                                                       signer->issuer_and_serial->serial);
    if (certificate == nullptr)
        return refusal(subject, "its signature does not carry the signer's certificate");

    ImageSignature signature;
    signature.signer_subject = name_text(X509_get_subject_name(certificate));
    signature.signer_issuer = name_text(X509_get_issuer_name(certificate));
    const ASN1_OBJECT* digest_object = nullptr;
    X509_ALGOR_get0(&digest_object, nullptr, nullptr, signer->digest_alg);
    const int digest_nid = OBJ_obj2nid(digest_object);
    // An algorithm libcrypto has no identifier for is shown as "unknown" instead of failing the
    // read.
    signature.digest = digest_nid == NID_undef ? "unknown" : OBJ_nid2sn(digest_nid);
    signature.time_stamp = time_stamp_of(signer);
    signature.signer_certificate = der_of(certificate);
    for (int i = 0; i < sk_X509_num(certificates); ++i)
        signature.certificates.push_back(der_of(sk_X509_value(certificates, i)));
    // A failed check is recorded as false and not refused, so the caller still gets the names and
    // certificates and decides what to do.
    signature.signed_by_certificate_key = signed_by(signer, certificate, EVP_get_digestbyobj(digest_object));
    return std::optional<ImageSignature>(std::move(signature));
}

std::string signature_text(const ImageSignature& signature)
{
    // Labels are padded to 14 columns so the values line up. The outcome of the key check and the
    // certificates are not part of this text.
    std::string text;
    text += "signed by     " + signature.signer_subject + "\n";
    text += "issued by     " + signature.signer_issuer + "\n";
    text += "digest        " + signature.digest + "\n";
    text += "time stamp    " + signature.time_stamp.value_or("none") + "\n";
    return text;
}

}  // namespace vellumary::pack
