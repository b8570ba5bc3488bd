/*
 * A modal dialog for the server host and the two ports. Each time it is shown, LoadEndpoints
 * refreshes m_endpoints from the configuration, and SettingsValues::load fills the fields, using
 * the host in use when none is stored. accept checks the fields through SettingsValues::problem
 * and writes them through save. The dialog closes only when both succeed. The object names let
 * code outside the dialog find each widget.
 */
#include "app/settingsdialog.h"

#include "app/configstore.h"
#include "app/endpoints.h"
#include "app/settingsform.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

SettingsDialog::SettingsDialog(ConfigStore &config, Endpoints &endpoints, QWidget *parent)
    : QDialog(parent), m_config(config), m_endpoints(endpoints)
{
    setWindowTitle(tr("设置"));
    setModal(true);

    m_host = new QLineEdit(this);
    m_host->setObjectName(QStringLiteral("hostEdit"));
    // These initial texts show only until showEvent replaces them with the stored values.
    m_linkPort = new QLineEdit(QStringLiteral("7101"), this);
    m_linkPort->setObjectName(QStringLiteral("linkPortEdit"));
    m_queryPort = new QLineEdit(QStringLiteral("30001"), this);
    m_queryPort->setObjectName(QStringLiteral("queryPortEdit"));
    // The validator allows zero to five digits. Empty text or 99999 can still be typed; problem()
    // rejects those.
    auto *digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), this);
    m_linkPort->setValidator(digits);
    m_queryPort->setValidator(digits);

    m_lanUser = new QCheckBox(tr("局域网用户"), this);
    m_lanUser->setObjectName(QStringLiteral("lanUserBox"));
    // The box is hidden but still loaded and saved, so "nettype" is written back as "1" or "0"
    // according to what was read.
    m_lanUser->setVisible(false);

    auto *form = new QFormLayout;
    form->addRow(tr("IP："), m_host);
    form->addRow(tr("GPS端口："), m_linkPort);
    form->addRow(tr("查询端口："), m_queryPort);

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("确定"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("okButton"));
    buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_lanUser);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    // The values are reloaded on every show, so text typed before an earlier cancel is not kept.
    LoadEndpoints(m_config, m_endpoints);
    const SettingsValues v = SettingsValues::load(m_config, m_endpoints.serverHost);
    m_host->setText(v.serverIp);
    m_linkPort->setText(v.linkPort);
    m_queryPort->setText(v.queryPort);
    m_lanUser->setChecked(v.lanUser);
    QDialog::showEvent(event);
}

void SettingsDialog::accept()
{
    SettingsValues v;
    v.serverIp = m_host->text();
    v.linkPort = m_linkPort->text();
    v.queryPort = m_queryPort->text();
    v.lanUser = m_lanUser->isChecked();
    const QString problem = v.problem();
    if (!problem.isEmpty()) {
        // Window-modal, so the dialog stays usable behind it; nothing is written.
        auto *box = new QMessageBox(QMessageBox::Warning, tr("提示"), problem, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("settingsProblem"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    // If writing fails, the message names the configuration file and the dialog stays open with
    // the typed values.
    if (!v.save(m_config)) {
        QMessageBox::warning(this, tr("提示"),
                             tr("无法保存设置：%1").arg(m_config.filePath()));
        return;
    }
    // The dialog closes as accepted only after the values have been saved.
    QDialog::accept();
}
