// NKLBSoftKeyboard.cpp - the on-screen keyboard: form, shuffle from the system's
// random source, key clicks and forwarded physical keys.
#include "NKLBSoftKeyboard.h"

#include <QCoreApplication>
#include <QIcon>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QRandomGenerator>
#include <QDebug>

#include <vector>

#include "DialogFrame.h"
#include "PromptDialogs.h"

// Key maps of the keyboard.
static const QString normalNumberMap = QStringLiteral("0123456789");
// The two letter maps must keep the same length and order, since refreshSoftKeyboard() indexes
// them with values from 0 to 25.
static const QString normalCharMap = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
static const QString shiftCharMap = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");

// The keys are plain labels at fixed positions. They have no click signal of their own, so the
// keyboard's event filter turns mouse presses on them into key presses.
struct Ui_NKLBSoftKeyboard {
    QLabel* label_number[10];
    QLabel* label_char[26];
    QLabel* label_capslock;
    QLabel* label_close;
    QLabel* label_clear;
    QLabel* label_backspace;
    QLabel* label_OK;

    // Every key is 32 pixels high. A null `style` leaves the label unstyled, as the caps-lock key
    // needs, which shows a picture instead of text.
    static QLabel* makeKey(QWidget* parent, const QString& name, int x, int y, int w, const char* style)
    {
        auto* key = new QLabel(parent);
        key->setObjectName(name);
        key->setGeometry(x, y, w, 32);
        key->setAlignment(Qt::AlignCenter);
        if (style) key->setStyleSheet(QString::fromLatin1(style));
        return key;
    }

    void setupUi(QWidget* form)
    {
        form->setObjectName(QStringLiteral("NKLBSoftKeyboard"));
        form->setFixedSize(486, 174);
        form->setFocusPolicy(Qt::StrongFocus);
        form->setStyleSheet(QStringLiteral(
            "NKLBSoftKeyboard\n{\n\tborder: 1px solid;\n\tborder-color: #bbbbbb;\n\tbackground-color: black;\n}"));
        static const char kCharStyle[] = "border-radius:5px;\nbackground-color: #ababab;\ncolor:white;";
        static const char kFuncStyle[] = "border-radius:5px;\nbackground-color: #666666;\ncolor:white;";
        // Digit keys: list entries 6 and 7 stand in swapped places.
        static const int kDigitX[10] = {11, 51, 91, 131, 171, 211, 291, 251, 331, 371};
        for (int i = 0; i < 10; ++i)
            label_number[i] = makeKey(form, QStringLiteral("label_number_%1").arg(i), kDigitX[i], 11, 32, kCharStyle);
        for (int i = 0; i < 26; ++i) {
            int x, y;
            // Three rows of 10, 9 and 7 keys with a 40-pixel pitch, the second indented by 20. For
            // example i = 12 ("m") lands at x = 31 + 40 * 2 = 111, y = 91. The third row starts at
            // 91 to leave room for the caps-lock key at 51.
            if (i < 10) { x = 11 + 40 * i; y = 51; }
            else if (i < 19) { x = 31 + 40 * (i - 10); y = 91; }
            else { x = 91 + 40 * (i - 19); y = 131; }
            label_char[i] = makeKey(form, QStringLiteral("label_char_%1").arg(QChar('a' + i)), x, y, 32, kCharStyle);
        }
        label_capslock = makeKey(form, QStringLiteral("label_capslock"), 51, 131, 32, nullptr);
        label_close = makeKey(form, QStringLiteral("label_close"), 411, 11, 64, kFuncStyle);
        label_clear = makeKey(form, QStringLiteral("label_clear"), 411, 51, 64, kFuncStyle);
        label_backspace = makeKey(form, QStringLiteral("label_backspace"), 411, 91, 64, kFuncStyle);
        label_OK = makeKey(form, QStringLiteral("label_OK"), 411, 131, 64,
                           "border-radius:5px;\nbackground-color: #73a5ff;\ncolor:white;");
        retranslateUi(form);
    }

