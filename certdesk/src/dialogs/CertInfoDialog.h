// CertInfoDialog.h - the details of one certificate of the selected key:
// subject, issuer, validity, signature algorithm and serial number.
#ifndef CERTDESK_CERT_INFO_DIALOG_H
#define CERTDESK_CERT_INFO_DIALOG_H

#include <QDialog>
#include <QMap>
#include <QString>

class CertData;

namespace Ui {
class CertInfoDialog;
}

class CertInfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit CertInfoDialog(QWidget* parent = nullptr);
    ~CertInfoDialog() override;

    // Fills the detail rows; the caller then shows the dialog modally.
    void SetCertData(const CertData* cert);
    // Column 1 of detail row `row` (0 Subject ... 5 Serial number).
    QString DetailText(int row) const;

private:
    void FitToDetails();

    Ui::CertInfoDialog* ui;
    QMap<QString, QString> m_digestNames;  // signature algorithm OID -> digest name
};

#endif  // CERTDESK_CERT_INFO_DIALOG_H
