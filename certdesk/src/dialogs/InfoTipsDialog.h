// InfoTipsDialog.h - a notice at the bottom right of the desktop shown when a
// key arrives: it offers to download or open the bank's client, opens the
// bank's web page, or warns of an expiring certificate. The button mask
// (keyinsertion::NoticeButton) says which controls it shows. It lives until
// one of its buttons is used or its key is removed, then frees itself.
#ifndef CERTDESK_INFO_TIPS_DIALOG_H
#define CERTDESK_INFO_TIPS_DIALOG_H

#include <QString>
#include <QWidget>

class QSettings;

namespace Ui {
class InfoTipsDialog;
}

class InfoTipsDialog : public QWidget {
    Q_OBJECT
public:
    InfoTipsDialog(QString installPath, QString downloadLink, QString text, int mask, QWidget* parent = nullptr);
    // With the bank's web page and the system settings that keep the
    // enterprise choices (not owned).
    InfoTipsDialog(QString installPath, QString downloadLink, QString webPage, QSettings* systemSettings,
                   QString text, int mask, QWidget* parent = nullptr);
    ~InfoTipsDialog() override;

    int SlotID() const { return m_slotID; }
    QString Text() const;

public slots:
    void KeyRemoved(int slotID);
    void SetSlotID(int slotID);
    void on_pushButton_close_clicked();
    void on_pushButton_download_clicked();
    void on_pushButton_cancel_clicked();
    void on_pushButton_open_clicked();
    void on_pushButton_yes_clicked();
    void on_pushButton_no_clicked();
    void on_pushButton_downloadassist_clicked();
    void on_pushButton_nexttime_clicked();
    void on_pushButton_never_clicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Build(const QString& text, int mask);
    void CloseNotice();
    void StoreAlwaysOpen();

    Ui::InfoTipsDialog* ui;
    QString m_installPath;
    QString m_downloadLink;
    QString m_webPage;
    QSettings* m_settings = nullptr;
    int m_slotID = 0;
};

#endif  // CERTDESK_INFO_TIPS_DIALOG_H
