// PINDialog.cpp - the PIN entry dialog: layout by request type, input filter,
// strength display, the PIN rules on OK, and the hand-over to the host.
#include "PINDialog.h"

#include <QCoreApplication>
#include <QIcon>
#include <QDebug>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "DialogChrome.h"
#include "DialogFrame.h"
#include "DialogHost.h"
#include "NKLBSoftKeyboard.h"
#include "PinEntry.h"
#include "PinRules.h"
#include "PromptDialogs.h"

// Lets the user type an old PIN, a new PIN with its confirmation, or both, as the request type
// demands, and hands the result to the dialog host. The constructor builds the full form, lets
// applyType() hide and move what the type does not need, then fits labels and limits and attaches
// the on-screen keyboard. The event filter records the focused field as the target of the soft
// keys and blocks clipboard keys, Escape and closing. Text changes drive the character filter and
// the strength bars. OK checks the rules and passes the PINs on together with a callback that
// wipes the fields.
struct Ui_PINDialog {
    QLabel* label_windowtitle;
    QLabel* label_3;
    QToolButton* toolButton_close;
    QLabel* label_oldPin;
    QLineEdit* lineEdit_oldPin;
    QPushButton* pushButton_softkeyboard1;
    QLabel* label_newPin;
    QLineEdit* lineEdit_newPin;
    QPushButton* pushButton_softkeyboard2;
    QLabel* label_confirmPin;
    QLineEdit* lineEdit_confirmPin;
    QPushButton* pushButton_softkeyboard3;
    QLabel* label_strength_title;
    QLabel* label_strength_weak;
    QLabel* label_strength_middle;
    QLabel* label_strength_strong;
    QLabel* label_strength;
    QPushButton* pushButton_OK;

    static QLabel* makeLabel(QWidget* form, const char* name, int x, int y, int w, int h)
    {
        auto* label = new QLabel(form);
        label->setObjectName(QLatin1String(name));
        label->setGeometry(x, y, w, h);
        return label;
    }

    // The fields share one column from x = 135 to 366. The maximum length set here is a start
    // value; the constructor replaces it.
    static QLineEdit* makeField(QWidget* form, const char* name, int y)
    {
        auto* field = new QLineEdit(form);
        field->setObjectName(QLatin1String(name));
        field->setGeometry(135, y, 231, 30);
        QFont font = field->font();
        font.setPointSize(11);
        field->setFont(font);
        field->setEchoMode(QLineEdit::Password);
        field->setMaxLength(6);
        field->setStyleSheet(QStringLiteral("QLineEdit\n{\n\tlineedit-password-character:10043;\n\tborder: 1px solid;"
                                            "\n\tborder-color: rgb(6, 47, 91);\n\tborder-radius: 3px;\n}"));
        return field;
    }

    static QPushButton* makeKeyboardButton(QWidget* form, const char* name, int y)
    {
        auto* button = new QPushButton(form);
        button->setObjectName(QLatin1String(name));
        // The button spans x = 337 to 362 and so lies inside the right end of its field. It has to
        // be created after that field, because later siblings are stacked on top.
        button->setGeometry(337, y, 25, 26);
        button->setFlat(true);
        button->setIcon(QIcon(QStringLiteral(":/images/icon_keyboard.png")));
        button->setIconSize(QSize(24, 24));
        // The selector uses the button's object name, so the hover frame stays on this one button.
        button->setStyleSheet(QStringLiteral("#%1:hover\n{\n\tbackground:transparent;\n\tborder:1px solid;\n\tborder-"
                                             "color:rgb(6, 47, 91);\n\tborder-radius:5px;\n}")
                                  .arg(QLatin1String(name)));
        return button;
    }