    void retranslateUi(QWidget*)
    {
        label_close->setText(QCoreApplication::translate("NKLBSoftKeyboard", "Close"));
        label_clear->setText(QCoreApplication::translate("NKLBSoftKeyboard", "Clear"));
        label_backspace->setText(QCoreApplication::translate("NKLBSoftKeyboard", "Delete"));
        label_OK->setText(QCoreApplication::translate("NKLBSoftKeyboard", "OK"));
    }
};

NKLBSoftKeyboard::RandomDraw NKLBSoftKeyboard::SystemRandomDraw()
{
    // bounded() excludes its upper bound, so the result lies in 0 to bound - 1, which is what the
    // shuffle uses as a pool index.
    return [](int bound) { return static_cast<int>(QRandomGenerator::system()->bounded(static_cast<quint32>(bound))); };
}

// An empty `draw` falls back to the system's random source; a caller may pass its own function to
// get a known key order.
NKLBSoftKeyboard::NKLBSoftKeyboard(QWidget* parent, RandomDraw draw)
    : QWidget(parent), ui(new Ui_NKLBSoftKeyboard), m_draw(draw ? std::move(draw) : SystemRandomDraw())
{
    InitPromptDialogResources();
    ui->setupUi(this);
    // The position in these lists is the index into m_digitOrder and m_letterOrder, so the order
    // of appending matters.
    for (QLabel* key : ui->label_number) m_digitKeys.append(key);
    for (QLabel* key : ui->label_char) m_letterKeys.append(key);

    for (QLabel* key : m_digitKeys) key->installEventFilter(this);
    for (QLabel* key : m_letterKeys) key->installEventFilter(this);
    for (QLabel* key : {ui->label_OK, ui->label_backspace, ui->label_clear, ui->label_close, ui->label_capslock})
        key->installEventFilter(this);
    // The keyboard filters its own events as well: physical key presses and clicks between the
    // keys reach eventFilter() this way.
    installEventFilter(this);

    // Must be set before the shuffle, which ends in a refresh that reads it.
    m_capsLock = false;
    randomSoftKeyboard();

    setWindowIcon(QIcon(QStringLiteral(":/images/logo.ico")));
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    // While shown, the keyboard blocks input to the window of its parent. Physical keys therefore
    // land here and are passed on through keyboardevent().
    setWindowModality(Qt::WindowModal);
}

NKLBSoftKeyboard::~NKLBSoftKeyboard()
{
    delete ui;
}

// The texts come in list order, not from left to right: entry 6 stands to the right of entry 7 on
// the form.
QString NKLBSoftKeyboard::digitKeyTexts() const
{
    QString texts;
    for (const QLabel* key : m_digitKeys) texts += key->text();
    return texts;
}

QString NKLBSoftKeyboard::letterKeyTexts() const
{
    QString texts;
    for (const QLabel* key : m_letterKeys) texts += key->text();
    return texts;
}

void NKLBSoftKeyboard::randomSoftKeyboard()
{
    // Draw-and-remove: each draw picks one of the entries still in the pool.
    auto shuffle = [this](int* order, int count) {
        // With draws 3 and 3 on the digits, the first takes 3 and leaves 0, 1, 2, 4, ..., so the
        // second takes 4. No entry can come twice, and the result is a permutation whatever the
        // draws are.
        std::vector<int> pool(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) pool[static_cast<size_t>(i)] = i;
        for (int j = 0; j < count; ++j) {
            int r = m_draw(static_cast<int>(pool.size()));
            // Falling back to the first entry keeps the index inside the pool, which is never
            // empty here, and still fills the whole order.
            if (r < 0 || r >= static_cast<int>(pool.size())) r = 0;  // a generator out of range
            order[j] = pool[static_cast<size_t>(r)];
            pool.erase(pool.begin() + r);
        }
    };
    shuffle(m_digitOrder, 10);
    shuffle(m_letterOrder, 26);
    refreshSoftKeyboard();
}

