// MessageDialog.cpp - the tool's message box.
#include "MessageDialog.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPixmap>

#include "DialogFrame.h"
#include "ui_MessageDialog.h"

// Shows a message with an optional picture and lets the user drag the frameless window by its
// surface. The constructor sets the contents, then fixes the size. The dialog is its own event
// filter, so eventFilter sees its mouse events before the usual handlers do. OK and Retry both
// accept, Cancel rejects.
MessageDialog::MessageDialog(QString title, QString text, QMessageBox::Icon kind, QString okText, QWidget* parent)
    : QDialog(parent), ui(new Ui::MessageDialog)
{
    ui->setupUi(this);
    setWindowTitle(title);
    ui->label_message->setText(text);
    ui->pushButton_Retry->hide();
    ui->pushButton_Cancel->hide();
    ui->pushButton_OK->setText(okText);

    const char* picture = nullptr;
    // QMessageBox::Information is 1, Warning is 2 and Critical is 3; NoIcon and Question reach the
    // default and set no picture.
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

    installEventFilter(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/logo.png")));
    setWindowFlags(Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    // Measured after the text, the picture and the hidden buttons are settled, and before
    // centring, which follows the fixed size.
    adjustSize();
    setFixedSize(size());
    dialogframe::CenterOnDesktop(this);
}

MessageDialog::~MessageDialog()
{
    delete ui;
}

QString MessageDialog::messageText() const
{
    return ui->label_message->text();
}

void MessageDialog::setInfo(QString text)
{
    // The size was fixed in the constructor, so a new text has to fit the room of the first one.
    ui->label_message->setText(text);
}

void MessageDialog::on_pushButton_OK_clicked()
{
    accept();
}

void MessageDialog::on_pushButton_Cancel_clicked()
{
    reject();
}

void MessageDialog::on_pushButton_Retry_clicked()
{
    accept();
}

bool MessageDialog::eventFilter(QObject* watched, QEvent* event)
{
    // One drag at a time, whichever message box it started on.
    static QPoint dragStart;
    static bool dragging = false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            dragStart = mouse->pos();
            dragging = true;
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            dragging = false;
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
        // The press point is relative to the dialog: pressed at (20, 10), with the cursor now at
        // (520, 310) on the screen, the corner goes to (500, 300).
        if (dragging) move(static_cast<QMouseEvent*>(event)->globalPos() - dragStart);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void MessageDialog::paintEvent(QPaintEvent* event)
{
    dialogframe::PaintStyledBackground(this, true);
    QDialog::paintEvent(event);
}
