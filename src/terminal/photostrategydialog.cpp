/*
 * Lays out the timed and distance groups and reads their widgets into a PhotoStrategyInput; on
 * "确定" PhotoStrategy::build decides. A message is shown through the Prompter and the dialog stays
 * open; otherwise the text is kept for strategyText() and the dialog accepts. The Prompter is held
 * by reference, so it must outlive the dialog.
 */
#include "terminal/photostrategydialog.h"

#include "app/prompter.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

PhotoStrategyDialog::PhotoStrategyDialog(Prompter &prompter, QWidget *parent)
    : QDialog(parent)
    , m_prompter(prompter)
{
    setWindowTitle(tr("图片自动汇报策略"));
    auto *layout = new QVBoxLayout(this);
    // buildGroup fills the Group's widget pointers, so the default selections below must come
    // after these calls.
    layout->addWidget(
        buildGroup(m_timed, tr("定时"), tr("时间间隔（分）："), "timed"));
    layout->addWidget(
        buildGroup(m_distance, tr("定距"), tr("距离间隔（千米）："), "distance"));

    // Timed: "上传" selected, channel 1 ticked. Distance: neither "上传" nor "存储", channel 1.
    m_timed.upload->setChecked(true);
    m_timed.channels[0]->setChecked(true);
    m_distance.channels[0]->setChecked(true);

    // accepted goes to confirm rather than accept, so the check runs before closing; reject closes
    // and leaves m_text as it was.
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(tr("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &PhotoStrategyDialog::confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QWidget *PhotoStrategyDialog::buildGroup(Group &g, const QString &title, const QString &intervalCaption,
                                         const char *name)
{
    auto *box = new QGroupBox(title, this);
    // The object names ("timed", "distance", "upload", "channel1" and so on) let the widgets be
    // found by name with findChild.
    box->setObjectName(QLatin1String(name));
    auto *grid = new QGridLayout(box);
    g.upload = new QRadioButton(tr("上传"), box);
    g.store = new QRadioButton(tr("存储"), box);
    g.upload->setObjectName(QStringLiteral("upload"));
    g.store->setObjectName(QStringLiteral("store"));
    // Exclusive within the group; the distance group starts with neither selected.
    auto *choice = new QButtonGroup(box);
    choice->addButton(g.upload);
    choice->addButton(g.store);
    grid->addWidget(g.upload, 0, 0);
    grid->addWidget(g.store, 0, 1);
    for (int i = 0; i < 4; ++i) {
        g.channels[size_t(i)] = new QCheckBox(tr("通道%1").arg(i + 1), box);
        g.channels[size_t(i)]->setObjectName(QStringLiteral("channel%1").arg(i + 1));
        grid->addWidget(g.channels[size_t(i)], 1, i);
    }
    g.intervalOn = new QCheckBox(intervalCaption, box);
    g.intervalOn->setObjectName(QStringLiteral("intervalOn"));
    g.interval = new QSpinBox(box);
    g.interval->setObjectName(QStringLiteral("interval"));
    // The spin range equals the clamp in PhotoStrategy::value, so packing never changes the
    // interval the operator sees.
    g.interval->setRange(PhotoStrategy::kMinInterval, PhotoStrategy::kMaxInterval);
    g.interval->setValue(1);
    auto *row = new QHBoxLayout;
    row->addWidget(g.intervalOn);
    row->addWidget(g.interval);
    row->addStretch();
    grid->addLayout(row, 2, 0, 1, 4);
    return box;
}

PhotoStrategyGroup PhotoStrategyDialog::read(const Group &g)
{
    PhotoStrategyGroup out;
    // Only "上传" is read: "存储" and no choice both give upload false.
    out.upload = g.upload->isChecked();
    for (size_t i = 0; i < 4; ++i)
        out.channels[i] = g.channels[i]->isChecked();
    out.intervalOn = g.intervalOn->isChecked();
    out.interval = g.interval->value();
    return out;
}

PhotoStrategyInput PhotoStrategyDialog::input() const
{
    return PhotoStrategyInput{read(m_timed), read(m_distance)};
}

void PhotoStrategyDialog::confirm()
{
    // Reads the widgets afresh on each press; a failed check leaves m_text unchanged.
    const PhotoStrategyResult result = PhotoStrategy::build(input());
    if (!result.message.isEmpty()) {
        m_prompter.inform(tr("提示"), result.message);
        return;
    }
    m_text = result.text;
    accept();
}