void NKLBSoftKeyboard::refreshSoftKeyboard()
{
    // Lower-case letters stand in alphabetical order and ignore m_letterOrder; capitals and digits
    // follow their shuffled orders. Switching caps lock draws nothing new, so the same capital
    // layout comes back until the next randomSoftKeyboard().
    for (int i = 0; i < 26; ++i)
        m_letterKeys[i]->setText(m_capsLock ? QString(shiftCharMap[m_letterOrder[i]]) : QString(normalCharMap[i]));
    for (int i = 0; i < 10; ++i) m_digitKeys[i]->setText(QString(normalNumberMap[m_digitOrder[i]]));
    ui->label_capslock->setPixmap(QPixmap(m_capsLock ? QStringLiteral(":/images/softkeyboardcapslockopen.png")
                                                     : QStringLiteral(":/images/softkeyboardcapslock.png")));
}

QString NKLBSoftKeyboard::loggedName(const QObject* obj) const
{
    // A key's object name is its place on the keyboard, which for the letters
    // in alphabetical order is the letter itself: keys stay anonymous.
    return obj == this ? obj->objectName() : QStringLiteral("key");
}

bool NKLBSoftKeyboard::eventFilter(QObject* obj, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt reports the second of two quick clicks as a double click in place of a press; without
    // this case a digit typed twice fast would count once.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        if (obj == this) setFocus();
        else on_key_pressed(obj);
        break;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        qInfo() << "NKLB Softkeyboard KeyPress, emit keyboardevent,obj=" << loggedName(obj);
        // Qt owns the event and it lives only during this delivery, so a receiver must use it at
        // once and not keep the pointer. Receivers run before the caps-lock change below.
        emit keyboardevent(key);
        if (key->key() == Qt::Key_CapsLock) {
            m_capsLock = !m_capsLock;
            refreshSoftKeyboard();
        }
        break;
    }
    case QEvent::FocusIn:
        qInfo() << "NKLB Softkeyboard FocusIn,obj=" << loggedName(obj);
        break;
    default:
        break;
    }
    // The base filter returns false, so the event still goes on to its target.
    return QWidget::eventFilter(obj, event);
}

void NKLBSoftKeyboard::paintEvent(QPaintEvent* event)
{
    dialogframe::PaintStyledBackground(this, false);
    QWidget::paintEvent(event);
}

void NKLBSoftKeyboard::on_key_pressed(QObject* key)
{
    qInfo() << "NKLB Softkeyboard on_key_pressed, obj=" << loggedName(key);
    if (key == ui->label_capslock) {
        qInfo() << "on_key_pressed event capslock";
        m_capsLock = !m_capsLock;
        refreshSoftKeyboard();
    } else if (key == ui->label_backspace) {
        qInfo() << "on_key_pressed event backspace";
        emit input_backspace();
    } else if (key == ui->label_clear) {
        qInfo() << "on_key_pressed event clear";
        emit input_clear();
    } else if (key == ui->label_close) {
        qInfo() << "on_key_pressed event close";
        // Hiding keeps the object and its current key order; nothing is shuffled here.
        hide();
    } else if (key == ui->label_OK) {
        qInfo() << "on_key_pressed event ok";
        emit input_OK();
    } else if (auto* label = qobject_cast<QLabel*>(key);
               label && (m_digitKeys.contains(label) || m_letterKeys.contains(label))) {
        qInfo() << "on_key_pressed event key";
        const QString text = label->text();
        // The character sent is the one shown on the key, so the shuffle needs no reverse lookup:
        // with caps lock on and m_letterOrder[0] = 17, the first letter key shows and sends "R".
        // The log line above names no character.
        if (!text.isEmpty()) emit input_char(text[0]);
    }
}
