// ResultMessages.h - what the user is told of an operation's result: the
// title and message the operation worker sends for each token-manager
// result, the class (success, warning, failure) the main window shows it
// with, and the outcome of the default-PIN change. Texts are translated in
// the context "DeviceManage".
#ifndef CERTDESK_RESULT_MESSAGES_H
#define CERTDESK_RESULT_MESSAGES_H

#include <QString>

// ResultClass: also the kind of message dialog (its picture).
enum ResultClass { kResultSuccess = 1, kResultWarning = 2, kResultFailure = 3 };

// 0 is a success; 1 (cancelled) and KCR_KEY_TIMEOUT (no confirmation on the
// key in time) are warnings; everything else is a failure.
int ResultClassOf(long result);

enum class KeyOperation {
    VerifyUserPin,
    ChangeUserPin,
    FormatToken,
    DeleteNoCertContainer,
    CertDetect,
    ChangeDeviceLabel,
    ReadPinCacheSetting,
    SavePinCacheSetting,
};

struct ResultMessage {
    QString title;
    QString message;      // empty: nothing is shown
    bool warn = false;    // the result is also written as a warning line
};

// The title of the operation and the message of its result. Whatever the
// operation, CKR_DEVICE_REMOVED says that the key left before or during it
// (nothing was done on any other key); the two PIN-cache setting operations
// show nothing on success and say what could not be done otherwise.
ResultMessage MessageFor(KeyOperation operation, unsigned long result);

// "UKey Cert Detect" when no certificate could be tested (KCR_FILE_READ_FAILED):
// the key holds a certificate with its key pair, but its key model lets it
// confirm none of the test's hashes; or it holds no such pair.
ResultMessage CertDetectUntestedMessage(bool keyPairWithCertificate);

// The default-PIN change (a first PIN set through the prompt service).
struct DefaultPinOutcome {
    bool again = false;  // ask once more, without a message
    int kind = 0;        // message dialog kind; 0: no message
    QString title;
    QString message;
};
DefaultPinOutcome DefaultPinOutcomeFor(unsigned long result);

#endif  // CERTDESK_RESULT_MESSAGES_H
