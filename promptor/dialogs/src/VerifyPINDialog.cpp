// VerifyPINDialog.cpp - the user-PIN verification dialog: six dot boxes, typed
// on the physical or the on-screen keyboard; the PIN never reaches the log.
#include "VerifyPINDialog.h"

#include <QCoreApplication>
#include <QIcon>
#include <QCloseEvent>
#include <QDebug>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

#include "DialogChrome.h"
#include "DialogFrame.h"
#include "DialogHost.h"
#include "NKLBSoftKeyboard.h"
#include "PinEntry.h"
#include "PromptDialogs.h"

// Builds a frameless PIN prompt and collects up to kBoxes characters, showing a dot for each
// instead of the character. Physical keys arrive through the event filter and on-screen keys
// through signals, and both end in the same receive slots, which change m_cachedpin and redraw the
// boxes. OK passes the PIN to the host through PinEntry, and closing reports a cancel. Either way
// the PIN is wiped and m_reported is set before the host is called, so a later close event reports
// nothing more.
struct Ui_VerifyPINDialog {
    QLabel* label_3;
    QLabel* label_windowtitle;
    QPushButton* pushButton_softkeyboard;
    QLabel* label_oldPin;
    QToolButton* toolButton_close;
    QPushButton* pushButton_OK;
    QLabel* label_pin[VerifyPINDialog::kBoxes];

    void setupUi(QWidget* form)
    {
        form->setObjectName(QStringLiteral("VerifyPINDialog"));
        // The size has to stand before FrameWindow centres the dialog. The height also places the
        // keyboard, whose top edge is 200 + 10 = 210 pixels below the dialog's.
        form->setFixedSize(410, 200);
        form->setStyleSheet(QStringLiteral(
            "VerifyPINDialog\n{\n\tborder: 5px solid;\n\tborder-radius: 5px;\n\tborder-color: #bbbbbb;\n}"));

        label_3 = new QLabel(form);
        label_3->setObjectName(QStringLiteral("label_3"));
        label_3->setGeometry(20, 50, 370, 1);
        label_3->setStyleSheet(QStringLiteral("background-color:black;"));

        label_windowtitle = new QLabel(form);
        label_windowtitle->setObjectName(QStringLiteral("label_windowtitle"));
        label_windowtitle->setGeometry(42, 15, 321, 25);
        QFont titleFont = label_windowtitle->font();
        titleFont.setPointSize(12);
        label_windowtitle->setFont(titleFont);
        label_windowtitle->setAlignment(Qt::AlignCenter);

        pushButton_softkeyboard = new QPushButton(form);
        pushButton_softkeyboard->setObjectName(QStringLiteral("pushButton_softkeyboard"));
        pushButton_softkeyboard->setGeometry(360, 80, 25, 26);
        pushButton_softkeyboard->setFlat(true);
        pushButton_softkeyboard->setIcon(QIcon(QStringLiteral(":/images/icon_keyboard.png")));
        pushButton_softkeyboard->setIconSize(QSize(24, 24));
        pushButton_softkeyboard->setStyleSheet(
            QStringLiteral("#pushButton_softkeyboard:hover\n{\n\tbackground:transparent;\n\tborder:1px solid;\n\tborder-"
                           "color:rgb(6, 47, 91);\n\tborder-radius:5px;\n}"));

        label_oldPin = new QLabel(form);
        label_oldPin->setObjectName(QStringLiteral("label_oldPin"));
        label_oldPin->setGeometry(22, 79, 100, 30);
        label_oldPin->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

        toolButton_close = new QToolButton(form);
        toolButton_close->setObjectName(QStringLiteral("toolButton_close"));
        toolButton_close->setGeometry(367, 15, 25, 25);
        toolButton_close->setIcon(QIcon(QStringLiteral(":/images/icon_close.png")));

        pushButton_OK = new QPushButton(form);
        pushButton_OK->setObjectName(QStringLiteral("pushButton_OK"));
        pushButton_OK->setGeometry(42, 150, 321, 31);
        pushButton_OK->setStyleSheet(QStringLiteral(
            "#pushButton_OK\n{\n\tborder: 1px solid;\n\tborder-color: rgb(6, 47, 91);\n\tbackground-color:white;\n}\n#"
            "pushButton_OK:hover\n{\n\tcolor:white;\n\tbackground-color: rgb(6, 47, 91);\n}"));

        // The fourth box stands at 238.
        static const int kBoxX[VerifyPINDialog::kBoxes] = {120, 160, 200, 238, 280, 320};
        for (int i = 0; i < VerifyPINDialog::kBoxes; ++i) {
            label_pin[i] = new QLabel(form);
            label_pin[i]->setObjectName(QStringLiteral("label_pin%1").arg(i + 1));
            label_pin[i]->setGeometry(kBoxX[i], 79, 30, 30);
            label_pin[i]->setStyleSheet(QStringLiteral("border:1px solid;\nborder-color:rgb(6, 47, 91);\npadding:4px;"));
        }
        // A QLabel takes no focus by default; this policy lets the first box start the tab order
        // set below.
        label_pin[0]->setFocusPolicy(Qt::StrongFocus);
        QWidget::setTabOrder(label_pin[0], pushButton_softkeyboard);
        QWidget::setTabOrder(pushButton_softkeyboard, pushButton_OK);
        QWidget::setTabOrder(pushButton_OK, toolButton_close);
        retranslateUi(form);
    }

