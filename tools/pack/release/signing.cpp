/*
 * Signs a built image by running osslsigncode as a child process, checks the result both with
 * OpenSSL and with that tool, and hands the signed copy on to be placed. place_signed_release sets
 * the order: check the output, read the secret, prove the key and certificate, sign, verify,
 * place. pkcs12_signer and token_signer both produce a Signer, so the later steps need not know
 * where the key lives. Intermediate files share one ScratchFolder, and a failing step returns
 * before place_release is reached.
 */
#include "pack/release/signing.hpp"

#include "pack/common/openssl_owner.hpp"
#include "pack/common/posix_file.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/image/bootstrapper_image.hpp"
#include "pack/image/signature.hpp"
#include "pack/image/verify.hpp"
#include "pack/release/signing_token.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>
#include <vector>

// POSIX leaves it to the program to declare this variable; run_signer passes it on so the child
// gets the same environment.
extern char** environ;

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

using UniquePkcs12 = OpensslOwner<PKCS12, PKCS12_free>;
using UniqueStore = OpensslOwner<X509_STORE, X509_STORE_free>;
using UniqueStoreContext = OpensslOwner<X509_STORE_CTX, X509_STORE_CTX_free>;
// A stack that owns none of the certificates it holds (sk_X509_free is a
// macro, so Releaser cannot name it).
struct StackFree {
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_free(stack); }
};
using UniqueCertificates = std::unique_ptr<STACK_OF(X509), StackFree>;

// The signing tool, found on PATH.
constexpr const char* signer_program = "osslsigncode";
// Where the child finds the PIN: the read end of a pipe, at this descriptor.
constexpr int secret_descriptor = 3;

// A folder of this run's own, removed with everything in it when it goes:
// the signed image and the certificate read from a token live there until
// the placing has copied them, never beside the release.
class ScratchFolder {
public:
    // Creation can fail, so it sits in a factory that returns a Result, and the constructor that
    // takes ownership of a folder stays private.
    static Result<ScratchFolder> make()
    {
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        if (error)
            return fail(cannot("find a folder for temporary files", error.value()));
        // mkdtemp replaces the six X characters in place, so this has to be a writable string, and
        // afterwards it holds the real folder name. The folder is created with access for its
        // owner alone.
        std::string pattern = (base / "vellumary-signing-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr) {
            // Saved at once, because building the message may itself change errno.
            const int why = errno;
            return refusal(pattern, cannot("create", why));
        }
        return ScratchFolder(fs::path(pattern));
    }
    // Empties the source explicitly, since a moved-from path has no specified value. If it kept
    // the name, its destructor would delete the folder the new object owns.
    ScratchFolder(ScratchFolder&& other) noexcept : folder_(std::exchange(other.folder_, fs::path())) {}
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ~ScratchFolder()
    {
        // An empty path marks an object that was moved from and owns nothing.
        if (!folder_.empty()) {
            std::error_code ignored;
            // The error_code form reports a failed removal through its argument instead of
            // throwing, which in a destructor would end the program.
            fs::remove_all(folder_, ignored);
        }
    }
    fs::path operator/(std::string_view name) const { return folder_ / name; }

private:
    explicit ScratchFolder(fs::path folder) noexcept : folder_(std::move(folder)) {}
    fs::path folder_;
};

// The PIN or password: the first line of the file, or of standard input.
Result<std::string> read_secret(const fs::path& location)
{
    std::string text;
    if (location == "-") {
        char buffer[4096];
        std::size_t count = 0;
        // Reading ends at end of input, at an error, or once 65536 bytes are held, so input that
        // never ends cannot fill the memory.
        while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0 && text.size() < 65536)
            text.append(buffer, count);
    } else {
        text = VELLUMARY_TRY(read_text_file(location));
    }
    // Without a line break find gives npos and the whole text is kept. From "1234\r\nrest" this
    // line leaves "1234\r" and the next step "1234"; spaces are kept as part of the secret.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.empty())
        return refusal(location == "-" ? "standard input" : location.native(), "holds no PIN or password");
    return text;
}

