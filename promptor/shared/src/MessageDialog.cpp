// MessageDialog.cpp - the message box of both desktop programs: certdesk's
// results and Promptor's boxes (built-in key-to-text map, buttons by type),
// one form, wrapping and dragging.
#include "MessageDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "DialogFrame.h"
#include "SharedPictures.h"

// Builds and runs a frameless message box in two forms that share one set of widgets. Each
// constructor fills in texts, picture and visible buttons, then calls finishSetup, which sizes the
// box and connects the button slots by object name. Clicks go through answer, which either ends
// the dialog or reports to the service and leaves the box open. The event filter, installed on the
// dialog itself, does the dragging and, in Promptor's form, holds back Escape and close requests.
struct Ui_MessageDialog {
    QVBoxLayout* verticalLayout;
    QHBoxLayout* horizontalLayout_2;
    QLabel* label_image;
    QLabel* label_message;
    QHBoxLayout* horizontalLayout;
    QPushButton* pushButton_Retry;
    QPushButton* pushButton_OK;
    QPushButton* pushButton_Cancel;

    // One arg call replaces both places of %1, so the normal and the hover rule select the same
    // button.
    static QString buttonStyle(const char* name)
    {
        return QStringLiteral("#%1\n{\n\tborder: 1px solid;\n\tborder-color: rgb(6, 47, 91);\n\tbackground-color:white;"
                              "\n\tborder-radius:2.5px;\n}\n#%1:hover\n{\n\tcolor:white;\n\tbackground-color: rgb(6, "
                              "47, 91);\n}")
            .arg(QLatin1String(name));
    }

    static QPushButton* makeButton(QWidget* form, const char* name)
    {
        auto* button = new QPushButton(form);
        // The name serves twice: as the selector in buttonStyle and for connectSlotsByName, which
        // ties pushButton_OK to on_pushButton_OK_clicked. Changing it in one place alone loses the
        // style or the click.
        button->setObjectName(QLatin1String(name));
        button->setMinimumHeight(30);
        button->setStyleSheet(buttonStyle(name));
        return button;
    }

    void setupUi(QDialog* form)
    {
        form->setObjectName(QStringLiteral("MessageDialog"));
        form->setMinimumWidth(300);
        // A type selector matches the class name, so this border belongs to the dialog and not to
        // its labels and buttons.
        form->setStyleSheet(QStringLiteral("MessageDialog\n{\n\tborder: 5px solid;\n\tborder-radius: 5px;\n\tborder-"
                                           "color: #bbbbbb;\n\tbackground-color: rgb(255, 255, 255);\n}"));
        verticalLayout = new QVBoxLayout(form);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(14, 14, 14, 14);

        horizontalLayout_2 = new QHBoxLayout();
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        // Expanding spacers of equal size on both sides keep the picture in the middle.
        horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        label_image = new QLabel(form);
        label_image->setObjectName(QStringLiteral("label_image"));
        horizontalLayout_2->addWidget(label_image);
        horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout->addLayout(horizontalLayout_2);

        label_message = new QLabel(form);
        label_message->setObjectName(QStringLiteral("label_message"));
        // A client's text is shown as it is, never as markup (headings, links).
        label_message->setTextFormat(Qt::PlainText);
        label_message->setAlignment(Qt::AlignCenter);
        label_message->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
        // Only this row has a stretch factor, so spare height goes to the message before the
        // picture and button rows.
        verticalLayout->addWidget(label_message, 1);

        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setSpacing(30);
        horizontalLayout->setContentsMargins(20, 0, 20, 0);
        pushButton_Retry = makeButton(form, "pushButton_Retry");
        pushButton_OK = makeButton(form, "pushButton_OK");
        pushButton_Cancel = makeButton(form, "pushButton_Cancel");
        horizontalLayout->addWidget(pushButton_Retry);
        horizontalLayout->addWidget(pushButton_OK);
        horizontalLayout->addWidget(pushButton_Cancel);
        verticalLayout->addLayout(horizontalLayout);
        retranslateUi(form);
    }

    void retranslateUi(QDialog*)
    {
        pushButton_Retry->setText(QCoreApplication::translate("MessageDialog", "Retry"));
        pushButton_OK->setText(QCoreApplication::translate("MessageDialog", "OK"));
        pushButton_Cancel->setText(QCoreApplication::translate("MessageDialog", "Cancel"));
    }
};

namespace {
// One drag state for every message box of the process.
QPoint g_dragStart(0, 0);
// Set by a left press and cleared by a left release; eventFilter moves the window only while it is
// true.
bool g_dragging = false;
}  // namespace

