// The simulator's TLS identity: a key and a self-signed certificate made at
// start-up, so that no key material is ever kept in the source tree. The
// certificate names the host (DNS) and 127.0.0.1 (IP) as subjectAltName;
// a client trusts it only when told to, e.g. through the utility's
// ServiceCertificate setting.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace servicesim {

class CCertificate {
public:
    CCertificate();
    ~CCertificate();
    CCertificate(const CCertificate&) = delete;
    CCertificate& operator=(const CCertificate&) = delete;

    bool Make(const std::string& hostName, unsigned validDays, std::string& error);
    // The certificate alone, PEM, written next to `path` and renamed into
    // place, so that a reader never sees half a file.
    bool WritePem(const std::string& path, std::string& error) const;

    X509* Certificate() const { return m_cert; }
    EVP_PKEY* Key() const { return m_key; }
    std::string Pem() const;

private:
    EVP_PKEY* m_key;
    X509* m_cert;
};

} // namespace servicesim