// Runs the signing tool with arguments, no shell between, its output sent
// to standard error (standard output stays the tool's), standard input
// empty; secret, when given, readable through the pipe at
// /dev/fd/secret_descriptor. Returns its exit status.
Result<int> run_signer(const std::vector<std::string>& arguments, const std::string* secret)
{
    // argv holds bare pointers into program and copies, so both must stay unchanged until the
    // child is spawned. The copies exist because posix_spawnp wants writable char pointers while
    // the caller's strings are const.
    std::vector<char*> argv;
    std::string program = signer_program;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Releases the actions on each return path below, the early refusals included.
    const std::unique_ptr<posix_spawn_file_actions_t, Releaser<posix_spawn_file_actions_destroy>> owned(&actions);
    // The actions run in the child in the order they are added. With standard input at /dev/null,
    // a prompt from the tool meets end of file instead of waiting for someone to type.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    UniqueFd read_end;
    if (secret != nullptr) {
        int ends[2];
        // Close-on-exec keeps both original ends out of the started program. The copy that dup2
        // makes at secret_descriptor does not inherit the flag, so that one stays open there.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            const int why = errno;
            return fail(cannot("make a pipe for the PIN", why));
        }
        read_end = UniqueFd(ends[0]);
        // Closed at the end of this block, before the child starts. With no write end left open,
        // the reader gets the secret and then end of file; an open one would keep it waiting for
        // more. A secret may have at most 4095 bytes.
        const UniqueFd write_end(ends[1]);
        // The pipe holds the secret whole (far below its capacity), so
        // nothing waits on the child to read it.
        if (secret->size() >= 4096 ||
            ::write(write_end.get(), secret->data(), secret->size()) != static_cast<ssize_t>(secret->size()))
            return fail("cannot hand the PIN over through a pipe");
        // A pipe gets the lowest free descriptors, so with just 0, 1 and 2 open the read end is 3
        // itself. It is then copied to a number of 10 or above, and the assignment closes the old
        // one.
        if (read_end.get() == secret_descriptor) {
            // dup2 onto itself would keep close-on-exec.
            const int moved = ::fcntl(read_end.get(), F_DUPFD_CLOEXEC, 10);
            read_end = UniqueFd(moved);
        }
        posix_spawn_file_actions_adddup2(&actions, read_end.get(), secret_descriptor);
    }
    pid_t child = 0;
    // Returns the error number itself instead of setting errno.
    const int spawned = posix_spawnp(&child, signer_program, &actions, nullptr, argv.data(), environ);
    if (spawned != 0)
        return refusal(signer_program, cannot("be started (is it installed?)", spawned));
    read_end.reset();
    int status = 0;
    // A signal handled by this process can interrupt the wait, which is then repeated; giving up
    // would leave the child unreaped.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return fail("cannot wait for osslsigncode");
    }
    // POSIX lets posix_spawnp report success before the program has been loaded; a failure after
    // that shows up as exit status 127.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return refusal(signer_program, "cannot be started (is it installed?)");
    // A child ended by a signal gets the status a shell would give it, such as 128 + 9 = 137 for
    // SIGKILL. It is never 0, so callers take it for a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result<UniqueX509> read_certificate(const fs::path& location)
{
    const std::vector<std::byte> bytes = VELLUMARY_TRY(read_file(location));
    // The BIO reads straight from bytes without copying, so bytes must outlive it.
    const UniqueBio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    UniqueX509 certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // PEM is tried first, then the same bytes as DER. The separate der pointer is needed because
    // d2i_X509 moves the pointer it is given past what it has read.
    if (!certificate) {
        const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
        certificate.reset(d2i_X509(nullptr, &der, static_cast<long>(bytes.size())));
    }
    if (!certificate)
        return refusal(location.native(), "holds no X.509 certificate (PEM or DER)");
    return certificate;
}

// Gives an empty pointer when the bytes are not a certificate; callers test for that before they
// use it.
UniqueX509 certificate_of(std::span<const std::byte> der_bytes)
{
    const auto* der = reinterpret_cast<const unsigned char*>(der_bytes.data());
    return UniqueX509(d2i_X509(nullptr, &der, static_cast<long>(der_bytes.size())));
}

std::string subject_of(X509* certificate)
{
    // With no buffer given, OpenSSL allocates the line, which is why OPENSSL_free releases it;
    // that accepts null as well.
    char* line = X509_NAME_oneline(X509_get_subject_name(certificate), nullptr, 0);
    std::string text = line != nullptr ? line : "?";
    OPENSSL_free(line);
    return text;
}

// What makes a certificate unfit to sign a release, whatever holds its key:
// no code-signing usage, or not valid now.
Result<> check_signing_certificate(X509* certificate, std::string_view subject)
{
    const std::string who = "the certificate " + subject_of(certificate);
    // The flag has to be tested first: for a certificate without the extension,
    // X509_get_extended_key_usage returns all bits set, which would look like permission to sign
    // code. Such a certificate is refused here.
    if ((X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) == 0)
        return refusal(subject, who + " is not for code signing (its extended key usage lacks codeSigning)");
    // The comparison is negative when the given time lies in the past and positive when it lies
    // ahead, hence the opposite signs for the end and the start of validity.
    if (X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0)
        return refusal(subject, who + " has expired");
    if (X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0)
        return refusal(subject, who + " is not valid yet");
    return {};
}