// Builds the one-button form. m_promptorBox stays false, so Escape and close keep QDialog's own
// behaviour and answer ends the dialog.
MessageDialog::MessageDialog(QString title, QString text, QMessageBox::Icon kind, QString okText, QWidget* parent)
    : QDialog(parent), ui(new Ui_MessageDialog)
{
    // Registration has to come before a picture from that resource is loaded further down.
    promptor::InitSharedPictures();
    ui->setupUi(this);
    resize(472, 149);
    ui->label_message->setMinimumHeight(60);
    setWindowTitle(title);
    ui->label_message->setText(text);
    ui->pushButton_Retry->hide();
    ui->pushButton_Cancel->hide();
    // Replaces the translated "OK" that setupUi has just put there.
    ui->pushButton_OK->setText(okText);
    const char* picture = nullptr;
    // The numbers are those of QMessageBox::Icon: Information is 1, Warning 2 and Critical 3.
    // Question is 4 and falls to the default, without a picture.
    switch (kind) {
    case 1:
        picture = ":/images/OK.png";
        break;
    case 2:
        picture = ":/images/warning.bmp";
        break;
    case 3:
        picture = ":/images/failed.png";
        break;
    default:
        break;
    }
    if (picture) ui->label_image->setPixmap(QPixmap(QString::fromLatin1(picture)));
    setWindowIcon(QIcon(QStringLiteral(":/images/logo.png")));
    finishSetup();
}

// Builds the form with keys and types. The cast leaves m_service null when the object is null or
// no MessageAnswerHost, and answer then has nobody to report to. The type and the form flag are
// set in the initializer list because fitToContents reads them before the constructor ends.
MessageDialog::MessageDialog(const QString& title, const QString& message, unsigned long type, QObject* service,
                             QWidget* parent)
    : QDialog(parent),
      ui(new Ui_MessageDialog),
      m_service(dynamic_cast<MessageAnswerHost*>(service)),
      m_type(type),
      m_promptorBox(true)
{
    promptor::InitSharedPictures();
    ui->setupUi(this);
    resize(416, 204);
    ui->label_image->setFixedSize(60, 60);
    // Stretches the picture to the fixed 60 by 60 label, whatever its own size.
    ui->label_image->setScaledContents(true);
    ui->label_message->setMinimumSize(400, 80);
    // The values are translated while the box is being built, so a translator installed later does
    // not change them.
    stringTransMap.insert(QStringLiteral("Title_Warning"), tr("Warning"));
    stringTransMap.insert(QStringLiteral("PIN_InitPIN_To_Sign"), tr("Default Password is forbidden to sign"));
    stringTransMap.insert(QStringLiteral("Title_SetPIN"), tr("Set Password"));
    stringTransMap.insert(QStringLiteral("PIN_Change_Locked"), tr("Password is locked"));
    stringTransMap.insert(QStringLiteral("Set_PIN_Hint"), tr("Set Password Tips"));
    stringTransMap.insert(QStringLiteral("InitDev_Tip"),
                          tr("After certificate initialization, your certificate will be cleared, and you can only go "
                             "to the counter \nto handle certificate update related matters. Do you need to continue?"));

    // A text that is no key falls back to itself: "Title_SetPIN" becomes the translation of "Set
    // Password", while "Hello" stays "Hello".
    const QString shownTitle = stringTransMap.value(title, title);
    const QString shownMessage = stringTransMap.value(message, message);
    // A client's own texts could hold anything: the log names a map key, or
    // only the length of a free text.
    auto loggable = [this](const QString& text) {
        return stringTransMap.contains(text) ? text : QStringLiteral("<%1 characters>").arg(text.size());
    };
    // The translated fields fall back to loggable as well, so a free text of 12 characters appears
    // as "<12 characters>" in both places.
    qInfo() << "input title=" << loggable(title) << ", message=" << loggable(message)
            << ", translated title=" << stringTransMap.value(title, loggable(title))
            << ", message=" << stringTransMap.value(message, loggable(message))
            << ", stringTransMap=" << stringTransMap.keys() << ", m_type=" << m_type;

    setWindowTitle(shownTitle);
    ui->label_message->setText(shownMessage);

    ui->label_image->setPixmap(QPixmap(QStringLiteral(":/images/warning.bmp")));
    // Type 5 shows Retry alone, type 14 shows OK and Cancel, and every other value shows OK alone.
    ui->pushButton_Retry->setVisible(m_type == PinRetry);
    ui->pushButton_OK->setVisible(m_type != PinRetry);
    ui->pushButton_Cancel->setVisible(m_type == ClientMessage);
    setWindowIcon(QIcon(QStringLiteral(":/images/logo.ico")));
    finishSetup();
}

