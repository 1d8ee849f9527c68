// CertFixtures.h - the certificates of tests/fixtures/certs (made by
// make_certs.sh with openssl) and what openssl read from each.
#ifndef CERTDESK_TESTS_CERT_FIXTURES_H
#define CERTDESK_TESTS_CERT_FIXTURES_H

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace certdesk_test {

struct FixtureFacts {
    QByteArray sha1;    // upper-case hexadecimal
    QByteArray serial;  // upper-case hexadecimal, as openssl prints it
    int64_t notBefore = 0;
    int64_t notAfter = 0;
};

// The DER bytes of fixture `name` (empty when missing).
QByteArray FixtureDer(const QString& name);
// openssl's reading of fixture `name` from expected.txt.
FixtureFacts FixtureFactsOf(const QString& name);

}  // namespace certdesk_test

#endif