// The signer's certificate and the certificates the signature carries lead
// to an authority of ca_file (or the system's).
Result<> check_chain(const ImageSignature& signature, const std::optional<fs::path>& ca_file, std::string_view subject)
{
    const UniqueStore store(X509_STORE_new());
    // A given ca_file replaces the system's authorities; the two are not combined.
    const bool loaded = store && (ca_file ? X509_STORE_load_file(store.get(), ca_file->c_str()) == 1
                                          : X509_STORE_set_default_paths(store.get()) == 1);
    if (!loaded)
        return refusal(ca_file ? ca_file->native() : "the system's authorities", "cannot be read as certificates");
    // Owns the certificates while the stack below just points at them. Growth of the vector moves
    // the owning pointers, not the certificates, so the pointers already pushed stay valid.
    std::vector<UniqueX509> owned;
    const UniqueCertificates carried(sk_X509_new_null());
    for (const auto& der : signature.certificates) {
        owned.push_back(certificate_of(der));
        // A carried certificate that cannot be parsed is left out of the stack; if the chain
        // needed it, the verification below fails.
        if (owned.back())
            sk_X509_push(carried.get(), owned.back().get());
    }
    const UniqueX509 signer = certificate_of(signature.signer_certificate);
    // The context borrows the store, the signer and the stack, and is declared after them so that
    // it is freed first. Certificates in the stack can serve as links in the chain, but trust
    // comes from the store alone.
    const UniqueStoreContext context(X509_STORE_CTX_new());
    if (!signer || !context || X509_STORE_CTX_init(context.get(), store.get(), signer.get(), carried.get()) != 1)
        return fail("the signer's certificate cannot be checked");
    if (X509_verify_cert(context.get()) != 1)
        return refusal(subject, "the signer's certificate does not lead to a trusted authority (" +
                                    (ca_file ? quoted_name(ca_file->native()) : std::string("the system's")) +
                                    "): " + X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get())));
    return {};
}

// What signing needs from either kind of key: the arguments for osslsigncode, the certificate to
// check the result against, and the names to put in refusals.
struct Signer {
    std::vector<std::string> arguments;  // what names the key and certificate to osslsigncode
    UniqueX509 certificate;
    std::string subject;  // what a refusal about the key names
    // What a refusal about the certificate names: its file, or where the
    // key is when the certificate came with it.
    std::string certificate_subject;
};

// Opens the bundle here to prove the password, the presence of a key and its match with the
// certificate, so each failure gets its own message. osslsigncode is later given the path and
// opens the file again itself.
Result<Signer> pkcs12_signer(const fs::path& location, const std::string& password)
{
    const std::vector<std::byte> bytes = VELLUMARY_TRY(read_file(location));
    const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
    const UniquePkcs12 bundle(d2i_PKCS12(nullptr, &der, static_cast<long>(bytes.size())));
    if (!bundle)
        return refusal(location.native(), "is not a PKCS#12 file");
    // Checked apart from the parsing below, so that a wrong password is not reported as a bundle
    // without a key.
    if (PKCS12_verify_mac(bundle.get(), password.c_str(), static_cast<int>(password.size())) != 1)
        return refusal(location.native(), "the password does not open it (wrong password)");
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    if (PKCS12_parse(bundle.get(), password.c_str(), &key, &certificate, nullptr) != 1 || key == nullptr ||
        certificate == nullptr) {
        // One of the two may be present without the other, and neither has an owner yet. Both
        // functions accept null.
        EVP_PKEY_free(key);
        X509_free(certificate);
        return refusal(location.native(), "holds no key with its certificate");
    }
    // The key is needed in this process just for the match below and is freed on return; the
    // Signer keeps the certificate alone.
    const UniqueKey owned_key(key);
    Signer signer{{"-pkcs12", location.native()}, UniqueX509(certificate), location.native(), location.native()};
    if (X509_check_private_key(signer.certificate.get(), key) != 1)
        return refusal(location.native(), "the key does not match the certificate");
    return signer;
}

