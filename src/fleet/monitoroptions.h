#pragma once

#include <QList>
#include <QString>

class ConfigStore;

inline constexpr char kDefaultAlarmKinds[] =
    "超速报警,手动报警,断电报警,驶入报警,驶出报警,盗警,GPS天线短路报警,GPS天线开路报警";

// The monitoring options, read once per login (LoadOptions) and changed by the check boxes
// of "功能选项".
struct MonitorOptions
{
    QString watchedAlarmKinds = QString::fromUtf8(kDefaultAlarmKinds);
    bool dockedAlarmWindow = true;  // "alarmshow"
    bool alarmSound = true;         // "alarmreplay"
    bool mergeAlarms = true;        // "alarminfoadd"
    bool autoAddress = false;       // "autopos"
    bool drawAllVehicles = false;   // "showtomap"
    int mapType = 0;                // "mapType"; numbers outside 0-5 act as 0
    int wyMapLeftRight = 600;       // centre nudges, 1/100000 degree
    int wyMapTopBottom = 100;
    int googleMapLeftRight = 600;
    int googleMapTopBottom = -120;
    bool popupMessages = false;     // "showdlg"

    static MonitorOptions LoadOptions(const ConfigStore &config);

    // The check boxes of "功能选项", in panel order.
    struct Switch
    {
        QString caption; // Chinese; shown through TranslatedCaption("MonitorOptions", caption)
        QString key;
    };
    static const QList<Switch> &Switches();
    // What the box of `key` shows: the option as loaded or last clicked.
    bool switchOn(const QString &key) const;
    // The operator's click on a box: "1" or "0" is written under its key and the option
    // changes at once. Unknown keys change nothing.
    void SetSwitch(const QString &key, bool on, ConfigStore &config);
};
