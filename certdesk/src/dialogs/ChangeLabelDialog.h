// ChangeLabelDialog.h - a new name (label) for the key. The key stores at most
// 32 bytes of UTF-8, so the name is judged by its bytes, not its characters.
#ifndef CERTDESK_CHANGE_LABEL_DIALOG_H
#define CERTDESK_CHANGE_LABEL_DIALOG_H

#include <QDialog>
#include <QString>

namespace Ui {
class ChangeLabelDialog;
}

class ChangeLabelDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxLabelBytes = 32;

    // `label` (may be null) is shown and, on confirmation, overwritten.
    ChangeLabelDialog(QString* label, QWidget* parent = nullptr);
    ~ChangeLabelDialog() override;

    // Closes without touching the label (as closing the window does; the
    // form has no Cancel button).
    void on_pushButton_Cancel_clicked();

public slots:
    void on_pushButton_OK_clicked();

private:
    Ui::ChangeLabelDialog* ui;
    QString* m_label;
};

#endif  // CERTDESK_CHANGE_LABEL_DIALOG_H
