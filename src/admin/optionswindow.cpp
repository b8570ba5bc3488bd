/*
 * Builds the system options dialog: a category column whose buttons switch a stack of four pages,
 * a map page with a file picker, and an alarm page with a sound box. The constructor reads the
 * saved values from the ConfigStore and starts the Q013 query on a worker. OK and Apply stay
 * disabled until fillAlarms has filled the list. apply writes alarmtype, maptype, MapFilename and
 * alarmreplay back, then hands the alarm value and the sound choice to the callback given at
 * construction. The destructor cancels the pending query.
 */
#include "admin/optionswindow.h"

#include "app/configstore.h"
#include "app/endpoints.h"
#include "app/prompter.h"
#include "net/http.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolBox>
#include <QVBoxLayout>


namespace {

// Used when the configuration has no "alarmtype". It decides which of the offered texts start out
// ticked.
const char kDefaultAlarmType[] = "超速报警,手动报警,断电报警,驶入报警,驶出报警,盗警,GPS天线短路报警,GPS天线开路报警";

} // namespace

Tfrmoptions::Tfrmoptions(const ReportsContext &context, std::function<void(const QString &, bool)> applied,
                         QWidget *parent)
    : QDialog(parent), m_ctx(context), m_applied(std::move(applied))
{
    setWindowTitle(tr("系统配置"));
    // Closing deletes the dialog, so the OK button's apply-then-close ends its life.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *outer = new QVBoxLayout(this);
    auto *body = new QHBoxLayout;
    outer->addLayout(body);

    // The categories: one group "选项" with a button per page.
    auto *categories = new QToolBox(this);
    auto *buttons = new QWidget(categories);
    auto *bl = new QVBoxLayout(buttons);
    categories->addItem(buttons, tr("选项"));
    categories->setFixedWidth(120);
    body->addWidget(categories);
    m_pages = new QStackedWidget(this);
    body->addWidget(m_pages, 1);

    // 地图
    auto *mapPage = new QWidget(m_pages);
    auto *ml = new QVBoxLayout(mapPage);
    m_maps = new QButtonGroup(this);
    const QStringList maps{tr("51地图"), tr("谷歌地图"), tr("MapInfo地图")};
    for (int i = 0; i < maps.size(); ++i) {
        auto *r = new QRadioButton(maps[i], mapPage);
        // The button ids 0 to 2 are the numbers stored as "maptype"; apply writes checkedId().
        m_maps->addButton(r, i);
        ml->addWidget(r);
    }
    auto *fileRow = new QHBoxLayout;
    m_file = new QLineEdit(mapPage);
    auto *browse = new QPushButton(QStringLiteral("..."), mapPage);
    browse->setObjectName(QStringLiteral("browse"));
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString name = m_ctx.prompter.openFileName(tr("打开"), tr("地图文件(*.gst)|*.gst"));
        if (!name.isEmpty())
            m_file->setText(name);
    });
    fileRow->addWidget(m_file);
    fileRow->addWidget(browse);
    ml->addLayout(fileRow);
    ml->addStretch();

    // 警情
    auto *alarmPage = new QWidget(m_pages);
    auto *al = new QVBoxLayout(alarmPage);
    al->addWidget(new QLabel(tr("默认提醒警情："), alarmPage));
    m_alarms = new QListWidget(alarmPage);
    al->addWidget(m_alarms);
    m_sound = new QCheckBox(tr("默认开启声音提醒"), alarmPage);
    al->addWidget(m_sound);

    auto *photoPage = new QWidget(m_pages);
    auto *otherPage = new QWidget(m_pages);
    auto *ol = new QVBoxLayout(otherPage);
    ol->addWidget(new QLabel(tr("定制天气："), otherPage));
    ol->addStretch();

    // The order here sets the stack indices: 地图 0, 警情 1, 拍照 2, 其他 3. The later setCurrentIndex(1)
    // opens on the alarm page.
    const QList<QPair<QString, QWidget *>> pages{{tr("地  图"), mapPage},
                                                 {tr("警  情"), alarmPage},
                                                 {tr("拍  照"), photoPage},
                                                 {tr("其  他"), otherPage}};
    for (const auto &[caption, page] : pages) {
        m_pages->addWidget(page);
        auto *b = new QPushButton(caption, buttons);
        b->setFlat(true);
        // The page pointer is captured by value, so each button keeps showing its own page.
        connect(b, &QPushButton::clicked, this, [this, page] { m_pages->setCurrentWidget(page); });
        m_buttons.append(b);
        bl->addWidget(b);
    }
    bl->addStretch();

    auto *row = new QHBoxLayout;
    row->addStretch();
    // button() finds these again by comparing texts, so each caption must match the tr() of the
    // Chinese string used to look it up.
    for (const QString &caption : {tr("确定"), tr("取消"), tr("应用")}) {
        auto *b = new QPushButton(caption, this);
        m_buttons.append(b);
        row->addWidget(b);
    }
    outer->addLayout(row);
    connect(button(QStringLiteral("确定")), &QPushButton::clicked, this, [this] {
        apply();
        close();
    });
    connect(button(QStringLiteral("取消")), &QPushButton::clicked, this, &QWidget::close);
    connect(button(QStringLiteral("应用")), &QPushButton::clicked, this, &Tfrmoptions::apply);

    const ConfigStore &config = m_ctx.config;
    // A missing "alarmreplay" counts as "1", so the sound box starts ticked.
    m_sound->setChecked(config.ReadConfig(QStringLiteral("alarmreplay"), QStringLiteral("1")) == u"1");
    const QString mapType = config.ReadConfig(QStringLiteral("maptype"), QStringLiteral("0"));
    // For example, a stored "4" checks the first radio button. m_keepMapType then stops apply from
    // writing "0" over the stored value.
    m_maps->button(mapType == u"1" ? 1 : mapType == u"2" ? 2 : 0)->setChecked(true);
    // A view this page does not offer (the web maps) stays chosen unless the operator picks
    // another one here.
    m_keepMapType = mapType != u"0" && mapType != u"1" && mapType != u"2";
    // Any click, even on the button that is already checked, lets apply write the chosen view.
    connect(m_maps, &QButtonGroup::idClicked, this, [this] { m_keepMapType = false; });
    m_file->setText(config.ReadConfig(QStringLiteral("MapFilename")));

    // The offered alarm texts come from the service; until they are in, nothing is applied.
    button(QStringLiteral("确定"))->setEnabled(false);
    button(QStringLiteral("应用"))->setEnabled(false);
    const QString url = OptionsRules::Q013Address(m_ctx.endpoints.currentQueryAddress, m_ctx.userHex(),
                                                  m_ctx.passwordHex());
    // The reply is fetched and split on the worker; fillAlarms runs with the texts when the query
    // finishes.
    m_query = StartQuery<QStringList>(
        this, m_ctx.makeTransport, [url](HttpTransport &t) { return OptionsRules::ReadQ013(HttpGet(t, url)); },
        [this](QStringList &texts) { fillAlarms(texts); });
    m_pages->setCurrentIndex(1);
    resize(520, 400);
}