    void retranslateUi(QWidget*)
    {
        label_oldPin->setText(QCoreApplication::translate("VerifyPINDialog", "UKey password:"));
        pushButton_OK->setText(QCoreApplication::translate("VerifyPINDialog", "OK"));
    }
};

namespace {
// One drag state for every verification dialog of the process.
QPoint g_dragStart(0, 0);
// Set by a left press on a dialog and cleared by the left release; mouse moves shift the dialog
// only while it is true.
bool g_dragging = false;
}  // namespace

VerifyPINDialog::VerifyPINDialog(QObject* service, QWidget* parent)
    : QWidget(parent), m_service(DialogHost::From(service))
{
    InitPromptDialogResources();
    ui = new Ui_VerifyPINDialog;
    ui->setupUi(this);
    m_minLength = m_service ? m_service->GetPINMinLen() : 0;
    for (QLabel* box : ui->label_pin) m_boxes.append(box);

    const QString title = tr("Verify UKey password");
    setWindowTitle(title);
    ui->label_windowtitle->setText(title);
    // The label ends where the first box begins.
    ui->label_oldPin->resize(ui->label_pin[0]->x() - 2 - ui->label_oldPin->x(), ui->label_oldPin->height());
    // Called after the resize, when the label is 120 - 2 - 22 = 96 pixels wide.
    dialogchrome::FitLabelFont(ui->label_oldPin);

    // The entry must exist before the event filter is installed, because a drag goes through
    // m_entry.
    m_entry.reset(new PinEntry(this, m_service));
    m_entry->FrameWindow();
    installEventFilter(this);
    m_entry->ConnectKeyboard(this);
    // Connects the on_<objectName>_clicked slots by the object names given in setupUi, so it must
    // run after that. Renaming a button or its slot alone leaves the click unconnected.
    QMetaObject::connectSlotsByName(this);
}

