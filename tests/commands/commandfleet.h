#pragma once

// A small fleet for command tests, with a link that tells the operator when it is down
// the way the real link does.
#include "support/fleetharness.h"
#include "support/scriptedprompter.h"

struct NotifyingSender : LinkSender
{
    NotifyingSender(Notifier &n)
        : notifier(n)
    {}
    bool SendLine(const QString &text) override
    {
        if (!up) {
            notifier.Notify(QStringLiteral("错误"), QStringLiteral("连接已经断开系统将再次尝试连接！"));
            return false;
        }
        lines.append(text);
        return true;
    }
    Notifier &notifier;
    QStringList lines;
    bool up = true;
};

// Tree after the list: 保安公司 [京B9 T3], 总公司 [分公司 [豫A1 T2, 豫A3 T1]], 第三公司 [豫B5 T4].
inline void loadCommandFleet(FleetHarness &h)
{
    h.login(1);
    h.line("CS_INFO 10,0,总公司,A");
    h.line(h.vehicleLine("20", "10", "分公司", "1", "豫A3", "T1"));
    h.line(h.vehicleLine("20", "10", "分公司", "2", "豫A1", "T2"));
    h.line(h.vehicleLine("40", "0", "保安公司", "3", "京B9", "T3"));
    h.line("CS_INFO 30,0,第三公司,B");
    h.line(h.vehicleLine("30", "0", "第三公司", "4", "豫B5", "T4"));
    h.line("CS_LOGINEND");
    h.sender.lines.clear();
    h.log.clear();
}

inline void setCheck(FleetHarness &h, const char *vehicleId, GroupNode::Check c)
{
    h.model.findVehicleNode(QString::fromLatin1(vehicleId))->check = c;
}
