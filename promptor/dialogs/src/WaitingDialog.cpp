// WaitingDialog.cpp - the wait dialog: texts by type, count-down, animation,
// and the trade confirmation's cancel button.
#include "WaitingDialog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "DialogFrame.h"
#include "PromptDialogs.h"
#include "WaitShowInfo.h"

// Shows a modal wait window whose wording, count-down and visible rows follow from a numeric type
// and a parameter text. The struct builds labels and layouts as children of the dialog. The
// constructor parses the text, picks title, count and tick interval by type, starts timer and
// animation, and sizes and centres the window last. Timer ticks run refreshtimeout, which retires
// the timer once it has shown 0. The event filter refuses Close events, so the cancel button only
// emits closedByUser, and the window stays until code outside hides or deletes it.
struct Ui_WaitingDialog {
    QVBoxLayout* verticalLayout;
    QHBoxLayout* horizontalLayout_2;
    QLabel* label_zhanwei;
    QLabel* label_title;
    QPushButton* pushButton_cancel;
    QHBoxLayout* horizontalLayout;
    QLabel* label_gif;
    QLabel* label_signinfo;
    QHBoxLayout* horizontalLayout_3;
    QLabel* label;
    QLabel* label_2;
    QLabel* label_3;
    QLabel* label_4;
    QLabel* label_info;

    static QLabel* makeLabel(QWidget* form, const char* name)
    {
        auto* label = new QLabel(form);
        label->setObjectName(QLatin1String(name));
        return label;
    }

    void setupUi(QWidget* form)
    {
        form->setObjectName(QStringLiteral("WaitingDialog"));
        form->resize(305, 148);
        form->setStyleSheet(QStringLiteral(
            "WaitingDialog\n{\n\tborder: 5px solid;\n\tborder-radius: 5px;\n\tborder-color: #bbbbbb;\n}"));
        verticalLayout = new QVBoxLayout(form);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(14, 14, 14, 14);
        verticalLayout->setSpacing(6);
        // SetFixedSize ties the window to the layout's size hint, so rows hidden for a type take
        // no room and the resize above does not decide the final size.
        verticalLayout->setSizeConstraint(QLayout::SetFixedSize);

        horizontalLayout_2 = new QHBoxLayout();
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        horizontalLayout_2->setSpacing(6);
        label_zhanwei = makeLabel(form, "label_zhanwei");
        // As wide as the cancel button's 24 pixel maximum on the other side, so the title stays
        // centred when both are shown.
        label_zhanwei->setMinimumWidth(24);
        horizontalLayout_2->addWidget(label_zhanwei);
        horizontalLayout_2->addStretch();
        label_title = makeLabel(form, "label_title");
        label_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        label_title->setAlignment(Qt::AlignCenter);
        horizontalLayout_2->addWidget(label_title);
        horizontalLayout_2->addStretch();
        pushButton_cancel = new QPushButton(form);
        // connectSlotsByName finds the button by this name; it has to match the middle part of
        // on_pushButton_cancel_clicked.
        pushButton_cancel->setObjectName(QStringLiteral("pushButton_cancel"));
        pushButton_cancel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        pushButton_cancel->setMaximumSize(24, 24);
        pushButton_cancel->setIcon(QIcon(QStringLiteral(":/images/icon_close.png")));
        horizontalLayout_2->addWidget(pushButton_cancel);
        verticalLayout->addLayout(horizontalLayout_2);

        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->addStretch();
        label_gif = makeLabel(form, "label_gif");
        horizontalLayout->addWidget(label_gif);
        horizontalLayout->addStretch();
        verticalLayout->addLayout(horizontalLayout, 1);

        label_signinfo = makeLabel(form, "label_signinfo");
        label_signinfo->setAlignment(Qt::AlignCenter);
        verticalLayout->addWidget(label_signinfo);

        horizontalLayout_3 = new QHBoxLayout();
        horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
        label = makeLabel(form, "label");
        label_2 = makeLabel(form, "label_2");
        label_3 = makeLabel(form, "label_3");
        label_4 = makeLabel(form, "label_4");
        QFont bold = label_2->font();
        bold.setBold(true);
        bold.setWeight(75);
        label_2->setFont(bold);
        label_2->setFocusPolicy(Qt::StrongFocus);
        label_4->setFont(bold);
        horizontalLayout_3->addStretch();
        for (QLabel* l : {label, label_2, label_3, label_4}) horizontalLayout_3->addWidget(l);
        horizontalLayout_3->addStretch();
        verticalLayout->addLayout(horizontalLayout_3);

        label_info = makeLabel(form, "label_info");
        label_info->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        verticalLayout->addWidget(label_info);
        retranslateUi(form);
    }

