// CertListDialog.h - lets the key's owner choose the key container to be
// overwritten from the names a client sent; reports OK/Cancel and the position.
#ifndef PROMPTOR_CERT_LIST_DIALOG_H
#define PROMPTOR_CERT_LIST_DIALOG_H

#include <QStringList>
#include <QWidget>

class DialogHost;
class QObject;
struct Ui_CertListDialog;

class CertListDialog : public QWidget {
    Q_OBJECT
public:
    CertListDialog(const QString& names, QObject* service, QWidget* parent = nullptr);
    ~CertListDialog() override;

    // White space trimmed from both ends, then split at every line feed; empty
    // lines between names stay as empty entries.
    static QStringList SplitNames(const QString& names);

public slots:
    void on_pushButton_OK_clicked();
    void on_pushButton_Cancel_clicked();

protected:
    // A window-manager close counts as Cancel.
    void closeEvent(QCloseEvent* event) override;

private:
    void report(int status);

    Ui_CertListDialog* ui = nullptr;
    DialogHost* m_service;
    bool m_reported = false;
};

#endif  // PROMPTOR_CERT_LIST_DIALOG_H