VerifyPINDialog::~VerifyPINDialog()
{
    wipePin();
    // Closes and deletes the keyboard while the dialog its signals are connected to still exists.
    m_entry.reset();
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

NKLBSoftKeyboard* VerifyPINDialog::softKeyboard() const
{
    return m_entry->Keyboard();
}

void VerifyPINDialog::wipePin()
{
    dialogchrome::WipeString(m_cachedpin);
}

// Uses only the length of the PIN, never its characters. With three typed, boxes 0 to 2 get the
// dot and the rest are emptied, so the same call serves typing, deleting and clearing.
void VerifyPINDialog::ShowPINNotes(const QString& pin)
{
    const QPixmap dot(QStringLiteral(":/images/pinbig.png"));
    for (int i = 0; i < m_boxes.size(); ++i) {
        if (i < pin.size()) {
            m_boxes[i]->setScaledContents(true);
            m_boxes[i]->setPixmap(dot);
        } else {
            m_boxes[i]->setPixmap(QPixmap());
        }
    }
}

void VerifyPINDialog::receiveInput(QChar character)
{
    qInfo() << "VerifyPINDialog::receiveInput ";
    // Once every box is filled, further characters are dropped without notice.
    if (m_cachedpin.size() >= kBoxes) return;
    // Room for all six characters up front, so that growing never leaves an
    // unwiped copy behind.
    if (m_cachedpin.capacity() < kBoxes) m_cachedpin.reserve(kBoxes);
    m_cachedpin.append(character);
    ShowPINNotes(m_cachedpin);
}

void VerifyPINDialog::receiveBackspace()
{
    qInfo() << "VerifyPINDialog::backspace";
    if (m_cachedpin.isEmpty()) return;
    const int last = m_cachedpin.size() - 1;
    // Truncating only shortens the string and would leave the deleted character in its storage, so
    // it is overwritten first. For four characters, index 3 is zeroed and the length becomes 3.
    m_cachedpin[last] = QChar(0);
    m_cachedpin.truncate(last);
    ShowPINNotes(m_cachedpin);
}

void VerifyPINDialog::receiveClear()
{
    qInfo() << "VerifyPINDialog::clear";
    wipePin();
    ShowPINNotes(m_cachedpin);
}

void VerifyPINDialog::receiveKeyboardEvent(QKeyEvent* event)
{
    PinEntry::ForwardKey(this, event);
}

void VerifyPINDialog::on_pushButton_OK_clicked()
{
    // A PIN that is too short stays in the dialog, so the user can go on typing after the warning.
    if (m_cachedpin.size() < m_minLength) {
        qInfo() << "invalid warning";
        PinEntry::Warn(tr("Warning"), tr("Length is not %1").arg(m_minLength));
        return;
    }
    // HandOver runs this lambda once the buffer is built but before it calls the host, so the
    // dialog already counts as reported if the host closes it from there. If no buffer can be
    // made, the lambda does not run: the PIN stays and closing still reports a cancel.
    m_entry->HandOver(m_cachedpin, QString(), [this] {
        wipePin();
        ShowPINNotes(m_cachedpin);
        m_reported = true;
    });
}

void VerifyPINDialog::on_toolButton_close_clicked()
{
    wipePin();
    ShowPINNotes(m_cachedpin);
    // Set before Cancel, so that a close event arriving during the host's call does not report a
    // second time.
    m_reported = true;
    m_entry->Cancel();
}

void VerifyPINDialog::closeEvent(QCloseEvent* event)
{
    // A close by the window manager is a Cancel; the service removes the dialog.
    event->ignore();
    // After an OK or a cancel the result is already out, so a further close event is only ignored.
    if (!m_reported) on_toolButton_close_clicked();
}

void VerifyPINDialog::on_pushButton_softkeyboard_clicked()
{
    m_entry->ToggleKeyboard();
}

// Watches the dialog's own events before its handlers see them. The left press and release that
// start and end a drag are consumed by returning true; everything else, key presses included, goes
// on to normal handling after the work here.
bool VerifyPINDialog::eventFilter(QObject* obj, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        receiveKeyboardEvent(static_cast<QKeyEvent*>(event));
        break;
    case QEvent::FocusIn:
        setFocus();
        break;
    case QEvent::MouseButtonPress:
        if (obj == this && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // The press position is relative to the dialog, so subtracting it from the global
            // cursor position gives the new top-left corner. Pressed at (30, 10) and dragged to
            // (530, 310), the target is (500, 300), which MoveDialog may still limit.
            g_dragStart = static_cast<QMouseEvent*>(event)->pos();
            g_dragging = true;
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (obj == this && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            g_dragging = false;
            return true;
        }
        break;
    case QEvent::MouseMove:
        if (obj == this && g_dragging) {
            const QPoint globalPos = static_cast<QMouseEvent*>(event)->globalPos();
            qInfo() << "mouseEvent->globalPos()" << globalPos;
            m_entry->MoveDialog(globalPos - g_dragStart);
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(obj, event);
}

void VerifyPINDialog::paintEvent(QPaintEvent* event)
{
    // A QWidget subclass does not draw its style-sheet background and border by itself, so the
    // border set in setupUi needs this call.
    dialogframe::PaintStyledBackground(this, true);
    QWidget::paintEvent(event);
}