    // Sets only the wording that is the same for every type; the title and label_info are filled
    // by the constructor.
    void retranslateUi(QWidget*)
    {
        label_signinfo->setText(QCoreApplication::translate("WaitingDialog", "Please check the information displayed on UKey"));
        label->setText(QCoreApplication::translate("WaitingDialog", "press"));
        label_2->setText(QCoreApplication::translate("WaitingDialog", "OK to confirm"));
        label_3->setText(QCoreApplication::translate("WaitingDialog", "or"));
        label_4->setText(QCoreApplication::translate("WaitingDialog", "C to cancel"));
    }
};

WaitingDialog::WaitingDialog(const QString& info, unsigned long type, const QString& libraryDir, QWidget* parent)
    : QWidget(parent)
{
    // Has to come before setupUi, which already loads the close icon from a resource path.
    InitPromptDialogResources();
    ui = new Ui_WaitingDialog;
    ui->setupUi(this);
    qInfo() << "WaitingDialog() called";

    const WaitShowInfo items = WaitShowInfo::Parse(info);
    qInfo() << "WaitingDialog:pPath=" << items.animationFile << ",dialogtype=" << type << ",timeout1=" << items.timeout1
            << ",timeout2=" << items.timeout2 << ",timeout4=" << items.timeout4
            << ", frequency block=" << items.block << ", frequency=" << items.frequency;
    // An empty name is no refusal, so it gives no warning, although WaitAnimationPath answers both
    // cases with the built-in animation.
    if (!items.animationFile.isEmpty() && !IsSafeAnimationName(items.animationFile))
        qWarning() << "WaitingDialog: animation name refused, the built-in animation is shown";
    m_animationPath = WaitAnimationPath(items.animationFile, libraryDir);

    QString title;
    QString text;
    // Milliseconds between ticks. Types 1 and 5 replace this with the frequency item, the others
    // keep the block item.
    int interval = items.block;
    const QString pressOk = tr("Please press OK button on UKey");
    // The type also picks the timeout: the password types use timeout1, key generation and signing
    // timeout2, the reset timeout4. With info "2=60", type 5 counts down from 60, while type 2
    // ignores that item and uses timeout1.
    switch (type) {
    case 0:
    case 7:
        title = tr("Generate Key Pair");
        text = tr("UKey is generating key pair, please waiting...");
        m_countdown = items.timeout2;
        // Key generation shows no hint about OK and C, so the whole row of four labels is hidden.
        for (QLabel* l : {ui->label, ui->label_2, ui->label_3, ui->label_4}) l->hide();
        break;
    case 1:
        title = tr("Transmit Signature Data");
        text = tr("UKey is Transmitting Signature Data, please waiting...");
        m_countdown = items.timeout2;
        interval = items.frequency;
        break;
    case 2: title = tr("Verify user password"); text = pressOk; m_countdown = items.timeout1; break;
    case 3: title = tr("Change user password"); text = pressOk; m_countdown = items.timeout1; break;
    case 4: title = tr("Unlock password"); text = pressOk; m_countdown = items.timeout1; break;
    case 5:
        title = tr("Trade Confirm");
        text = tr("You will do trade signature! Please check the data on the UKey screen");
        m_countdown = items.timeout2;
        interval = items.frequency;
        break;
    case 6: title = tr("You will restore UKey to default status"); text = pressOk; m_countdown = items.timeout4; break;
    case 8: title = tr("Verify admin password"); text = pressOk; m_countdown = items.timeout1; break;
    case 9: title = tr("Change admin pin"); text = pressOk; m_countdown = items.timeout1; break;
    case 10: title = tr("You will set the user password"); text = pressOk; m_countdown = items.timeout1; break;
    default:
        title = tr("Unknown Type");
        text = tr("unknown request %1").arg(type);
        // No count-down for an unknown type, so no timer starts and the text with the type number
        // stays on display.
        m_countdown = 0;
        break;
    }
    setWindowTitle(title);
    ui->label_title->setText(title);
    qInfo() << "label title set" << title;
    ui->label_info->setText(text);

    // A count of zero or less, which a client can send as "2=-5", starts no timer. Only then does
    // the type's text stay in label_info; otherwise the first refresh replaces it with the
    // remaining count.
    if (m_countdown > 0) {
        m_timer = new QTimer(this);
        m_timer->setInterval(interval);
        connect(m_timer, &QTimer::timeout, this, &WaitingDialog::refreshtimeout);
        m_timer->start();
        // Shows the starting number at once instead of one interval later. This call already takes
        // one off, so the first real tick shows the count less one.
        refreshtimeout();
    }

    qInfo() << m_animationPath;
    QImageReader reader(m_animationPath);
    const QSize gifSize = reader.size();
    qInfo() << "QImageReader:size=" << gifSize;
    m_movie = new QMovie(m_animationPath);
    // The size is invalid when the picture cannot be read; the label then keeps its own size. A
    // valid size becomes the minimum, so that adjustSize below leaves room for the animation.
    if (gifSize.isValid()) {
        ui->label_gif->resize(gifSize);
        ui->label_gif->setMinimumSize(gifSize);
    }
    ui->label_gif->setMovie(m_movie);
    qInfo() << "label_gif:size=" << ui->label_gif->size();
    m_movie->start();

    setWindowIcon(QIcon(QStringLiteral(":/images/logo.ico")));
    // Replaces the whole set of flags. It belongs before the first show, because Qt hides a
    // visible widget when its flags change.
    setWindowFlags(Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint);

    // Only the trade confirmation offers a cancel button, with its counterweight on the left and
    // the request to check the UKey display.
    const bool trade = type == 5;
    ui->label_zhanwei->setVisible(trade);
    ui->pushButton_cancel->setVisible(trade);
    ui->label_signinfo->setVisible(trade);

    // The dialog filters its own events, so eventFilter sees them before the normal handlers do.
    installEventFilter(this);
    setWindowModality(Qt::ApplicationModal);
    qInfo() << "dialog base size" << size();
    // Runs after the texts, the picture size and the visible rows are settled, and before
    // centring, which depends on the final size.
    adjustSize();
    qInfo() << "dialog adjust size" << size();
    dialogframe::CenterOnDesktop(this);
    // Makes the connection from the cancel button to its slot by object name, so there is no
    // connect call to look for.
    QMetaObject::connectSlotsByName(this);
}

