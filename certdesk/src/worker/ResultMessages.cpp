// ResultMessages.cpp - result tables of the key operations.
#include "ResultMessages.h"

#include <QCoreApplication>

#include "keycore_result.h"

namespace {

// Maps the number a key operation returned to what the user is told about it. MessageFor builds
// the translated title, answers a removed key by itself, and otherwise passes the result to the
// helper for that kind of operation. A helper returns title, text and warning flag together; an
// empty text means that nothing is shown. ResultClassOf and DefaultPinOutcomeFor are separate
// entry points that read the same result codes by rules of their own. Nothing is stored between
// calls, so a message depends only on the arguments and the installed translation.
QString Tr(const char* text)
{
    // Qt's string extraction cannot see through a variable, so the literals are marked with
    // QT_TRANSLATE_NOOP where they stand. The context named there must be the same as here, or the
    // lookup misses and the source text is shown.
    return QCoreApplication::translate("DeviceManage", text);
}

// Returns the untranslated title; the callers pass it through Tr.
const char* TitleSource(KeyOperation operation)
{
    // Without a default branch a compiler can warn when an enumerator has no case.
    switch (operation) {
    case KeyOperation::VerifyUserPin:
        return QT_TRANSLATE_NOOP("DeviceManage", "Verify UKey Password");
    case KeyOperation::ChangeUserPin:
        return QT_TRANSLATE_NOOP("DeviceManage", "Change UKey Password");
    case KeyOperation::FormatToken:
        return QT_TRANSLATE_NOOP("DeviceManage", "Format UKey");
    case KeyOperation::DeleteNoCertContainer:
        return QT_TRANSLATE_NOOP("DeviceManage", "UKey Optimalize");
    case KeyOperation::CertDetect:
        return QT_TRANSLATE_NOOP("DeviceManage", "UKey Cert Detect");
    case KeyOperation::ChangeDeviceLabel:
        return QT_TRANSLATE_NOOP("DeviceManage", "Change Device Label");
    // Reading and saving share one title; PinCacheSettingMessage tells them apart in the text.
    case KeyOperation::ReadPinCacheSetting:
    case KeyOperation::SavePinCacheSetting:
        return QT_TRANSLATE_NOOP("DeviceManage", "UKey Settings");
    }
    // Reached only by a value that is none of the enumerators above.
    return "";
}

// These endings are translated apart from the title and then appended to it, so the leading space
// is what separates the two: "Format UKey" and " Successed" give "Format UKey Successed". The
// source text is also the lookup key, so changing a letter loses its translation.
const char* const kSuccessed = QT_TRANSLATE_NOOP("DeviceManage", " Successed");
const char* const kFailed = QT_TRANSLATE_NOOP("DeviceManage", " Failed");
const char* const kUserLocked = QT_TRANSLATE_NOOP("DeviceManage", " Failed, UKey Password Is Locked");
const char* const kAdminLocked = QT_TRANSLATE_NOOP("DeviceManage", " Failed, Admin Password Is Locked");
const char* const kInvalidArguments = QT_TRANSLATE_NOOP("DeviceManage", " Failed, Invalid Arguments");
const char* const kFinished = QT_TRANSLATE_NOOP("DeviceManage", " Finished");
const char* const kKeyLeft = QT_TRANSLATE_NOOP("DeviceManage", " Failed, The UKey Has Been Removed");

QString Code(unsigned long result)
{
    // Only the digits are put in upper case; the prefix is joined outside that call and keeps its
    // small x, as in 0x90006A82.
    return QStringLiteral("0x") + QString::number(result, 16).toUpper();
}

// Speaks only on success and on a locked PIN. Other results, such as 0xA0 or a cancel, keep the
// empty message, and no result sets the warning flag.
ResultMessage PinMessage(const QString& title, unsigned long result)
{
    ResultMessage m{title, QString(), false};
    if (result == CKR_OK) m.message = title + Tr(kSuccessed);
    if (result == CKR_PIN_LOCKED) m.message = title + Tr(kUserLocked);
    return m;
}

ResultMessage FormatMessage(const QString& title, unsigned long result)
{
    ResultMessage m{title, QString(), false};
    switch (result) {
    case CKR_OK:
        m.message = title + Tr(kSuccessed);
        break;
    case CKR_PIN_LOCKED:
        // Formatting reports the admin password as locked, where the PIN operations report the
        // user's.
        m.message = title + Tr(kAdminLocked);
        break;
    // A wrong PIN, a cancel and a timeout end quietly: no text and, unlike the default branch, no
    // warning line.
    case CKR_PIN_INCORRECT:
    case CKR_CANCEL:
    case KCR_KEY_TIMEOUT:
        break;
    default:  // KCR_DEFAULT_PIN_REFUSED, 7 and the rest: nothing shown, but noted
        m.warn = true;
        break;
    }
    return m;
}

// Has a text for each result, even a cancel: 1 gives " Failed" with a warning line, while 7
// (CKR_ARGUMENTS_BAD) gives its own text without one.
ResultMessage LabelMessage(const QString& title, unsigned long result)
{
    if (result == CKR_OK) return {title, title + Tr(kSuccessed), false};
    if (result == CKR_ARGUMENTS_BAD) return {title, title + Tr(kInvalidArguments), false};
    return {title, title + Tr(kFailed), true};
}

// Each branch returns a text; the default branch alone asks for the warning line.
ResultMessage CertDetectMessage(const QString& title, unsigned long result)
{
    switch (result) {
    case CKR_OK:
        return {title, Tr(QT_TRANSLATE_NOOP("DeviceManage", "After testing ,everything on your UKey certificate is normal")),
                false};
    case CKR_CANCEL:
        return {title, Tr(QT_TRANSLATE_NOOP("DeviceManage", "You have cancelled the certificate test")), false};
    case KCR_KEY_TIMEOUT:
        return {title,
                Tr(QT_TRANSLATE_NOOP("DeviceManage",
                                     "You have excedded the time limit and did not press the button to confirm")),
                false};
    case CKR_PIN_LOCKED:
        return {title, title + Tr(kUserLocked), false};
    case CKR_SIGNATURE_INVALID:  // the certificate is not the key pair's
        return {title,
                Tr(QT_TRANSLATE_NOOP("DeviceManage", "After testing, your UKey certificate is abnormal. Suggest "
                                                     "applying for a certificate update at the counter")),
                false};
    case KCR_FILE_READ_FAILED:  // nothing tested; the worker says why (CertDetectUntestedMessage)
        // Only the result code is known here, not what the key holds, so the text for "no pair" is
        // taken. A caller that has looked at the key calls CertDetectUntestedMessage itself.
        return CertDetectUntestedMessage(false);
    default:  // the key refused to sign, or a file could not be read
        // The code replaces %1 after translation, so a translated text has to keep that
        // placeholder.
        return {title,
                Tr(QT_TRANSLATE_NOOP("DeviceManage",
                                     "The certificate test could not be completed: the UKey refused the test "
                                     "(code %1). Your certificate was not judged"))
                    .arg(Code(result)),
                true};
    }
}

ResultMessage PinCacheSettingMessage(KeyOperation operation, const QString& title, unsigned long result)
{
    if (result == CKR_OK) return {title, QString(), false};
    // Any operation other than ReadPinCacheSetting gets the text for saving.
    const char* text = operation == KeyOperation::ReadPinCacheSetting
                           ? QT_TRANSLATE_NOOP("DeviceManage",
                                               "The password setting could not be read from the UKey (code %1)")
                           : QT_TRANSLATE_NOOP("DeviceManage",
                                               "The password setting could not be saved on the UKey (code %1), "
                                               "it is unchanged");
    return {title, Tr(text).arg(Code(result)), true};
}

}  // namespace

