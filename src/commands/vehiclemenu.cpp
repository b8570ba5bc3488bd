/*
 * Decides what the shared vehicle menu contains. It uses a fixed caption list, a lookup from
 * caption to action, and a hidden set that aboutToOpen rebuilds before each opening. aboutToOpen
 * must run before isVisible or visibleItems can answer for the current host and user. The hidden
 * set is never cleared, so each caption that depends on the host is inserted or removed on every
 * call. Captions are the keys throughout, so the strings here, in the header's Action list and in
 * the menu widget must match exactly.
 */
#include "commands/vehiclemenu.h"

#include <QHash>
#include <QCoreApplication>

VehicleMenuRules::Action VehicleMenuRules::actionFor(const QString &caption)
{
    // Built once on first call. Any caption not listed, such as the entries run by other windows
    // or the separator "-", maps to Action::Other.
    static const QHash<QString, Action> actions{
        {QStringLiteral("显示车辆"), Action::ShowVehicles},
        {QStringLiteral("自动回位"), Action::ReportInterval},
        {QStringLiteral("限速设置"), Action::SpeedLimit},
        {QStringLiteral("语音调度"), Action::Dispatch},
        {QStringLiteral("跟踪"), Action::Follow},
        {QStringLiteral("取消跟踪"), Action::StopFollow},
        {QStringLiteral("设置监控车辆"), Action::MonitorChecked},
        {QStringLiteral("设置显示列"), Action::ChooseColumns},
        {QStringLiteral("刷新"), Action::Reload},
    };
    return actions.value(caption, Action::Other);
}

// Returns a reference to a function-local static, so callers may keep the reference for the whole
// run.
const QStringList &VehicleMenuRules::items()
{
    // Chinese captions: they name the entries; the menu shows them through
    // TranslatedCaption("VehicleMenu", caption).
    static const QStringList list{
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "显示车辆")),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "添加单位")),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "添加车辆")),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "用户管理")),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "属性")),
        QStringLiteral("-"),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "参数查询")),
        QStringLiteral("-"),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "报警参数设置")),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "疲劳驾驶设置")),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "夜间限速设置")),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "夜间禁行设置")),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "自动拍照设置")),
        QStringLiteral("-"),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "自动回位")),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "限速设置")),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "抓拍图像")),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "语音调度")),
        QStringLiteral("-"),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "跟踪")),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "取消跟踪")),
        QStringLiteral("-"),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "设置监控车辆")),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "设置显示列")),
        QStringLiteral("-"),
        QStringLiteral(QT_TRANSLATE_NOOP("VehicleMenu", "刷新")),
    };
    return list;
}

void VehicleMenuRules::aboutToOpen(Host host, int userLevel)
{
    // Stored so that mode() reports the target mode of the control the menu was last opened over.
    m_host = host;
    const QStringList treeOnly{QStringLiteral("显示车辆"), QStringLiteral("设置监控车辆"),
                               QStringLiteral("添加单位"), QStringLiteral("添加车辆"),
                               QStringLiteral("用户管理")};
    const QString columns = QStringLiteral("设置显示列");
    // Each host-only item is set both ways on every call: without the remove, an item hidden over
    // the live list would stay hidden over the tree.
    for (const QString &c : treeOnly) {
        if (host == Host::LiveList)
            m_hidden.insert(c);
        else
            m_hidden.remove(c);
    }
    // "设置显示列" is the opposite case: it is shown only over the live list.
    if (host == Host::LiveList)
        m_hidden.remove(columns);
    else
        m_hidden.insert(columns);

    // This check runs after the host rules, so for a user below level 1 "添加单位", "添加车辆" and "用户管理"
    // stay hidden over either host.
    if (userLevel != 1) {
        for (const char *c : {"自动回位", "限速设置", "添加单位", "添加车辆", "用户管理"})
            m_hidden.insert(QString::fromUtf8(c));
        m_commandItemsGone = true;
    }
    // This also runs on later openings for level 1. After a level-2 opening, a level-1 opening
    // over the tree brings back "添加单位" but still hides "自动回位" and "限速设置", because only these two
    // are repeated here.
    if (m_commandItemsGone) {
        m_hidden.insert(QStringLiteral("自动回位"));
        m_hidden.insert(QStringLiteral("限速设置"));
    }
}

QStringList VehicleMenuRules::visibleItems() const
{
    QStringList out;
    // Separators always pass, so two can end up next to each other, or at either end, when every
    // item between them is hidden.
    for (const QString &c : items())
        if (c == u"-" || isVisible(c))
            out.append(c);
    return out;
}