    void setupUi(QWidget* form)
    {
        form->setObjectName(QStringLiteral("PINDialog"));
        form->resize(410, 290);
        // The minimum height doubles as the height of the one-field layout in applyType();
        // changing it moves the OK button there.
        form->setMinimumSize(410, 155);
        form->setMaximumSize(410, 290);
        form->setStyleSheet(QStringLiteral("PINDialog\n{\n\tborder: 5px solid;\n\tborder-radius: 5px;\n\tborder-color: "
                                           "#bbbbbb;\n\tpadding-bottom:10px;\n}"));
        label_windowtitle = makeLabel(form, "label_windowtitle", 45, 9, 321, 31);
        QFont titleFont = label_windowtitle->font();
        titleFont.setPointSize(12);
        label_windowtitle->setFont(titleFont);
        label_windowtitle->setAlignment(Qt::AlignCenter);
        label_3 = makeLabel(form, "label_3", 20, 45, 370, 1);
        label_3->setStyleSheet(QStringLiteral("background-color:black;"));
        toolButton_close = new QToolButton(form);
        toolButton_close->setObjectName(QStringLiteral("toolButton_close"));
        toolButton_close->setGeometry(370, 15, 25, 25);
        toolButton_close->setIcon(QIcon(QStringLiteral(":/images/icon_close.png")));

        label_oldPin = makeLabel(form, "label_oldPin", 45, 58, 90, 30);
        lineEdit_oldPin = makeField(form, "lineEdit_oldPin", 58);
        pushButton_softkeyboard1 = makeKeyboardButton(form, "pushButton_softkeyboard1", 60);
        label_newPin = makeLabel(form, "label_newPin", 45, 108, 90, 30);
        lineEdit_newPin = makeField(form, "lineEdit_newPin", 108);
        pushButton_softkeyboard2 = makeKeyboardButton(form, "pushButton_softkeyboard2", 110);
        label_confirmPin = makeLabel(form, "label_confirmPin", 45, 158, 90, 30);
        lineEdit_confirmPin = makeField(form, "lineEdit_confirmPin", 158);
        pushButton_softkeyboard3 = makeKeyboardButton(form, "pushButton_softkeyboard3", 160);
        for (QLabel* label : {label_oldPin, label_newPin, label_confirmPin})
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

        label_strength_title = makeLabel(form, "label_strength_title", 45, 200, 90, 31);
        label_strength_weak = makeLabel(form, "label_strength_weak", 135, 213, 54, 6);
        label_strength_middle = makeLabel(form, "label_strength_middle", 205, 213, 54, 6);
        label_strength_strong = makeLabel(form, "label_strength_strong", 275, 213, 54, 6);
        for (QLabel* bar : {label_strength_weak, label_strength_middle, label_strength_strong})
            bar->setPixmap(QPixmap(QStringLiteral(":/images/pinstrength_gray.png")));
        // Wide enough for "Normal"; the bars end at 329.
        label_strength = makeLabel(form, "label_strength", 335, 200, 60, 30);

        pushButton_OK = new QPushButton(form);
        pushButton_OK->setObjectName(QStringLiteral("pushButton_OK"));
        pushButton_OK->setGeometry(45, 240, 321, 31);
        pushButton_OK->setStyleSheet(QStringLiteral(
            "#pushButton_OK\n{\n\tborder: 1px solid;\n\tborder-color: rgb(6, 47, 91);\n\tbackground-color:white;\n}\n#"
            "pushButton_OK:hover\n{\n\tcolor:white;\n\tbackground-color: rgb(6, 47, 91);\n}"));
        // Runs last, since it sets texts on widgets that must already exist. applyType() may
        // replace some of them afterwards.
        retranslateUi(form);
    }

    void retranslateUi(QWidget*)
    {
        label_oldPin->setText(QCoreApplication::translate("PINDialog", "Old Password:"));
        label_newPin->setText(QCoreApplication::translate("PINDialog", "New Password:"));
        label_confirmPin->setText(QCoreApplication::translate("PINDialog", "Confirm:"));
        label_strength_title->setText(QCoreApplication::translate("PINDialog", "Strength:"));
        pushButton_OK->setText(QCoreApplication::translate("PINDialog", "OK"));
    }
};

namespace {

bool IsMiddleButtonEvent(const QEvent* event)
{
    // The type is checked before the cast because other events have no button(). Press, release
    // and double click are all covered, so that no part of a middle click gets through.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return static_cast<const QMouseEvent*>(event)->button() == Qt::MiddleButton;
    default:
        return false;
    }
}

// Cuts `text` at its first character outside a-z, A-Z and 0-9; true when cut.
bool CutAtNonAlphanumeric(QLineEdit* field, const QString& text)
{
    // "ab-cd" is cut to "ab": what follows the first refused character is lost too, even if it is
    // valid. setText() fires textChanged again, and that second pass finds nothing to cut, which
    // ends the recursion.
    for (int i = 0; i < text.size(); ++i) {
        const ushort u = text[i].unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (!ok) {
            field->setText(text.left(i));
            return true;
        }
    }
    return false;
}

}  // namespace