// The common end of both constructors. It must run after the texts and the button visibility are
// set, because the box is measured and fixed here.
void MessageDialog::finishSetup()
{
    installEventFilter(this);
    setWindowFlags(Qt::FramelessWindowHint);
    // Blocks the program's other windows even if the box is opened with show() instead of exec().
    setWindowModality(Qt::ApplicationModal);
    fitToContents();
    QMetaObject::connectSlotsByName(this);
}

// Measures the box for the text it holds now, fixes that size and centres it. It runs once during
// construction and again for each setInfo.
void MessageDialog::fitToContents()
{
    // Lifts the fixed size left by an earlier call; otherwise a longer text from setInfo could not
    // make the box grow.
    setMinimumSize(300, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The OK/Cancel box wraps from the start. For the others this also undoes wrapping that an
    // earlier, longer text had turned on.
    ui->label_message->setWordWrap(m_promptorBox && m_type == ClientMessage);
    adjustSize();
    // The box grows with its message up to two thirds of the screen; a
    // longer line is wrapped there rather than cut off.
    const int widest = QApplication::desktop()->availableGeometry(this).width() * 2 / 3;
    const bool cut = ui->label_message->sizeHint().width() > ui->label_message->width();
    if (!ui->label_message->wordWrap() && cut) {
        ui->label_message->setWordWrap(true);
        // Wrapping makes the label's height depend on its width, so the layout has to refresh its
        // size hints before it is asked for them.
        layout()->activate();
        // With 1920 pixels available the width becomes 1280; on a narrow screen the layout's own
        // minimum wins, so the buttons still fit.
        const int width = qMax(widest, minimumSizeHint().width());
        // A wrapped text has no single natural height, so the height is worked out for the chosen
        // width.
        resize(width, layout()->totalHeightForWidth(width));
    }
    setFixedSize(size());
    // Centring uses the window's width and height, so it comes after the final size is set.
    dialogframe::CenterOnDesktop(this);
}

MessageDialog::~MessageDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and are deleted
    // with it by Qt.
    delete ui;
}

// Gives the text as displayed, so for a built-in key it is the translation and not the key.
QString MessageDialog::messageText() const
{
    return ui->label_message->text();
}

// Shows the text as given, without a lookup in stringTransMap. The refit also centres the box
// again, so one that was dragged away returns to the middle.
void MessageDialog::setInfo(const QString& text)
{
    ui->label_message->setText(text);
    fitToContents();
}

void MessageDialog::answer(int status)
{
    // These boxes finish through the dialog result, which ends a running exec().
    if (!m_promptorBox || m_type == LocalWarning) {
        if (status) accept();
        else reject();
        return;
    }
    // The box stays open here: the status is only handed on, and it is dropped when there is no
    // host.
    if (m_service) m_service->SetMsgStatus(status);
}

void MessageDialog::on_pushButton_OK_clicked() { answer(1); }
// Reports the same 1 as OK, which is unambiguous because the two buttons are not shown together.
void MessageDialog::on_pushButton_Retry_clicked() { answer(1); }
void MessageDialog::on_pushButton_Cancel_clicked() { answer(0); }

// Sees the dialog's events before its own handlers do. Returning true ends an event here; break
// passes it on to the normal handling.
bool MessageDialog::eventFilter(QObject* obj, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        // Keeps the grip point inside the window. Pressed at (30, 10) and moved to screen position
        // (530, 310), the window goes to (500, 300), so the grip stays under the cursor.
        g_dragStart = mouse->pos();
        g_dragging = true;
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) break;
        g_dragging = false;
        return true;
    case QEvent::MouseMove:
        if (g_dragging) move(static_cast<QMouseEvent*>(event)->globalPos() - g_dragStart);
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (!m_promptorBox) break;
        // Key codes other than Escape's never reach the log: they may be a PIN.
        qInfo() << "MessageDialog eventFilter() keyEvent";
        // QDialog would reject on Escape and hide the box with no answer reported to the service,
        // so the key is swallowed.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            qInfo() << "MessageDialog eventFilter(): Qt::Key_Escape";
            return true;
        }
        break;
    case QEvent::Close:
        if (!m_promptorBox) break;
        // Refuses the close request, so the window manager cannot take the box away unanswered.
        event->ignore();
        return true;
    default:
        break;
    }
    return QDialog::eventFilter(obj, event);
}

void MessageDialog::paintEvent(QPaintEvent* event)
{
    // The mask is set again at each paint and so follows the window's current rectangle.
    dialogframe::PaintStyledBackground(this, true);
    QDialog::paintEvent(event);
}
