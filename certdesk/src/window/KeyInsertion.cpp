// KeyInsertion.cpp - decisions of the key-insertion notices.
#include "KeyInsertion.h"

#include <QCoreApplication>
#include <QUrl>

namespace keyinsertion {

// Decides from plain values what a newly inserted key leads to: the serial number gives the kind
// of key, the certificates give the soonest expiry, and these with the state of the client program
// select a notice or an action. FindSoonestExpiry feeds ExpiryStateOf; PersonalNotice takes the
// resulting state from its caller, while EnterpriseExpiryNotice works it out itself. Nothing is
// kept between calls, and the clock and the limits are passed in. Texts come back with "%1" still
// in them, to be filled after translation.
KeyKind KeyKindOf(const QString& serialNumber)
{
    // at(6) needs at least seven characters; a shorter or empty serial number counts as None, for
    // which no notice is shown.
    if (serialNumber.size() < 7) return KeyKind::None;
    const QChar c = serialNumber.at(6);
    if (c == QLatin1Char('0')) return KeyKind::Personal;
    if (c == QLatin1Char('8')) return KeyKind::Enterprise;
    return KeyKind::None;
}

SoonestExpiry FindSoonestExpiry(const QList<CertPtr>& certs, int64_t now)
{
    SoonestExpiry soonest;
    for (int i = 0; i < certs.size(); ++i) {
        // A null entry is skipped but still counted in i, so index remains a position in the
        // caller's list.
        if (!certs.at(i)) continue;
        const int64_t left = certs.at(i)->notAfter - now;
        // Expired certificates have a negative left, so the longest expired wins: of 1000, -50 and
        // -200 the last is taken. The strict comparison keeps the first of equals and also leaves
        // out one with exactly 86313600 seconds left.
        if (left < soonest.secondsLeft) {
            soonest.secondsLeft = left;
            soonest.found = true;
            soonest.notAfter = certs.at(i)->notAfter;
            soonest.index = i;
        }
    }
    return soonest;
}

ExpiryState ExpiryStateOf(const SoonestExpiry& soonest, int64_t nearSeconds)
{
    // With nearSeconds 2592000 (30 days), 2592001 seconds left is Far, 2592000 and 0 are Near and
    // -1 is Expired. found is tested as well because the default secondsLeft would pass for Near
    // under a larger limit.
    if (!soonest.found || soonest.secondsLeft > nearSeconds) return ExpiryState::Far;
    return soonest.secondsLeft >= 0 ? ExpiryState::Near : ExpiryState::Expired;
}

Notice PersonalNotice(ExpiryState state, bool installed, bool running)
{
    // The macro only marks the literal for translation. tr() later looks it up by its exact
    // wording, so an edit here must be made in the translation files too.
    static const char* const kExpiredText = QT_TRANSLATE_NOOP(
        "MainWindow",
        "Your certficate has already expired at %1, Please update cert as soon as possible. Please open online "
        "banking assist or visit the counter of our outlets for update");
    switch (state) {
    case ExpiryState::Far:
        if (!installed)
            return {QT_TRANSLATE_NOOP("MainWindow", "Recommended to use a personal online banking assist"),
                    kCancel | kDownload};
        // The empty Notice has a null text, which KeyInsert takes as nothing to show.
        if (running) return {};
        return {QT_TRANSLATE_NOOP("MainWindow", "Whether to open the personal online banking client"), kCancel | kOpen};
    case ExpiryState::Near:
        if (!installed)
            return {QT_TRANSLATE_NOOP("MainWindow", "Your certficate will be expired at %1, Please download online "
                                                    "banking assist to update cert as soon as possible"),
                    kCancel | kDownload};
        if (running)
            return {QT_TRANSLATE_NOOP("MainWindow",
                                      "Your certficate will be expired at %1, Please update cert in online banking assist"),
                    0};
        return {QT_TRANSLATE_NOOP("MainWindow", "Your certficate will be expired at %1, Please open the online banking "
                                                "assist to update cert as soon as possible"),
                kCancel | kOpen};
    case ExpiryState::Expired:
        if (!installed) return {kExpiredText, kCancel | kDownload};
        if (running)
            return {QT_TRANSLATE_NOOP("MainWindow",
                                      "Your certficate has already expired at %1, Please update cert as soon as possible. "
                                      "Please update UKey in Cert Management-Cert Update on the client home page (lower "
                                      "left corner)"),
                    0};
        return {kExpiredText, kCancel | kOpen};
    }
    return {};
}

EnterpriseClient EnterpriseClientAction(bool installed, bool alwaysOpen, bool neverDownload)
{
    // Each remembered choice counts in one state only: alwaysOpen is ignored without the client,
    // neverDownload with it.
    if (installed) return alwaysOpen ? EnterpriseClient::StartClient : EnterpriseClient::AskToOpen;
    return neverDownload ? EnterpriseClient::OpenWebPage : EnterpriseClient::SuggestClient;
}

Notice EnterpriseClientNotice(EnterpriseClient action)
{
    switch (action) {
    case EnterpriseClient::AskToOpen:
        return {QT_TRANSLATE_NOOP("MainWindow", "Online banking assist has already instaled, Whether to open it?"),
                kAlwaysOpen | kYes | kNo};
    case EnterpriseClient::SuggestClient:
        return {QT_TRANSLATE_NOOP("MainWindow", "Suggest to use online banking assist to improve the using"),
                kDownloadClient | kNextTime | kNever};
    // These two actions are carried out without asking, so they have no text.
    case EnterpriseClient::StartClient:
    case EnterpriseClient::OpenWebPage:
        break;
    }
    return {};
}

Notice EnterpriseExpiryNotice(const SoonestExpiry& soonest, int64_t nearSeconds, int64_t afterSeconds)
{
    switch (ExpiryStateOf(soonest, nearSeconds)) {
    case ExpiryState::Far:
        return {};
    case ExpiryState::Near:
        return {QT_TRANSLATE_NOOP("MainWindow",
                                  "Your certficate will be expired at %1, Please update cert as soon as possible"),
                0};
    case ExpiryState::Expired:
        // With afterSeconds 15552000 (180 days), -15551999 still gets the dated text and -15552000
        // the one without a date. A limit of 0 gives every expired certificate the latter.
        if (soonest.secondsLeft > -afterSeconds)
            return {QT_TRANSLATE_NOOP("MainWindow",
                                      "Your certficate has already expired at %1, Please update cert as soon as possible. "
                                      "It needs to be handled at the counter of NKL outlets if more than 6 months"),
                    0};
        return {QT_TRANSLATE_NOOP("MainWindow",
                                  "Your certficate has already expired, It needs to be updated at the counter of NKL "
                                  "outlets"),
                0};
    }
    return {};
}

QString FillDownloadLink(const QString& link, const QString& prettyProductName, const QString& cpu)
{
    const QString product = prettyProductName.toLower();
    QString os;
    if (product.contains(QLatin1String("uos")) || product.contains(QLatin1String("uniontech")))
        os = QStringLiteral("uos");
    else if (product.contains(QLatin1String("kylin")))
        os = QStringLiteral("kylin");
    if (os.isEmpty()) return link;
    // Each arg() fills the lowest-numbered marker left, so the OS word must come first: "%1/%2"
    // becomes "uos/x86_64".
    return link.arg(os).arg(cpu);
}

QString WebPageFor(const QString& officialUrl, const QString& serialNumber)
{
    if (officialUrl.isEmpty()) return QString();
    // The serial number comes from the key: encoded, it can only ever be the
    // value of the query item.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(serialNumber));
    QString page = officialUrl;
    // Plain replacement touches nothing but "%1"; arg() would also count an escape such as "%20"
    // as a marker and fill it in an address without "%1".
    page.replace(QLatin1String("%1"), encoded);
    return page;
}

bool ClientRunningIn(const QStringList& commandLines, const QString& folder)
{
    const QString needle = folder + QStringLiteral("/clientstart");
    for (const QString& line : commandLines) {
        // A grep for the client's path carries that path in its own command line and would pass
        // for the running client.
        if (line.contains(QLatin1String("grep"))) continue;
        if (line.contains(needle)) return true;
    }
    return false;
}

}  // namespace keyinsertion