// Needs signing.pkcs11_module to be set, as it is dereferenced without a test. The certificate
// comes from the given file if there is one, otherwise from the token, and in both cases
// osslsigncode receives it as a file through -certs.
Result<Signer> token_signer(const SigningOptions& signing, const std::string& pin, const ScratchFolder& scratch)
{
    std::optional<std::vector<std::byte>> given;
    UniqueX509 certificate;
    if (signing.certificate) {
        certificate = VELLUMARY_TRY(read_certificate(*signing.certificate));
        // Stays empty without a certificate file, which tells open_token_key that none was given.
        given = der_of(certificate.get());
    }
    const std::string pin_subject = signing.pin_file == "-" ? "standard input" : signing.pin_file.native();
    const TokenKey key =
        VELLUMARY_TRY(open_token_key(*signing.pkcs11_module, signing.key_uri, pin, pin_subject, given));
    // The certificate is left empty here and filled in by whichever case below applies. Its
    // subject starts as the key URI and changes to the file name when the certificate came from a
    // file.
    Signer signer{{"-pkcs11module", signing.pkcs11_module->native(), "-key", signing.key_uri},
                  {},
                  signing.key_uri,
                  signing.key_uri};
    if (signing.certificate) {
        signer.certificate = std::move(certificate);
        signer.certificate_subject = signing.certificate->native();
        signer.arguments.insert(signer.arguments.end(), {"-certs", signing.certificate->native()});
        return signer;
    }
    // The token's certificate, handed over as a file: every version of the
    // signing tool reads one, where reading it from the token is newer.
    signer.certificate = certificate_of(key.certificate);
    if (!signer.certificate)
        return refusal(signing.key_uri, "the certificate on the token cannot be read");
    // Lives in the scratch folder, so the returned Signer can be used only as long as the caller
    // keeps that folder.
    const fs::path written = scratch / "certificate.pem";
    {
        // The inner block closes the file, and so writes out what is still buffered, before its
        // path is handed to another process.
        const UniqueBio file(BIO_new_file(written.c_str(), "w"));
        if (!file || PEM_write_bio_X509(file.get(), signer.certificate.get()) != 1)
            return refusal(written.native(), "cannot write the token's certificate");
    }
    signer.arguments.insert(signer.arguments.end(), {"-certs", written.native()});
    return signer;
}

// The one authority file serves both the signer's chain and the time stamp's. Without it the list
// is empty and osslsigncode falls back on its own defaults.
std::vector<std::string> trust_arguments(const SigningOptions& signing)
{
    if (!signing.ca_file)
        return {};
    return {"-CAfile", signing.ca_file->native(), "-TSA-CAfile", signing.ca_file->native()};
}

// Signs image into signed_image; names the cause when it cannot.
Result<> sign(const Signer& signer, const SigningOptions& signing, const std::string& secret, const fs::path& image,
              const fs::path& signed_image, const ScratchFolder& scratch)
{
    // The argument list names a descriptor path instead of the secret, because other processes on
    // the machine may be able to read a command line.
    const std::string secret_path = "/dev/fd/" + std::to_string(secret_descriptor);
    // Builds both attempts from the same parts, so they differ just in -ts and the output path.
    // That is what lets the second attempt single out the time-stamp server.
    const auto arguments = [&](bool time_stamped, const fs::path& out) {
        std::vector<std::string> list{"sign"};
        list.insert(list.end(), signer.arguments.begin(), signer.arguments.end());
        list.insert(list.end(), {"-readpass", secret_path, "-h", "sha256", "-n", "Vellumary"});
        if (time_stamped)
            list.insert(list.end(), {"-ts", signing.timestamp_url});
        list.insert(list.end(), {"-in", image.native(), "-out", out.native()});
        return list;
    };
    const bool time_stamped = !signing.timestamp_url.empty();
    // run_signer makes a new pipe for each call, so the second attempt below can read the secret
    // again. Its output goes to a scratch name and is not placed, even when it succeeds.
    if (VELLUMARY_TRY(run_signer(arguments(time_stamped, signed_image), &secret)) == 0)
        return {};
    // The key, the PIN and the certificate were proven before: when the
    // same signing without the time stamp succeeds, the server is the cause.
    if (time_stamped && VELLUMARY_TRY(run_signer(arguments(false, scratch / "untimed.exe"), &secret)) == 0)
        return refusal(signing.timestamp_url, "the time-stamp server gave no time stamp (does it answer?); "
                                              "the release is not signed");
    return refusal(signer.subject, "osslsigncode could not sign the release (its lines are above)");
}

