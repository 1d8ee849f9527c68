// CertFixtures.cpp - reading the committed certificate fixtures.
#include "CertFixtures.h"

#include <QFile>
#include <QTextStream>

namespace certdesk_test {

namespace {
// Reads the certificate fixtures and their expected values from the folder compiled in as
// CERTDESK_FIXTURE_DIR; a missing file or name gives an empty result, which the caller has to
// check.
QString Dir()
{
    return QStringLiteral(CERTDESK_FIXTURE_DIR);
}
}  // namespace

QByteArray FixtureDer(const QString& name)
{
    QFile file(Dir() + "/" + name + ".der");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

FixtureFacts FixtureFactsOf(const QString& name)
{
    FixtureFacts facts;
    QFile file(Dir() + "/expected.txt");
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return facts;
    QTextStream in(&file);
    while (!in.atEnd()) {
        // A line is the fixture's name followed by key=value fields; repeated spaces produce no
        // empty fields.
        const QStringList fields = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The blank-line check must come first, as at(0) needs an element.
        if (fields.isEmpty() || fields.at(0) != name) continue;
        for (const QString& field : fields.mid(1)) {
            const QString key = field.section(QLatin1Char('='), 0, 0);
            // Takes everything after the first equals sign, so a value may contain another one.
            const QString value = field.section(QLatin1Char('='), 1);
            if (key == QLatin1String("sha1")) facts.sha1 = value.toLatin1();
            if (key == QLatin1String("serial")) facts.serial = value.toLatin1();
            if (key == QLatin1String("notbefore")) facts.notBefore = value.toLongLong();
            if (key == QLatin1String("notafter")) facts.notAfter = value.toLongLong();
        }
    }
    // Without a matching line the empty and zero defaults are returned.
    return facts;
}

}  // namespace certdesk_test
