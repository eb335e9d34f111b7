/*
 * Makes a P-256 key and a certificate signed with that same key in memory, then hands the
 * certificate out as PEM text or writes it to a file. Make fills both pointers and must have
 * returned true before Pem or WritePem is called; WritePem gets its text from Pem. The object owns
 * key and certificate until its destructor frees them, so pointers taken from the accessors must
 * not outlive it.
 */
#include "sim/servicesim/CCertificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>

namespace servicesim {

namespace {

// Reports the oldest entry of OpenSSL's error queue, usually the one nearest the cause, and drops
// the rest so that a later failure does not pick them up. With an empty queue the text is just
// `what`.
std::string OpenSslError(const char* what)
{
    std::string text = what;
    const unsigned long code = ERR_get_error();
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += std::string(": ") + buffer;
    }
    ERR_clear_error();
    return text;
}

// The certificate is both issuer and subject in the context because it signs itself. The value
// "hash" is computed from the public key already in the certificate, so X509_set_pubkey has to
// come first.
bool AddExtension(X509* cert, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stored a copy, so this one is freed on success and on failure.
    X509_EXTENSION_free(ext);
    return ok;
}

} // namespace

CCertificate::CCertificate() : m_key(nullptr), m_cert(nullptr) {}

CCertificate::~CCertificate()
{
    X509_free(m_cert);
    EVP_PKEY_free(m_key);
}

bool CCertificate::Make(const std::string& hostName, unsigned validDays, std::string& error)
{
    // P-256: made in a millisecond, and every TLS client of the tests speaks it.
    m_key = EVP_EC_gen("P-256");
    if (!m_key) {
        error = OpenSslError("cannot make a key");
        return false;
    }
    m_cert = X509_new();
    if (!m_cert) {
        error = OpenSslError("cannot make a certificate");
        return false;
    }
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(m_cert, 2);

    // A fresh serial per run: a client that cached an earlier run's
    // certificate must not take this one for it.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        error = OpenSslError("no random serial number");
        return false;
    }
    // Clears the top bit of the most significant byte (0xFF becomes 0x7F), so the DER integer
    // needs no leading zero byte and stays within 16 bytes.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    ASN1_INTEGER* asnSerial = bn ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
    BN_free(bn);
    if (!asnSerial || X509_set_serialNumber(m_cert, asnSerial) != 1) {
        ASN1_INTEGER_free(asnSerial);
        error = OpenSslError("cannot set the serial number");
        return false;
    }
    ASN1_INTEGER_free(asnSerial);

    // An hour back, for clocks of other namespaces that are a little behind.
    X509_gmtime_adj(X509_getm_notBefore(m_cert), -3600);
    // Counted from now, not from notBefore: validDays of 1 gives a window of 25 hours.
    X509_gmtime_adj(X509_getm_notAfter(m_cert), static_cast<long>(validDays) * 86400L);

    // This points into the certificate and is not freed here. Both entries must be in before the
    // name is copied as issuer, or issuer and subject would differ.
    X509_NAME* name = X509_get_subject_name(m_cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("VX-417wifi service simulator"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(hostName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(m_cert, name);
    X509_set_pubkey(m_cert, m_key);

    // The form "openssl req -x509" gives: its own CA, so that it can stand as
    // the trust anchor in a client's store, and a server certificate for
    // the names below.
    if (!AddExtension(m_cert, NID_basic_constraints, "critical,CA:TRUE")
        || !AddExtension(m_cert, NID_key_usage, "critical,digitalSignature,keyCertSign")
        || !AddExtension(m_cert, NID_ext_key_usage, "serverAuth")
        || !AddExtension(m_cert, NID_subject_key_identifier, "hash")
        || !AddExtension(m_cert, NID_subject_alt_name, "DNS:" + hostName + ",IP:127.0.0.1")) {
        error = OpenSslError("cannot add the certificate's extensions");
        return false;
    }
    // Signing comes last because the signature covers every field set above.
    if (X509_sign(m_cert, m_key, EVP_sha256()) == 0) {
        error = OpenSslError("cannot sign the certificate");
        return false;
    }
    return true;
}

std::string CCertificate::Pem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return std::string();
    std::string out;
    if (PEM_write_bio_X509(bio, m_cert) == 1) {
        char* data = nullptr;
        // `data` points into the BIO's own buffer, so the bytes are copied before BIO_free.
        const long size = BIO_get_mem_data(bio, &data);
        if (size > 0)
            out.assign(data, static_cast<size_t>(size));
    }
    BIO_free(bio);
    return out;
}

bool CCertificate::WritePem(const std::string& path, std::string& error) const
{
    const std::string pem = Pem();
    if (pem.empty()) {
        error = OpenSslError("cannot encode the certificate");
        return false;
    }
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << pem;
        if (!out.flush()) {
            error = "cannot write " + temporary;
            return false;
        }
    }
    // The block above has closed the stream, so the whole text is in the file before it takes the
    // final name.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace servicesim