ResultMessage CertDetectUntestedMessage(bool keyPairWithCertificate)
{
    // Builds the title itself, since callers from outside pass only the flag; it is the same title
    // MessageFor makes for CertDetect.
    const QString title = Tr(TitleSource(KeyOperation::CertDetect));
    if (keyPairWithCertificate)
        return {title,
                Tr(QT_TRANSLATE_NOOP("DeviceManage", "No certificate on your UKey could be tested: this UKey cannot "
                                                     "confirm the test signature")),
                false};
    return {title,
            Tr(QT_TRANSLATE_NOOP("DeviceManage",
                                 "No certificate on your UKey could be tested: none is stored with its key pair")),
            false};
}

int ResultClassOf(long result)
{
    // A code with its top bit set turns negative when carried as an int and is sign-extended in a
    // 64-bit long: 0x90006A82 arrives as 0xFFFFFFFF90006A82. Going through unsigned int drops the
    // upper half, so the comparisons below match again.
    const unsigned long code = static_cast<unsigned long>(static_cast<unsigned int>(result));
    if (code == CKR_OK) return kResultSuccess;
    if (code == CKR_CANCEL || code == KCR_KEY_TIMEOUT) return kResultWarning;
    return kResultFailure;
}

ResultMessage MessageFor(KeyOperation operation, unsigned long result)
{
    const QString title = Tr(TitleSource(operation));
    // Must come before the switch: otherwise 0x32 would be reported as " Finished" by
    // DeleteNoCertContainer and show nothing for FormatToken.
    if (result == CKR_DEVICE_REMOVED) return {title, title + Tr(kKeyLeft), false};
    switch (operation) {
    case KeyOperation::VerifyUserPin:
    case KeyOperation::ChangeUserPin:
        return PinMessage(title, result);
    case KeyOperation::FormatToken:
        return FormatMessage(title, result);
    case KeyOperation::DeleteNoCertContainer:
        // The result is not looked at: 0x30 also gives "UKey Optimalize Finished".
        return {title, title + Tr(kFinished), false};
    case KeyOperation::CertDetect:
        return CertDetectMessage(title, result);
    case KeyOperation::ChangeDeviceLabel:
        return LabelMessage(title, result);
    case KeyOperation::ReadPinCacheSetting:
    case KeyOperation::SavePinCacheSetting:
        return PinCacheSettingMessage(operation, title, result);
    }
    return {};
}