PINDialog::PINDialog(KeyBoardMode keyboardmode, bool keyboardvisible, unsigned long type, QObject* service,
                     QWidget* parent)
    : QWidget(parent), m_service(DialogHost::From(service)), m_type(type), m_keyboardMode(keyboardmode),
      m_keyboardVisible(keyboardvisible)
{
    // Comes before setupUi(), which loads icons and pictures from ":/images".
    InitPromptDialogResources();
    ui = new Ui_PINDialog;
    ui->setupUi(this);
    qInfo() << "Create PINDialog: keyboardmode=" << int(m_keyboardMode) << ", keyboardvisible=" << m_keyboardVisible
            << ", type=" << m_type;
    // Precedes the label fitting, which measures the final texts and leaves hidden labels out of
    // the widest need.
    applyType(type);
    // The right edge is 135 - 4 = 131. A label needing 110 pixels instead of its 90 moves the
    // column to x = 21; one needing 130 stops at x = 12 with 119 pixels, and its font shrinks.
    dialogchrome::FitLabelColumn({ui->label_oldPin, ui->label_newPin, ui->label_confirmPin, ui->label_strength_title},
                                 ui->lineEdit_oldPin->x() - 4, 12);

    // Without a host the limits are 6 characters at most and no minimum.
    const int maxLength = m_service ? m_service->GetPINMaxLen() : 6;
    m_minLength = m_service ? m_service->GetPINMinLen() : 0;
    for (QLineEdit* field : {ui->lineEdit_oldPin, ui->lineEdit_newPin, ui->lineEdit_confirmPin}) {
        field->installEventFilter(this);
        // A limit of zero or less from the host becomes 1, so the field can still take a
        // character.
        field->setMaxLength(maxLength > 0 ? maxLength : 1);
        // The context menu would offer copy and paste, which the event filter blocks on the keys.
        field->setContextMenuPolicy(Qt::NoContextMenu);
        connect(field, &QLineEdit::returnPressed, this, &PINDialog::on_pushButton_OK_clicked);
    }
    // The buttons start hidden; eventFilter() shows the one beside the field that gets the focus.
    for (QPushButton* button : {ui->pushButton_softkeyboard1, ui->pushButton_softkeyboard2, ui->pushButton_softkeyboard3})
        button->hide();

    QTimer::singleShot(500, this, &PINDialog::SetWindowAcitive);

    m_entry.reset(new PinEntry(this, m_service));
    m_entry->FrameWindow();
    // The dialog watches itself for closing, dragging and Escape. This comes after ui and m_entry
    // are set, as eventFilter() uses both.
    installEventFilter(this);
    m_entry->ConnectKeyboard(this);
    // Connects the on_<object>_<signal> slots by the object names given in setupUi(), among them
    // the textChanged slots that filter the input. Renaming a widget or slot silently drops its
    // connection.
    QMetaObject::connectSlotsByName(this);
}

PINDialog::~PINDialog()
{
    // Wiping clears the fields, which fires textChanged slots that use ui, so it has to happen
    // before ui is deleted.
    wipeFields();
    m_entry.reset();
    delete ui;
}

NKLBSoftKeyboard* PINDialog::softKeyboard() const
{
    return m_entry->Keyboard();
}

