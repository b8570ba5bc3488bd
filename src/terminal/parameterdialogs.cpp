/*
 * Builds the four parameter dialogs for alarm limits, fatigue driving, night speed and forbidden
 * hours. Each dialog takes and gives its values only through setValues and values(). The
 * constructor first fills it with a default-constructed value struct, and the caller may then load
 * saved values and reads values() after acceptance. Only the alarm dialog checks its entries in
 * accept; the others are held in range by spin boxes and time edits. Shared helpers add the button
 * row, the minute spin boxes and the "HH:mm" time edits, and give widgets object names for
 * findChild.
 */
#include "terminal/parameterdialogs.h"

#include "commands/commanddialogs.h"
#include "commands/vehiclecommands.h"
#include "terminal/nightsettings.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// "确定" and "取消" under the form.
void addButtons(QDialog *dialog, QVBoxLayout *layout)
{
    // The accepted signal is connected to QDialog::accept through a pointer to a virtual member,
    // so a dialog's own accept override, such as the alarm check, runs.
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *ok = buttons->addButton(QCoreApplication::translate("ParameterDialogs", "确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QCoreApplication::translate("ParameterDialogs", "取消"), QDialogButtonBox::RejectRole);
    // As the default button, "确定" is pressed by Enter in a line edit, which sends the entry
    // through the same accept path.
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
}

// Shared by all minute fields. QSpinBox clamps values set from outside this range, so
// setValue(1500000) shows 999999.
QSpinBox *minutesBox(QWidget *parent, int value, const QString &hint)
{
    auto *box = new QSpinBox(parent);
    // Up to about two years of minutes; the hexadecimal fields grow as needed.
    box->setRange(0, 999999);
    box->setValue(value);
    box->setToolTip(hint);
    return box;
}

// Returns the same pointer, so it can be used inline in member initializers. In the fatigue rows
// the check box and the spin box share a name, so a lookup has to give the type as well.
template <class W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QTimeEdit *timeBox(QWidget *parent)
{
    // The display format hides seconds, and an untouched box holds 00:00.
    auto *box = new QTimeEdit(parent);
    box->setDisplayFormat(QStringLiteral("HH:mm"));
    return box;
}

} // namespace

// The line edits get this dialog as their parent here, before the body builds the layout around
// them.
AlarmParameterDialog::AlarmParameterDialog(QWidget *parent)
    : QDialog(parent)
    , m_overspeed(named(new QLineEdit(this), "overspeedSeconds"))
    , m_interval(named(new QLineEdit(this), "emergencyInterval"))
{
    setWindowTitle(tr("限速设置"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    form->addRow(tr("超速持续时间(秒）："), m_overspeed);
    form->addRow(tr("紧急报警间隔(秒）："), m_interval);
    layout->addLayout(form);
    addButtons(this, layout);
    // The boxes start with the default AlarmValues texts until the caller calls setValues.
    setValues(ParameterText::AlarmValues{});
}

void AlarmParameterDialog::accept()
{
    // Both fields take 0 to 65535. The interval is checked only when the first field passed, so at
    // most one problem is shown at a time.
    QString problem = CommandText::numberProblem(tr("超速持续时间(秒）"), m_overspeed->text(), 0, 65535,
                                                 false, true);
    if (problem.isEmpty())
        problem = CommandText::numberProblem(tr("紧急报警间隔(秒）"), m_interval->text(), 0, 65535,
                                             false, true);
    // The dialog stays open whenever ShowValueProblem returns true, and it closes only when that
    // call returns false.
    if (!ShowValueProblem(this, problem))
        QDialog::accept();
}

ParameterText::AlarmValues AlarmParameterDialog::values() const
{
    // The texts are returned exactly as typed; the only check is the one in accept.
    return {m_overspeed->text(), m_interval->text()};
}

void AlarmParameterDialog::setValues(const ParameterText::AlarmValues &v)
{
    m_overspeed->setText(v.overspeedSeconds);
    m_interval->setText(v.emergencyInterval);
}

FatigueParameterDialog::FatigueParameterDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("疲劳驾驶参数设置"));
    auto *layout = new QVBoxLayout(this);

    const QString noSetting = tr("0：不进行设置");
    auto *limits = new QGroupBox(tr("疲劳驾驶参数"), this);
    auto *grid = new QGridLayout(limits);
    // The lambda fills the member pointers through references. The check box carries the caption,
    // so the row needs no separate label.
    const auto row = [&](int r, QCheckBox *&check, QSpinBox *&box, const QString &caption, const char *name) {
        check = named(new QCheckBox(caption, limits), name);
        box = named(minutesBox(limits, 0, noSetting), name);
        grid->addWidget(check, r, 0);
        grid->addWidget(box, r, 1);
    };
    row(0, m_continuousOn, m_continuous, tr("连续驾驶时长（分钟）："), "continuous");
    row(1, m_dailyOn, m_daily, tr("当天累计驾驶时长（分钟）："), "daily");
    row(2, m_restOn, m_rest, tr("最小休息时长（分钟）："), "rest");
    row(3, m_warningOn, m_warning, tr("疲劳驾驶预警差值："), "warning");
    layout->addWidget(limits);

    auto *night = new QGroupBox(this);
    auto *nightGrid = new QGridLayout(night);
    m_nightOn = named(new QCheckBox(tr("设置夜间疲劳驾驶参数"), night), "nightOn");
    m_nightSwitch = named(new QCheckBox(tr("夜间开关"), night), "nightSwitch");
    m_nightStart = named(timeBox(night), "nightStart");
    m_nightEnd = named(timeBox(night), "nightEnd");
    // This box has its own hint, unlike the other minute boxes, which share noSetting.
    m_nightContinuous = named(minutesBox(night, 0, tr("0：无夜间疲劳驾驶")), "nightContinuous");
    m_nightRest = named(minutesBox(night, 0, noSetting), "nightRest");
    nightGrid->addWidget(m_nightOn, 0, 0);
    nightGrid->addWidget(m_nightSwitch, 0, 1);
    nightGrid->addWidget(new QLabel(tr("夜间时间段："), night), 1, 0);
    auto *period = new QHBoxLayout;
    period->addWidget(m_nightStart);
    period->addWidget(new QLabel(QStringLiteral("-"), night));
    period->addWidget(m_nightEnd);
    nightGrid->addLayout(period, 1, 1);
    nightGrid->addWidget(new QLabel(tr("连续驾驶时长（分钟）："), night), 2, 0);
    nightGrid->addWidget(m_nightContinuous, 2, 1);
    nightGrid->addWidget(new QLabel(tr("最小休息时长（分钟）："), night), 3, 0);
    nightGrid->addWidget(m_nightRest, 3, 1);
    layout->addWidget(night);

    addButtons(this, layout);
    // The constructor fills all widgets from a default FatigueValues before any caller values
    // arrive.
    setValues(ParameterText::FatigueValues{});
}

ParameterText::FatigueValues FatigueParameterDialog::values() const
{
    ParameterText::FatigueValues v;
    v.continuousOn = m_continuousOn->isChecked();
    // The spin boxes never go below 0, so these casts to quint32 cannot wrap.
    v.continuousMinutes = quint32(m_continuous->value());
    v.dailyOn = m_dailyOn->isChecked();
    v.dailyMinutes = quint32(m_daily->value());
    v.restOn = m_restOn->isChecked();
    v.restMinutes = quint32(m_rest->value());
    v.warningOn = m_warningOn->isChecked();
    v.warningMinutes = quint32(m_warning->value());
    v.nightOn = m_nightOn->isChecked();
    v.nightSwitch = m_nightSwitch->isChecked();
    v.nightStart = m_nightStart->time();
    v.nightEnd = m_nightEnd->time();
    v.nightContinuousMinutes = quint32(m_nightContinuous->value());
    v.nightRestMinutes = quint32(m_nightRest->value());
    return v;
}

void FatigueParameterDialog::setValues(const ParameterText::FatigueValues &v)
{
    m_continuousOn->setChecked(v.continuousOn);
    // A stored minute count above 999999 shows as 999999 in the box, and values() then returns
    // that clamped number.
    m_continuous->setValue(int(v.continuousMinutes));
    m_dailyOn->setChecked(v.dailyOn);
    m_daily->setValue(int(v.dailyMinutes));
    m_restOn->setChecked(v.restOn);
    m_rest->setValue(int(v.restMinutes));
    m_warningOn->setChecked(v.warningOn);
    m_warning->setValue(int(v.warningMinutes));
    m_nightOn->setChecked(v.nightOn);
    m_nightSwitch->setChecked(v.nightSwitch);
    m_nightStart->setTime(v.nightStart);
    m_nightEnd->setTime(v.nightEnd);
    m_nightContinuous->setValue(int(v.nightContinuousMinutes));
    m_nightRest->setValue(int(v.nightRestMinutes));
}

NightSpeedDialog::NightSpeedDialog(QWidget *parent)
    : QDialog(parent)
    , m_switch(named(new QCheckBox(tr("夜间开关"), this), "nightSwitch"))
    , m_start(named(timeBox(this), "start"))
    , m_end(named(timeBox(this), "end"))
    , m_daySpeed(named(new QSpinBox(this), "daySpeed"))
    , m_percent(named(new QSpinBox(this), "nightPercent"))
{
    setWindowTitle(tr("夜间超速参数设置"));
    // The ranges use NightSettings' load limits, so any value that loads from "conf.ini" fits the
    // boxes.
    m_daySpeed->setRange(0, int(NightSettings::kMaxDaySpeed));
    m_percent->setRange(0, int(NightSettings::kMaxNightPercent));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    form->addRow(m_switch);
    auto *period = new QHBoxLayout;
    period->addWidget(m_start);
    period->addWidget(new QLabel(QStringLiteral("-"), this));
    period->addWidget(m_end);
    form->addRow(tr("夜间时间段："), period);
    form->addRow(tr("白天最大速度："), m_daySpeed);
    form->addRow(tr("夜间速度百分比："), m_percent);
    layout->addLayout(form);
    addButtons(this, layout);
    setValues(ParameterText::NightSpeedValues{});
}

ParameterText::NightSpeedValues NightSpeedDialog::values() const
{
    // The braces fill NightSpeedValues by position, so this order must follow the struct's member
    // order: switch, start, end, day speed, percentage.
    return {m_switch->isChecked(), m_start->time(), m_end->time(), quint32(m_daySpeed->value()),
            quint32(m_percent->value())};
}

void NightSpeedDialog::setValues(const ParameterText::NightSpeedValues &v)
{
    // The switch is set from the passed struct and is not stored by NightSettings.
    m_switch->setChecked(v.nightSwitch);
    m_start->setTime(v.start);
    m_end->setTime(v.end);
    m_daySpeed->setValue(int(v.daySpeed));
    m_percent->setValue(int(v.nightPercent));
}

ForbiddenHoursDialog::ForbiddenHoursDialog(QWidget *parent)
    : QDialog(parent)
    , m_switch(named(new QCheckBox(tr("夜间开关"), this), "nightSwitch"))
    , m_start(named(timeBox(this), "start"))
    , m_end(named(timeBox(this), "end"))
{
    // This dialog has a switch and one time period, and no numeric fields.
    setWindowTitle(tr("禁行时间段参数设置"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    form->addRow(m_switch);
    auto *period = new QHBoxLayout;
    period->addWidget(m_start);
    period->addWidget(new QLabel(QStringLiteral("-"), this));
    period->addWidget(m_end);
    form->addRow(tr("时间段："), period);
    layout->addLayout(form);
    addButtons(this, layout);
    setValues(ParameterText::ForbiddenHoursValues{});
}

ParameterText::ForbiddenHoursValues ForbiddenHoursDialog::values() const
{
    // Filled by position like NightSpeedValues: switch, start, end.
    return {m_switch->isChecked(), m_start->time(), m_end->time()};
}

void ForbiddenHoursDialog::setValues(const ParameterText::ForbiddenHoursValues &v)
{
    // The struct's field is named nightSwitch here as well, matching the check box's object name.
    m_switch->setChecked(v.nightSwitch);
    m_start->setTime(v.start);
    m_end->setTime(v.end);
}