// Everything the signed image must be before it is placed.
Result<> verify_signed(const std::vector<std::byte>& built, const fs::path& signed_image, const Signer& signer,
                       const SigningOptions& signing, const ScratchFolder& scratch)
{
    const std::vector<std::byte> bytes = VELLUMARY_TRY(read_file(signed_image));
    // Two outcomes are kept apart: a signature that cannot be read returns here with its own
    // error, while an image with none gives an empty value, tested next.
    const auto signature = VELLUMARY_TRY(read_image_signature(bytes, signer.subject));
    if (!signature)
        return refusal(signer.subject, "osslsigncode left the image unsigned");
    // Compares the complete DER encodings, so another certificate with the same subject does not
    // pass.
    if (signature->signer_certificate != der_of(signer.certificate.get()))
        return refusal(signer.subject, "the signature names another certificate than the one given");
    if (!signature->signed_by_certificate_key)
        return refusal(signer.subject, "the key does not match the certificate: the signature does not verify "
                                       "with the certificate's public key");
    if (!signing.timestamp_url.empty() && !signature->time_stamp)
        return refusal(signing.timestamp_url, "the signature carries no time stamp from this server");
    // Runs before osslsigncode's own verification, so a broken chain is reported with OpenSSL's
    // reason and the authority file used.
    VELLUMARY_CHECK(check_chain(*signature, signing.ca_file, signer.subject));

    // No secret is passed for verifying, so run_signer sets up no pipe.
    std::vector<std::string> verify{"verify", "-in", signed_image.native()};
    for (std::string& argument : trust_arguments(signing))
        verify.push_back(std::move(argument));
    if (VELLUMARY_TRY(run_signer(verify, nullptr)) != 0)
        return refusal(signer.subject, "osslsigncode verify refuses the signed image (its lines are above)");

    // Uses the bytes read from the signed file, which shows that it still parses as a bootstrapper
    // and that its package still verifies after signing.
    const BootstrapperImage image = VELLUMARY_TRY(BootstrapperImage::from_bytes(bytes, signed_image.native()));
    VELLUMARY_CHECK(verify_package(image.package(), signed_image.native()));

    // Anyone can strip the signature and compare with a rebuild: that
    // holds only when the signing changed nothing but the appended table.
    const fs::path stripped = scratch / "stripped.exe";
    // The stripped file is read only if the tool reported success, as || stops at the first true
    // operand. The comparison covers length and content, so even one byte of leftover padding is
    // refused.
    if (VELLUMARY_TRY(
            run_signer({"remove-signature", "-in", signed_image.native(), "-out", stripped.native()}, nullptr)) != 0 ||
        VELLUMARY_TRY(read_file(stripped)) != built)
        return refusal(signed_image.native(),
                       "removing the signature does not give the built image back byte for byte");
    return {};
}

}  // namespace

Result<> place_signed_release(const BuiltRelease& built, const fs::path& output, const SigningOptions& signing,
                              const PlaceOptions& options)
{
    // What the output refuses is refused before the key is asked for.
    VELLUMARY_CHECK(check_release_output(output, options.replace_signed));
    // Read before signing and kept in memory as the reference that verify_signed compares the
    // stripped image with.
    const std::vector<std::byte> built_bytes = VELLUMARY_TRY(read_file(built.image));
    const std::string secret = VELLUMARY_TRY(read_secret(signing.pin_file));
    // Must live until place_release returns, since the signed image is copied from here. It is
    // removed on each return after this line, refusals included.
    const ScratchFolder scratch = VELLUMARY_TRY(ScratchFolder::make());

    // A PKCS#12 file takes precedence when a token module is set as well.
    const Signer signer = signing.pkcs12 ? VELLUMARY_TRY(pkcs12_signer(*signing.pkcs12, secret))
                                         : VELLUMARY_TRY(token_signer(signing, secret, scratch));
    // Comes before sign, so an expired or unsuitable certificate is refused before the key signs
    // the release.
    VELLUMARY_CHECK(check_signing_certificate(signer.certificate.get(), signer.certificate_subject));

    const fs::path signed_image = scratch / "signed.exe";
    VELLUMARY_CHECK(sign(signer, signing, secret, built.image, signed_image, scratch));
    VELLUMARY_CHECK(verify_signed(built_bytes, signed_image, signer, signing, scratch));
    // The callback is optional, and calling an empty std::function would throw.
    if (options.say)
        options.say(
            refusal_text(output.native(), "signed by " + subject_of(signer.certificate.get()) +
                                              (signing.timestamp_url.empty() ? ", no time stamp" : ", time-stamped") +
                                              ", verified"));
    // Only the image is exchanged for its signed copy; the record and debug file are the built
    // ones.
    return place_release(BuiltRelease{signed_image, built.record, built.debug}, output, options);
}

}  // namespace vellumary::pack