// Types 1 and 4 keep just the old-PIN row, 5 and 6 just the new PIN with its confirmation, 2 and 3
// all three rows. on_pushButton_OK_clicked() later reads the request's shape from which fields are
// hidden.
void PINDialog::applyType(unsigned long type)
{
    QString title;
    switch (type) {
    case 1: title = tr("Verify UKey so password"); break;
    case 2: title = tr("Change UKey password"); break;
    case 3: title = tr("Change UKey so password"); break;
    case 4: title = tr("Unblock UKey password"); break;
    case 5: title = tr("Set UKey password"); break;
    case 6: title = tr("ReSet UKey password"); break;
    // An unlisted type keeps all three rows and gets no title.
    default: return;  // no title and no layout of its own
    }
    setWindowTitle(title);
    ui->label_windowtitle->setText(title);

    if (type == 1 || type == 4) {
        ui->label_oldPin->setText(tr("Old Password:"));
        for (QWidget* w : std::initializer_list<QWidget*>{
                 ui->label_newPin, ui->lineEdit_newPin, ui->pushButton_softkeyboard2, ui->label_confirmPin,
                 ui->lineEdit_confirmPin, ui->pushButton_softkeyboard3, ui->label_strength_title,
                 ui->label_strength_weak, ui->label_strength_middle, ui->label_strength_strong, ui->label_strength})
            w->hide();
        // The button sits inside the minimum height, 14 pixels above its bottom
        // (moved up by 105 alone it would hang past the dialog's lower edge).
        resize(width(), minimumHeight());
        // With the minimum height of 155 and a button height of 31 this gives y = 110, and the
        // button ends at 141.
        ui->pushButton_OK->move(ui->pushButton_OK->x(), minimumHeight() - 14 - ui->pushButton_OK->height());
    } else if (type == 5 || type == 6) {
        // The old-PIN row goes and the rest moves up by 35: the new-PIN field from 108 to 73, the
        // button from 240 to 205, the height from 290 to 255. The moves are relative, so a second
        // run would shift everything again.
        ui->label_oldPin->hide();
        ui->lineEdit_oldPin->hide();
        ui->pushButton_softkeyboard1->hide();
        ui->label_newPin->setText(tr("New password to set:"));
        for (QWidget* w : std::initializer_list<QWidget*>{
                 ui->label_newPin, ui->lineEdit_newPin, ui->pushButton_softkeyboard2, ui->label_confirmPin,
                 ui->lineEdit_confirmPin, ui->pushButton_softkeyboard3, ui->label_strength_title,
                 ui->label_strength_weak, ui->label_strength_middle, ui->label_strength_strong, ui->label_strength,
                 ui->pushButton_OK})
            w->move(w->x(), w->y() - 35);
        resize(width(), height() - 35);
    }
}

int PINDialog::IsValidPIN(const QString& pin)
{
    QString defaultPin;
    // Without a host, or when it reports a failure, the check runs with an empty default PIN,
    // whatever the call may have left in the string.
    if (!m_service || m_service->GetDefaultPIN(defaultPin) != 0) defaultPin.clear();
    const int level = pinrules::ValidLevel(pin, m_minLength, defaultPin);
    // The default PIN is a secret as well, so this copy is overwritten before it goes out of
    // scope.
    dialogchrome::WipeString(defaultPin);
    return level;
}

int PINDialog::GetPINStrenthLevel(const QString& pin)
{
    return pinrules::StrengthLevel(pin);
}

void PINDialog::receiveInput(QChar character)
{
    // Typed at the end of the field, as the field itself would; the field's
    // maximum length still applies.
    if (!m_target) return;
    // end(false) also drops a selection, so a soft key appends and never replaces marked text. The
    // insertion fires textChanged, which puts the character through the same filter as a typed
    // one.
    m_target->end(false);
    m_target->insert(QString(character));
}

void PINDialog::receiveBackspace()
{
    if (!m_target || m_target->text().isEmpty()) return;
    // The last character goes, wherever the cursor stood.
    m_target->end(false);
    m_target->backspace();
}

void PINDialog::receiveClear()
{
    // Overwrites the stored characters where a plain clear() would just release them.
    if (m_target) dialogchrome::WipeLineEdit(m_target);
}

void PINDialog::receiveKeyboardEvent(QKeyEvent* event)
{
    PinEntry::ForwardKey(this, event);
}

void PINDialog::on_lineEdit_oldPin_textChanged(const QString& text)
{
    // The old PIN is filtered in simple keyboard mode only; in other modes it may hold further
    // characters. The new PIN and its confirmation are filtered in every mode.
    if (m_keyboardMode == KeyBoardSimple) CutAtNonAlphanumeric(ui->lineEdit_oldPin, text);
}

void PINDialog::on_lineEdit_newPin_textChanged(const QString& text)
{
    // A cut re-enters this slot with the shorter text, which updates the display.
    if (CutAtNonAlphanumeric(ui->lineEdit_newPin, text)) return;
    updateStrength(text);
}

void PINDialog::on_lineEdit_confirmPin_textChanged(const QString& text)
{
    CutAtNonAlphanumeric(ui->lineEdit_confirmPin, text);
}

