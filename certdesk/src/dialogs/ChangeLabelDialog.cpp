// ChangeLabelDialog.cpp - the key's new name.
#include "ChangeLabelDialog.h"

#include <QIcon>
#include <QMessageBox>

#include "DialogFrame.h"
#include "ui_ChangeLabelDialog.h"

// Edits a name held in a string that the caller owns and that must outlive the dialog. OK writes
// it back only after the blank and length tests pass. Both buttons end in close(), so a change
// shows in the string and not in the dialog's result.
ChangeLabelDialog::ChangeLabelDialog(QString* label, QWidget* parent)
    : QDialog(parent), ui(new Ui::ChangeLabelDialog), m_label(label)
{
    ui->setupUi(this);
    if (m_label) ui->lineEdit_label->setText(*m_label);
    setWindowIcon(QIcon(QStringLiteral(":/images/logo.png")));
    const Qt::WindowFlags base = parent ? parent->windowFlags() : windowFlags();
    setWindowFlags((base & ~Qt::WindowMinimizeButtonHint) | Qt::WindowStaysOnTopHint | Qt::Dialog);
    setAttribute(Qt::WA_ShowModal, true);
    dialogframe::CenterOnDesktop(this);
}

ChangeLabelDialog::~ChangeLabelDialog()
{
    delete ui;
}

void ChangeLabelDialog::on_pushButton_OK_clicked()
{
    const QString text = ui->lineEdit_label->text();
    if (text.trimmed().isEmpty()) {
        QMessageBox::warning(this, tr("warning"), tr("The UKey name should not be blank"), QMessageBox::Ok);
        return;
    }
    // Eleven characters of three bytes each make 33 bytes and are refused; ten make 30 and pass.
    if (text.toUtf8().size() > kMaxLabelBytes) {
        QMessageBox::warning(this, tr("warning"), tr("The UKey name is longer than 32 bytes"), QMessageBox::Ok);
        return;
    }
    // Stored as typed: trimming serves the blank test only.
    if (m_label) *m_label = text;
    close();
}

void ChangeLabelDialog::on_pushButton_Cancel_clicked()
{
    close();
}
