// SettingDialog.h - the key's PIN-cache choice and, where offered, whether the
// bank's web page opens on key insertion: two flags that the main window
// reads before and stores after the dialog.
#ifndef CERTDESK_SETTING_DIALOG_H
#define CERTDESK_SETTING_DIALOG_H

#include <QDialog>

namespace Ui {
class SettingDialog;
}

class SettingDialog : public QDialog {
    Q_OBJECT
public:
    // exec() returns 1 when the user confirmed; the flags are written only then.
    SettingDialog(bool* pinCached, bool* autoOpen, bool showAutoOpen, QWidget* parent = nullptr);
    ~SettingDialog() override;

public slots:
    void on_pushButton_OK_clicked();
    void on_pushButton_cancel_clicked();

private:
    Ui::SettingDialog* ui;
    bool* m_pinCached;
    bool* m_autoOpen;
};

#endif  // CERTDESK_SETTING_DIALOG_H