// The movie has no parent and must be deleted here, after the label has let go of it. Deleting ui
// frees only the struct of pointers; the widgets are children of the dialog and go with it.
WaitingDialog::~WaitingDialog()
{
    if (m_timer) {
        m_timer->stop();
        delete m_timer;
    }
    ui->label_gif->setMovie(nullptr);
    delete m_movie;
    delete ui;
}

// Shows the current count, then takes one off. Starting from 2, the constructor's call shows 2 and
// the ticks show 1 and 0; at 0 the count is held there and the timer ends.
void WaitingDialog::refreshtimeout()
{
    ui->label_info->setText(tr("%1 second(s)").arg(m_countdown));
    qInfo() << m_countdown << "seconds";
    const int before = m_countdown--;
    if (before <= 0) {
        m_countdown = 0;
        if (m_timer) {
            m_timer->stop();
            // This may be running inside the timer's own timeout signal, so deletion waits for the
            // event loop. The cleared pointer keeps the destructor from deleting the timer again.
            m_timer->deleteLater();
            m_timer = nullptr;
        }
    }
}

void WaitingDialog::on_pushButton_cancel_clicked()
{
    emit closedByUser();
    close();  // refused by the event filter: the service hides the dialog
}

// Returning true stops an event here. Escape is swallowed on press and release; other keys are
// logged without their code and passed on.
bool WaitingDialog::eventFilter(QObject* obj, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Key codes other than Escape's never reach the log.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            qInfo() << "WaitingDialog eventFilter() keyEvent" << Qt::Key_Escape;
            qInfo() << "WaitingDialog eventFilter(): Qt::Key_Escape";
            return true;
        }
        qInfo() << "WaitingDialog eventFilter() keyEvent";
        break;
    case QEvent::Close:
        // Events start out accepted, so it must be ignored explicitly for close() to fail and
        // leave the window open.
        event->ignore();
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(obj, event);
}

// Qt does not draw a style sheet's border and background for a QWidget subclass on its own, so
// they are painted here before the base class runs.
void WaitingDialog::paintEvent(QPaintEvent* event)
{
    dialogframe::PaintStyledBackground(this, true);
    QWidget::paintEvent(event);
}