void PINDialog::updateStrength(const QString& pin)
{
    const QString gray = QStringLiteral(":/images/pinstrength_gray.png");
    QString weak = gray, middle = gray, strong = gray, word;
    // An empty field shows three gray bars and no word, so clearing the PIN resets the display.
    if (!pin.isEmpty()) {
        // The bars fill from the left in the colour of the level: one for Low, two for Normal,
        // three for anything else.
        switch (GetPINStrenthLevel(pin)) {
        case pinrules::Low:
            word = QStringLiteral("<font color=#e23535>%1</font>").arg(tr("Low"));
            weak = QStringLiteral(":/images/pinstrength_weak.png");
            break;
        case pinrules::Normal:
            word = QStringLiteral("<font color=#f1b146>%1</font>").arg(tr("Normal"));
            weak = middle = QStringLiteral(":/images/pinstrength_middle.png");
            break;
        default:
            word = QStringLiteral("<font color=#4aca36>%1</font>").arg(tr("High"));
            weak = middle = strong = QStringLiteral(":/images/pinstrength_strong.png");
            break;
        }
    }
    ui->label_strength->setText(word);
    ui->label_strength_weak->setPixmap(QPixmap(weak));
    ui->label_strength_middle->setPixmap(QPixmap(middle));
    ui->label_strength_strong->setPixmap(QPixmap(strong));
}

void PINDialog::warn(const QString& text)
{
    PinEntry::Warn(tr("Warning"), text);
}

// The old PIN stays, so after a refusal the user retypes the new pair alone. Clearing also resets
// the strength display through textChanged.
void PINDialog::clearNewPins()
{
    dialogchrome::WipeLineEdit(ui->lineEdit_newPin);
    dialogchrome::WipeLineEdit(ui->lineEdit_confirmPin);
}

void PINDialog::wipeFields()
{
    dialogchrome::WipeLineEdit(ui->lineEdit_oldPin);
    clearNewPins();
}

void PINDialog::on_pushButton_OK_clicked()
{
    qInfo() << "on_pushButton_OK_clicked()";
    // isHidden() reports what applyType() hid explicitly; isVisible() would also be false for
    // every field while the dialog itself is not shown.
    const bool oldShown = !ui->lineEdit_oldPin->isHidden();
    const bool onlyOld = ui->lineEdit_newPin->isHidden();
    // Leave these copies unmodified: a write would detach them into storage of their own, which
    // wiping the fields does not reach.
    QString oldPin = oldShown ? ui->lineEdit_oldPin->text() : QString();
    QString newPin = onlyOld ? QString() : ui->lineEdit_newPin->text();
    QString confirmPin = onlyOld ? QString() : ui->lineEdit_confirmPin->text();
    // These copies share the fields' storage, which wipeFields() overwrites.

    if (oldShown && oldPin.size() < m_minLength) {
        warn(tr("Old Password Length is not %1").arg(m_minLength));
        return;
    }
    if (!onlyOld) {
        // The rules run before the confirmation is compared, so a bad PIN is named as such even if
        // the two differ. Too short and default PINs stay in the fields; a too simple one is
        // cleared.
        switch (IsValidPIN(newPin)) {
        case pinrules::TooShort:
            warn(tr("New Password Length is not %1").arg(m_minLength));
            return;
        case pinrules::DefaultPin:
            warn(tr("Default Password Is Forbidden"));
            return;
        case pinrules::TooSimple:
            warn(tr("New Password is too simple"));
            clearNewPins();
            return;
        default:
            break;
        }
        if (confirmPin != newPin) {
            // Some translations name the length; the English text does not.
            QString text = tr("Password doesn't match");
            // The marker is looked for first because arg() on a text without one prints a runtime
            // warning.
            if (text.contains(QLatin1String("%1"))) text = text.arg(m_minLength);
            warn(text);
            clearNewPins();
            return;
        }
        // When setting a PIN without an old one, `oldPin` is empty, so this can refuse nothing but
        // an empty new PIN.
        if (newPin == oldPin) {
            warn(tr("The old and new passwords can not be same"));
            clearNewPins();
            return;
        }
    }
    // The wipe is passed as a callback and not run beforehand: it overwrites the storage that
    // `oldPin` and `newPin` share with the fields, so the PINs must be used before it is called.
    m_entry->HandOver(oldPin, newPin, [this] { wipeFields(); });
}

void PINDialog::on_toolButton_close_clicked()
{
    // The PINs are gone before the cancel is passed on.
    wipeFields();
    m_entry->Cancel();
}

void PINDialog::toggleSoftKeyboard(const char* slotName, QLineEdit* focusField)
{
    m_entry->ToggleKeyboard(slotName);
    // Getting the focus makes eventFilter() set m_target, so the soft keys type into the field
    // whose button was clicked.
    focusField->setFocus();
}

void PINDialog::on_pushButton_softkeyboard1_clicked()
{
    toggleSoftKeyboard("on_pushButton_softkeyboard1_clicked", ui->lineEdit_oldPin);
}

