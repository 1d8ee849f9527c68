// SettingDialog.cpp - PIN cache and automatic opening.
#include "SettingDialog.h"

#include <QIcon>

#include "ui_SettingDialog.h"

// Edits two flags owned by the caller, which must outlive the dialog. The constructor loads them
// into the controls, and only OK writes them back. A null pointer shows as off and is skipped on
// writing.
SettingDialog::SettingDialog(bool* pinCached, bool* autoOpen, bool showAutoOpen, QWidget* parent)
    : QDialog(parent), ui(new Ui::SettingDialog), m_pinCached(pinCached), m_autoOpen(autoOpen)
{
    ui->setupUi(this);
    const bool cached = m_pinCached && *m_pinCached;
    ui->radioButton_cache_yes->setChecked(cached);
    ui->radioButton_cache_no->setChecked(!cached);
    ui->checkBox_openurl->setChecked(m_autoOpen && *m_autoOpen);
    // A hidden box still holds the loaded value, so OK writes that flag back unchanged.
    ui->checkBox_openurl->setVisible(showAutoOpen);
    setWindowIcon(QIcon(QStringLiteral(":/images/logo.png")));
    setWindowFlags((windowFlags() & ~Qt::WindowMinimizeButtonHint) | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowModal, true);
}

SettingDialog::~SettingDialog()
{
    delete ui;
}

void SettingDialog::on_pushButton_OK_clicked()
{
    if (m_pinCached) *m_pinCached = ui->radioButton_cache_yes->isChecked();
    if (m_autoOpen) *m_autoOpen = ui->checkBox_openurl->isChecked();
    accept();
}

void SettingDialog::on_pushButton_cancel_clicked()
{
    reject();
}