Tfrmoptions::~Tfrmoptions()
{
    m_query.cancel();
}

QPushButton *Tfrmoptions::button(const QString &caption) const
{
    // The caption is translated before comparing, so callers pass the Chinese source text. An
    // unknown caption gives null.
    const QString shown = tr(caption.toUtf8().constData()); // known by the Chinese caption
    for (QPushButton *b : m_buttons)
        if (b->text() == shown)
            return b;
    return nullptr;
}

void Tfrmoptions::fillAlarms(const QStringList &texts)
{
    QStringList list = texts;
    // When the service offers no texts, the stored "alarmstatus" list is shown instead, if there
    // is one.
    if (list.isEmpty()) {
        const QString stored = m_ctx.config.ReadConfig(QStringLiteral("alarmstatus"));
        if (!stored.isEmpty())
            list = OptionsRules::SplitDelimited(stored);
    }
    const QString alarmType = m_ctx.config.ReadConfig(QStringLiteral("alarmtype"), QString::fromUtf8(kDefaultAlarmType));
    for (const QString &text : std::as_const(list)) {
        if (text.isEmpty())
            continue; // "a,,b" in the stored list: no box without a text
        auto *item = new QListWidgetItem(text, m_alarms);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(OptionsRules::IsTicked(text, alarmType) ? Qt::Checked : Qt::Unchecked);
    }
    // The buttons are enabled even when no texts came from either source, so applying an empty
    // list writes an empty "alarmtype".
    button(QStringLiteral("确定"))->setEnabled(true);
    button(QStringLiteral("应用"))->setEnabled(true);
}

void Tfrmoptions::apply()
{
    QStringList entries;
    QList<bool> ticked;
    // Entries and ticks are gathered in list order, so the stored value keeps the order the
    // service gave.
    for (int i = 0; i < m_alarms->count(); ++i) {
        entries.append(m_alarms->item(i)->text());
        ticked.append(m_alarms->item(i)->checkState() == Qt::Checked);
    }
    ConfigStore &config = m_ctx.config;
    const QString alarmType = OptionsRules::AlarmTypeValue(entries, ticked);
    config.WriteConfig(QStringLiteral("alarmtype"), alarmType);
    // checkedId() is -1 when no button is checked; maptype is then left as it is.
    if (m_maps->checkedId() >= 0 && !m_keepMapType)
        config.WriteConfig(QStringLiteral("maptype"), QString::number(m_maps->checkedId()));
    config.WriteConfig(QStringLiteral("MapFilename"), m_file->text());
    config.WriteConfig(QStringLiteral("alarmreplay"), m_sound->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    // The callback is optional; without it only the configuration changes.
    if (m_applied)
        m_applied(alarmType, m_sound->isChecked());
}
