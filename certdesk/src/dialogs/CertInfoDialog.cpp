// CertInfoDialog.cpp - certificate details.
#include "CertInfoDialog.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopWidget>
#include <QScrollBar>
#include <QTreeWidgetItem>

#include "CertData.h"
#include "CertText.h"
#include "CertTime.h"
#include "ui_CertInfoDialog.h"

namespace {
// Shows one certificate in a tree whose first top-level item holds the detail rows. SetCertData
// writes each value into column 1 of the row numbered by these enumerators, so their order has to
// match the order of the children in the form; DetailText reads the same cells back. Once the
// texts are in, FitToDetails widens the tree and then the dialog around them.
enum DetailRow { kSubject, kIssuer, kStartTime, kEndTime, kSignatureAlgorithm, kSerialNumber };
}

CertInfoDialog::CertInfoDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::CertInfoDialog), m_digestNames(SignatureDigestNames())
{
    ui->setupUi(this);
}

CertInfoDialog::~CertInfoDialog()
{
    delete ui;
}

QString CertInfoDialog::DetailText(int row) const
{
    const QTreeWidgetItem* details = ui->treeWidget->topLevelItem(0);
    return details && row >= 0 && row < details->childCount() ? details->child(row)->text(1) : QString();
}

void CertInfoDialog::SetCertData(const CertData* cert)
{
    QTreeWidgetItem* details = ui->treeWidget->topLevelItem(0);
    // With no certificate the rows keep whatever texts they had before.
    if (!cert || !details) return;
    // The child is used unchecked, so the form has to supply one for each DetailRow value.
    auto set = [details](int row, const QString& text) { details->child(row)->setText(1, text); };

    const QByteArray& serial = cert->serialNumber;
    qInfo() << "SN HEX =" << CertData::GetHexStrFromData(reinterpret_cast<const unsigned char*>(serial.constData()),
                                                         serial.size());
    set(kSerialNumber, QString::number(SerialNumberValue(serial)));

    // The OID is also passed as the default, so one that is not in the map is shown in its dotted
    // form.
    const QString algorithm = cert->signatureAlgorithm;
    set(kSignatureAlgorithm, m_digestNames.value(algorithm, algorithm));

    set(kEndTime, FormatCertTime(cert->notAfter));
    set(kStartTime, FormatCertTime(cert->notBefore));

    for (const CertX509NameEntry& entry : cert->issuerEntries) qInfo() << "issuer name=" << NameEntryText(entry);
    set(kIssuer, LastEntryText(cert->issuerEntries, "CN"));
    for (const CertX509NameEntry& entry : cert->subjectEntries) qInfo() << "cert name=" << NameEntryText(entry);
    set(kSubject, LastEntryText(cert->subjectEntries, "CN"));

    ui->treeWidget->expandAll();
    FitToDetails();
}

void CertInfoDialog::FitToDetails()
{
    // Both columns as wide as their texts; the dialog widens to show them
    // (up to two thirds of the screen, beyond which the tree scrolls).
    QTreeWidget* tree = ui->treeWidget;
    tree->resizeColumnToContents(0);
    tree->resizeColumnToContents(1);
    const int columns = tree->columnWidth(0) + tree->columnWidth(1);
    const int needed = columns + 2 * tree->frameWidth() + tree->verticalScrollBar()->sizeHint().width();
    const int widest = QApplication::desktop()->availableGeometry(this).width() * 2 / 3;
    tree->setMinimumWidth(qMin(needed, widest));
    // The layout has to take in the tree's new minimum width first, or minimumSizeHint() below
    // would still give the old one.
    if (layout()) layout()->activate();
    // The dialog only grows here: 500 wide with a hint of 700 it becomes 700, and 900 wide it
    // stays 900.
    resize(qMax(width(), qMin(minimumSizeHint().width(), widest)), height());
}