void PINDialog::on_pushButton_softkeyboard2_clicked()
{
    toggleSoftKeyboard("on_pushButton_softkeyboard2_clicked", ui->lineEdit_newPin);
}

void PINDialog::on_pushButton_softkeyboard3_clicked()
{
    toggleSoftKeyboard("on_pushButton_softkeyboard3_clicked", ui->lineEdit_confirmPin);
}

void PINDialog::SetWindowAcitive()
{
    const bool active = isActiveWindow();
    qInfo() << "SetWindowAcitive: is focus on?" << active;
    // The chain ends once the window is active or is not visible. Otherwise it asks for activation
    // and looks again 500 ms later, since activateWindow() is a request the window system may
    // refuse.
    if (active || !isVisible()) return;
    qInfo() << "SetWindowAcitive: set dialog focus";
    activateWindow();
    // With `this` as context, a pending call is dropped when the dialog is destroyed.
    QTimer::singleShot(500, this, &PINDialog::SetWindowAcitive);
}

bool PINDialog::eventFilter(QObject* obj, QEvent* event)
{
    // Event type and object only: key texts never reach the log.
    qInfo() << "eventFilter():QEvent=" << event->type() << ", obj=" << obj->objectName();
    QLineEdit* const fields[3] = {ui->lineEdit_oldPin, ui->lineEdit_newPin, ui->lineEdit_confirmPin};
    QPushButton* const buttons[3] = {ui->pushButton_softkeyboard1, ui->pushButton_softkeyboard2,
                                     ui->pushButton_softkeyboard3};
    // The same index selects a field and its keyboard button; -1 stands for the dialog itself or
    // another object.
    const int fieldIndex = obj == fields[0] ? 0 : obj == fields[1] ? 1 : obj == fields[2] ? 2 : -1;

    // A middle click pastes the X selection into a field: refused like the
    // other pastes.
    if (fieldIndex >= 0 && IsMiddleButtonEvent(event)) return true;

    switch (event->type()) {
    case QEvent::FocusIn:
        if (fieldIndex >= 0) {
            // The target is not reset when the focus leaves, so it stays valid while the on-screen
            // keyboard window has the focus.
            m_target = fields[fieldIndex];
            for (int i = 0; i < 3; ++i) {
                // Just the focused field shows its button and hint; the others lose theirs.
                if (i == fieldIndex && !fields[i]->isHidden()) {
                    buttons[i]->show();
                    fields[i]->setPlaceholderText(i == 0 ? tr("input old password") : tr("6 number or characters"));
                } else {
                    buttons[i]->hide();
                    fields[i]->setPlaceholderText(QString());
                }
            }
        }
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (fieldIndex >= 0 &&
            (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Cut)))
            return true;
        // Swallowed for the fields and the dialog alike, so Escape does nothing here.
        if (key->key() == Qt::Key_Escape) {
            qInfo() << "PINDialog eventFilter(): Qt::Key_Escape";
            return true;
        }
        break;
    }
    case QEvent::ShortcutOverride: {
        // Keep the field's own copy/paste/cut shortcuts from running.
        auto* key = static_cast<QKeyEvent*>(event);
        if (fieldIndex >= 0 &&
            (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Cut)))
            return true;
        break;
    }
    case QEvent::Close:
        // ignore() refuses the close and returning true keeps the default handler from accepting
        // it. The user leaves through OK or the close button.
        event->ignore();
        return true;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // Keeps the distance from the dialog's corner to the pointer. A press at (500, 300) on
            // a dialog at (400, 250) stores (100, 50); moving to (520, 310) then asks for position
            // (420, 260).
            m_dragStart = static_cast<QMouseEvent*>(event)->globalPos() - pos();
            m_dragging = true;
            // A left press on a field starts a drag as well, and the field does not see it.
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_dragging = false;
            return true;
        }
        break;
    case QEvent::MouseMove:
        // The flag is needed because line edits track the mouse and report moves with no button
        // held.
        if (m_dragging) m_entry->MoveDialog(static_cast<QMouseEvent*>(event)->globalPos() - m_dragStart);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(obj, event);
}

void PINDialog::paintEvent(QPaintEvent* event)
{
    // A QWidget subclass does not draw its style sheet's border and background by itself, so they
    // are painted here.
    dialogframe::PaintStyledBackground(this, true);
    QWidget::paintEvent(event);
}
