#pragma once

#include <QString>

class ConfigStore;

// What the settings dialog "设置" shows and writes.
struct SettingsValues
{
    QString serverIp;   // "IP："
    QString linkPort;   // "GPS端口："
    QString queryPort;  // "查询端口："
    bool lanUser = false; // hidden "局域网用户"

    // The fields as the dialog shows them: from "serverip", "serverport" and "dbserverport";
    // a port key that is missing shows the field's initial text (7101, 30001).
    static SettingsValues load(const ConfigStore &config);

    // "确定": the three trimmed texts and "nettype" ("1" or "0"). False when the file could
    // not be written.
    bool save(ConfigStore &config) const;
};
