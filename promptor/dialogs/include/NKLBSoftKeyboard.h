// NKLBSoftKeyboard.h - the on-screen keyboard of the PIN dialogs: ten shuffled
// digits, 26 letters (upper case shuffled, lower case in order), Caps Lock and
// four function keys. It never holds the PIN: every click becomes a signal.
#ifndef PROMPTOR_NKLB_SOFT_KEYBOARD_H
#define PROMPTOR_NKLB_SOFT_KEYBOARD_H

#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QKeyEvent;
struct Ui_NKLBSoftKeyboard;

class NKLBSoftKeyboard : public QWidget {
    Q_OBJECT
public:
    // Draws a number in [0, bound). The default draws from the system's
    // random source; tests pass a generator of their own.
    using RandomDraw = std::function<int(int bound)>;
    static RandomDraw SystemRandomDraw();

    explicit NKLBSoftKeyboard(QWidget* parent = nullptr, RandomDraw draw = RandomDraw());
    ~NKLBSoftKeyboard() override;

    // What the keys show now (digit keys 0..9, letter keys a..z in form order).
    QString digitKeyTexts() const;
    QString letterKeyTexts() const;
    bool capsLock() const { return m_capsLock; }

signals:
    void input_char(QChar c);
    void keyboardevent(QKeyEvent* event);
    void input_backspace();
    void input_clear();
    void input_OK();

public slots:
    void randomSoftKeyboard();
    void refreshSoftKeyboard();

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void on_key_pressed(QObject* key);
    // How an object of the keyboard is named in the log.
    QString loggedName(const QObject* obj) const;

    Ui_NKLBSoftKeyboard* ui;
    QList<QLabel*> m_digitKeys;
    QList<QLabel*> m_letterKeys;
    int m_digitOrder[10];
    int m_letterOrder[26];
    bool m_capsLock = false;
    RandomDraw m_draw;
};

#endif  // PROMPTOR_NKLB_SOFT_KEYBOARD_H
