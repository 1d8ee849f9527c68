// CertListDialog.cpp - choice of the key container to be overwritten.
#include "CertListDialog.h"

#include <QCoreApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "DialogFrame.h"
#include "DialogHost.h"
#include "PromptDialogs.h"

// Shows a small modal window in which the user picks one entry from a newline-separated list of
// names, and passes the choice to the dialog host. The form struct builds the widgets; the
// constructor fills the combo box from the split names and relies on the widgets' object names to
// connect the button slots. OK and Cancel both go through report(), which sends a status and the
// current list index. A window-manager close is turned into a Cancel unless an answer was already
// given, and it leaves the window itself standing.
struct Ui_CertListDialog {
    QVBoxLayout* verticalLayout;
    QLabel* label;
    QHBoxLayout* horizontalLayout;
    QLabel* label_certlist;
    QComboBox* comboBox_certlist;
    QHBoxLayout* horizontalLayout_2;
    QPushButton* pushButton_OK;
    QPushButton* pushButton_Cancel;

    void setupUi(QWidget* form)
    {
        form->setObjectName(QStringLiteral("CertListDialog"));
        form->resize(481, 160);
        verticalLayout = new QVBoxLayout(form);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        label = new QLabel(form);
        label->setObjectName(QStringLiteral("label"));
        label->setAlignment(Qt::AlignCenter);
        // The stretch factor 1 gives the prompt line the spare height, so the rows below keep to
        // the bottom.
        verticalLayout->addWidget(label, 1);

        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        label_certlist = new QLabel(form);
        label_certlist->setObjectName(QStringLiteral("label_certlist"));
        label_certlist->setMinimumSize(120, 30);
        label_certlist->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        comboBox_certlist = new QComboBox(form);
        comboBox_certlist->setObjectName(QStringLiteral("comboBox_certlist"));
        comboBox_certlist->setMinimumHeight(30);
        comboBox_certlist->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        horizontalLayout->addWidget(label_certlist);
        horizontalLayout->addWidget(comboBox_certlist, 1);
        verticalLayout->addLayout(horizontalLayout);

        horizontalLayout_2 = new QHBoxLayout();
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        horizontalLayout_2->addStretch();
        pushButton_OK = new QPushButton(form);
        pushButton_OK->setObjectName(QStringLiteral("pushButton_OK"));
        pushButton_OK->setMinimumHeight(30);
        pushButton_Cancel = new QPushButton(form);
        pushButton_Cancel->setObjectName(QStringLiteral("pushButton_Cancel"));
        pushButton_Cancel->setMinimumHeight(30);
        horizontalLayout_2->addWidget(pushButton_OK);
        horizontalLayout_2->addWidget(pushButton_Cancel);
        verticalLayout->addLayout(horizontalLayout_2);
        retranslateUi(form);
    }

    void retranslateUi(QWidget* form)
    {
        form->setWindowTitle(QCoreApplication::translate("CertListDialog", "Form"));
        label->setText(QCoreApplication::translate("CertListDialog", "Please select the container to be overlapped:"));
        label_certlist->setText(QCoreApplication::translate("CertListDialog", "Container name:"));
        pushButton_OK->setText(QCoreApplication::translate("CertListDialog", "OK"));
        pushButton_Cancel->setText(QCoreApplication::translate("CertListDialog", "Cancel"));
    }
};

CertListDialog::CertListDialog(const QString& names, QObject* service, QWidget* parent)
    : QWidget(parent), m_service(DialogHost::From(service))
{
    InitPromptDialogResources();
    ui = new Ui_CertListDialog;
    ui->setupUi(this);
    const QStringList entries = SplitNames(names);
    qInfo() << "CertListDialog:" << entries;
    ui->comboBox_certlist->addItems(entries);
    ui->comboBox_certlist->setCurrentIndex(0);

    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint);
    setWindowModality(Qt::ApplicationModal);
    adjustSize();
    dialogframe::CenterOnDesktop(this);
    // Connects by name: a child "pushButton_OK" finds on_pushButton_OK_clicked. It must run after
    // setupUi(), which sets those names; a renamed widget or slot loses its connection with no
    // build error.
    QMetaObject::connectSlotsByName(this);
}

CertListDialog::~CertListDialog()
{
    // Frees just the struct of pointers; the widgets belong to this form and go with it.
    delete ui;
}

QStringList CertListDialog::SplitNames(const QString& names)
{
    // Trimming first keeps a trailing newline from adding a blank entry: "A\nB\n" gives A and B,
    // with indexes 0 and 1. A blank line between names stays an entry and counts in the index. An
    // empty text still yields one empty entry.
    return names.trimmed().split(QLatin1Char('\n'));
}

void CertListDialog::report(int status)
{
    // Set before the host is called, so that a close event arriving during that call does not send
    // a second answer. It is set without a host too.
    m_reported = true;
    if (m_service) m_service->SetListSelectStatus(status, ui->comboBox_certlist->currentIndex());
}

// Status 1 is a choice, 0 a cancel; the index goes along in both cases.
void CertListDialog::on_pushButton_OK_clicked() { report(1); }
void CertListDialog::on_pushButton_Cancel_clicked() { report(0); }

void CertListDialog::closeEvent(QCloseEvent* event)
{
    // A close by the window manager is a Cancel; the service removes the window.
    event->ignore();
    if (!m_reported) report(0);
}
