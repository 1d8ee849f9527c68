// WaitingDialog.h - the wait dialog: a title, an animation, the key-button
// instruction and a text or a count-down; only the trade confirmation has a
// cancel button, which emits closedByUser(). The dialog never closes itself.
#ifndef PROMPTOR_WAITING_DIALOG_H
#define PROMPTOR_WAITING_DIALOG_H

#include <QString>
#include <QWidget>

class QMovie;
class QTimer;
struct Ui_WaitingDialog;

class WaitingDialog : public QWidget {
    Q_OBJECT
public:
    WaitingDialog(const QString& info, unsigned long type, const QString& libraryDir, QWidget* parent = nullptr);
    ~WaitingDialog() override;

    int countdown() const { return m_countdown; }
    // The running count-down timer, or null (tests drive the ticks by hand).
    QTimer* countdownTimer() const { return m_timer; }
    QString animationPath() const { return m_animationPath; }

signals:
    void closedByUser();

public slots:
    void refreshtimeout();
    void on_pushButton_cancel_clicked();

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Ui_WaitingDialog* ui = nullptr;
    int m_countdown = 0;
    QTimer* m_timer = nullptr;
    QMovie* m_movie = nullptr;
    QString m_animationPath;
};

#endif  // PROMPTOR_WAITING_DIALOG_H