DefaultPinOutcome DefaultPinOutcomeFor(unsigned long result)
{
    const QString title = Tr(QT_TRANSLATE_NOOP("DeviceManage", "Set UKey Password"));
    DefaultPinOutcome o;
    // The title is set for each result, also when kind stays 0 and no dialog is due.
    o.title = title;
    switch (result) {
    case CKR_OK:
        o.kind = kResultSuccess;
        o.message = title + Tr(kSuccessed);
        break;
    case KCR_DEFAULT_PIN_REFUSED:
        // Asks the caller to prompt again; kind stays 0, so no message comes in between.
        o.again = true;
        break;
    case KCR_KEY_TIMEOUT:
        o.kind = kResultWarning;
        o.message = Tr(QT_TRANSLATE_NOOP("DeviceManage", "Timeout, canceled"));
        break;
    // These end the change without a message and without a new prompt. A removed key is silent
    // here too, unlike in MessageFor.
    case CKR_CANCEL:
    case CKR_DEVICE_ERROR:
    case CKR_DEVICE_REMOVED:
    case CKR_PIN_LOCKED:
    case KCR_PROMPT_FAILED:
    case KCR_KEY_STATUS_D103:
        break;
    default:
        // Other failures, such as 0xA0 or 7, are shown as a warning; no result of this function
        // yields kResultFailure.
        o.kind = kResultWarning;
        o.message = title + Tr(kFailed);
        break;
    }
    return o;
}
