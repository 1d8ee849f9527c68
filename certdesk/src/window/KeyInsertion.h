// KeyInsertion.h - the decisions behind the notices shown when a key arrives:
// the key's kind, its soonest-expiring certificate, which notices to show
// and the addresses they open. No widgets and no key calls: the main window
// acts on what these return. Texts are source texts of the context
// "MainWindow", translated where they are shown.
#ifndef CERTDESK_KEY_INSERTION_H
#define CERTDESK_KEY_INSERTION_H

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "CertData.h"

namespace keyinsertion {

// Buttons of a notice (InfoTipsDialog); the close button is always there.
enum NoticeButton : int {
    kCancel = 0x1,
    kOpen = 0x2,
    kDownload = 0x4,
    kAlwaysOpen = 0x8,
    kYes = 0x10,
    kNo = 0x20,
    kDownloadClient = 0x40,
    kNextTime = 0x80,
    kNever = 0x100,
};

// The seventh character of the serial number: "0" personal, "8" enterprise.
enum class KeyKind { None, Personal, Enterprise };
KeyKind KeyKindOf(const QString& serialNumber);

// 999 days: the horizon before any certificate counts.
constexpr int64_t kNoExpirySeconds = 86313600;

struct SoonestExpiry {
    int64_t secondsLeft = kNoExpirySeconds;  // from now to the soonest notAfter
    bool found = false;
    int64_t notAfter = 0;  // seconds since the epoch, UTC (when found)
    int index = -1;        // position in the key's list (when found)
};
// The certificate whose notAfter comes first; of equal ones the first in the
// list; none found when every one lies beyond 999 days.
SoonestExpiry FindSoonestExpiry(const QList<CertPtr>& certs, int64_t now);

enum class ExpiryState { Far, Near, Expired };
// Far when more than `nearSeconds` are left or no certificate was found;
// Near while the soonest has not expired; Expired after it.
ExpiryState ExpiryStateOf(const SoonestExpiry& soonest, int64_t nearSeconds);

struct Notice {
    const char* text = nullptr;  // source text; "%1" is the soonest expiry
    int mask = 0;
};

// Personal keys: at most one notice (none when text is null).
Notice PersonalNotice(ExpiryState state, bool installed, bool running);

// Enterprise keys.
enum class EnterpriseClient {
    StartClient,    // installed, "always open" remembered
    AskToOpen,      // installed: notice with Always/Yes/No
    OpenWebPage,    // not installed, "never download" remembered
    SuggestClient,  // not installed: notice with Download Client/Next time/Never
};
EnterpriseClient EnterpriseClientAction(bool installed, bool alwaysOpen, bool neverDownload);
Notice EnterpriseClientNotice(EnterpriseClient action);
// The expiry notice of an enterprise key (null text: none); expired longer
// than `afterSeconds` it carries no date.
Notice EnterpriseExpiryNotice(const SoonestExpiry& soonest, int64_t nearSeconds, int64_t afterSeconds);

// The download link with "%1" = the OS word ("uos" for a product name
// holding "uos" or "uniontech", else "kylin" for one holding "kylin") and
// then "%2" = the CPU architecture; unchanged without either word.
QString FillDownloadLink(const QString& link, const QString& prettyProductName, const QString& cpu);

// The bank's web page: "%1" replaced by the serial number, percent-encoded.
QString WebPageFor(const QString& officialUrl, const QString& serialNumber);

// True when a line holds `folder` + "/clientstart" (lines holding "grep"
// are not looked at).
bool ClientRunningIn(const QStringList& commandLines, const QString& folder);

}  // namespace keyinsertion

#endif  // CERTDESK_KEY_INSERTION_H
