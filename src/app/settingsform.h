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
    // An empty "serverip" shows `serverInUse` (the server the console talks to anyway).
    static SettingsValues load(const ConfigStore &config, const QString &serverInUse = QString());

    // What is wrong with the fields, as the message the dialog shows; empty when they can be
    // saved. The address must be a host name or an IP address, the ports 1 to 65535 (the
    // console refuses any other port at start and would keep talking to the old server).
    QString problem() const;

    // "确定": the three trimmed texts and "nettype" ("1" or "0"), in one replacement of the
    // file. False when the file could not be written.
    bool save(ConfigStore &config) const;
};
