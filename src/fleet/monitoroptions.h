#pragma once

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

    static MonitorOptions LoadOptions(const ConfigStore &config);
};
