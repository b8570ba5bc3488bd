/*
 * Reads the monitoring options from the configuration store and maps the check boxes of the
 * options panel to option fields, writing each click back under the same key. LoadOptions starts
 * from the struct's defaults and overwrites only the values that read. Switches, switchOn and
 * SetSwitch all go through one key-to-field table, switchField, so a key missing from it is
 * neither shown as on nor stored.
 */
#include "fleet/monitoroptions.h"

#include "app/configstore.h"
#include <QCoreApplication>

namespace {

// A stored text that does not read as an integer after trimming leaves the default in place, so a
// missing or garbled key keeps it.
void readInt(const ConfigStore &config, const char *key, int &value)
{
    bool ok = false;
    const int v = config.ReadConfig(QLatin1String(key)).trimmed().toInt(&ok);
    if (ok)
        value = v;
}

// Off only for the exact text "0"; any other stored text counts as on.
bool notZero(const ConfigStore &config, const char *key)
{
    return config.ReadConfig(QLatin1String(key)) != QLatin1String("0");
}

} // namespace

MonitorOptions MonitorOptions::LoadOptions(const ConfigStore &config)
{
    MonitorOptions o;
    o.watchedAlarmKinds = config.ReadConfig(QStringLiteral("alarmtype"), QString::fromUtf8(kDefaultAlarmKinds));
    readInt(config, "mapType", o.mapType);
    // A stored 7 or -1 falls back to 0, the 0-5 range the struct documents.
    if (o.mapType < 0 || o.mapType > 5)
        o.mapType = 0;
    readInt(config, "wymapleftright", o.wyMapLeftRight);
    readInt(config, "wymaptopbotton", o.wyMapTopBottom);
    readInt(config, "googlemapleftright", o.googleMapLeftRight);
    readInt(config, "googlemaptopbotton", o.googleMapTopBottom);
    o.dockedAlarmWindow = notZero(config, "alarmshow");
    o.alarmSound = notZero(config, "alarmreplay");
    o.mergeAlarms = notZero(config, "alarminfoadd");
    // These three are on only for "1" after trimming; a missing key reads as "0", so they stay off
    // unless set.
    o.autoAddress = config.ReadConfig(QStringLiteral("autopos"), QStringLiteral("0")).trimmed() == QLatin1String("1");
    o.drawAllVehicles = config.ReadConfig(QStringLiteral("showtomap"), QStringLiteral("0")).trimmed() == QLatin1String("1");
    o.popupMessages = config.ReadConfig(QStringLiteral("showdlg"), QStringLiteral("0")).trimmed() == QLatin1String("1");
    return o;
}

const QList<MonitorOptions::Switch> &MonitorOptions::Switches()
{
    // Built once on the first call; captions stay Chinese and are only marked for translation
    // here.
    static const QList<Switch> list{
        {QStringLiteral(QT_TRANSLATE_NOOP("MonitorOptions", "全车描点")), QStringLiteral("showtomap")},
        {QStringLiteral(QT_TRANSLATE_NOOP("MonitorOptions", "警情声音提醒")), QStringLiteral("alarmreplay")},
        {QStringLiteral(QT_TRANSLATE_NOOP("MonitorOptions", "弹出提示框")), QStringLiteral("showdlg")},
        {QStringLiteral(QT_TRANSLATE_NOOP("MonitorOptions", "自动更新位置")), QStringLiteral("autopos")},
    };
    return list;
}

namespace {

// Returns null for any key outside the four switches, which switchOn reads as off and SetSwitch
// ignores.
bool *switchField(MonitorOptions &o, QStringView key)
{
    if (key == u"showtomap")
        return &o.drawAllVehicles;
    if (key == u"alarmreplay")
        return &o.alarmSound;
    if (key == u"showdlg")
        return &o.popupMessages;
    if (key == u"autopos")
        return &o.autoAddress;
    return nullptr;
}

} // namespace

bool MonitorOptions::switchOn(const QString &key) const
{
    const bool *field = switchField(const_cast<MonitorOptions &>(*this), key);
    return field && *field;
}

void MonitorOptions::SetSwitch(const QString &key, bool on, ConfigStore &config)
{
    bool *field = switchField(*this, key);
    if (!field)
        return;
    *field = on;
    // Written after the field changes, so the stored value and the option in memory agree.
    config.WriteConfig(key, on ? QStringLiteral("1") : QStringLiteral("0"));
}
