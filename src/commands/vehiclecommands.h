#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <QCoreApplication>

struct RGps;
struct GroupNode;
class Cipher;
class FleetModel;
class LinkSender;
class Notifier;
class PositionProcessor;
class Prompter;

// Where a command action was started: the focused row of the live list, or the ticked
// vehicle nodes of the grouped tree.
enum class TargetMode { Focused, Checked };

// What a command needs of one vehicle.
struct CommandTarget
{
    QString name; // the plate
    QString terminalNo;
    int cameraCount = 0;
    double speed = 0;

    static CommandTarget fromRow(const RGps &row);
    static CommandTarget fromNode(const GroupNode &node);
};

// The vehicles a command goes to: the focused row, or the ticked vehicle nodes in tree order
// (partly ticked ones and companies left out). Vehicles without a terminal number are passed
// over; the others still get their line.
QList<CommandTarget> CommandTargets(const FleetModel &model, TargetMode mode, const RGps *focused);

// The texts and numbers every command action shares.
namespace CommandText {

// Put before the question of a confirmation box.
QString prefix(TargetMode mode);

// "车辆:" + name + success text: the log line after a command went out.
QString successLine(const QString &name, const QString &successText);

// A decimal number with a point as separator, blanks around it allowed. Nothing for text
// that is no number, and for infinities and NaN.
std::optional<double> parseDecimal(const QString &text);
// Rounds to the nearest integer, a half going to the even neighbour (30.5 -> 30, 31.5 -> 32).
// Nothing when the result does not fit a 32-bit integer, so no line carries a number the
// terminal cannot hold.
std::optional<int> roundHalfEven(double value);

// What is wrong with a number typed into a command's dialog, as the message the dialog shows
// ("“label”应为min到max之间的整数！"); empty when it is a number from min to max (a whole number
// unless `decimals`), or empty text where `emptyAllowed`. Checked before any question, so a
// terminal never gets a value it cannot hold.
QString numberProblem(const QString &label, const QString &text, qint64 min, qint64 max, bool decimals = false,
                      bool emptyAllowed = false);

QString locateLine(const QString &terminalNo);
QString intervalLine(const QString &terminalNo, int seconds);
QString speedLimitLine(const QString &terminalNo, int speed, int seconds);

inline constexpr char kLocateSuccess[] = ",定位、查询里程命令发送成功";
inline constexpr char kIntervalSuccess[] = ",设置时间间隔命令发送成功";
inline constexpr char kSpeedLimitSuccess[] = ",报警速度命令发送成功";
inline constexpr char kCancelAlarmSuccess[] = ",取消报警命令发送成功";
inline constexpr char kDispatchSuccess[] = ",调度短信发送成功";
inline constexpr char kSelectVehicle[] = "请在监控列表中选择你要操作的车辆！";
inline constexpr char kFollowSet[] = "已成功设置监控列表中选中的车辆为跟踪车辆。";
inline constexpr char kTimeFormatError[] = QT_TRANSLATE_NOOP("VehicleCommands", "输入的时间格式错误，请重新设置");

} // namespace CommandText

// The command actions of the main window, the live list and the vehicle menu: who the
// targets are, the operator's confirmation, the lines and their log lines. The window hands
// in the focused row (nullptr when no row has the focus) and the results of its dialogs.
class VehicleCommands
{
public:
    VehicleCommands(FleetModel &model, LinkSender &sender, Notifier &notifier, Prompter &prompter,
                    PositionProcessor &positions, const Cipher &cipher);

    // Ticked vehicle nodes in tree order (partly ticked ones and companies left out).
    QList<CommandTarget> checkedTargets() const;

    // "车辆定位".
    void Locate(const RGps *focused);
    // "车辆跟踪" (tool bar) and "跟踪" (menu).
    void Follow(TargetMode mode, const RGps *focused, bool mapViewExists, bool fromToolBar);
    // "取消跟踪".
    void StopFollow();
    // "自动回位".
    void ReportInterval(TargetMode mode, const RGps *focused);
    // "限速设置" after "确定" in its dialog, with the two fields as typed.
    void SpeedLimit(TargetMode mode, const RGps *focused, const QString &speedText,
                    const QString &secondsText);
    // The main window's "解除警情".
    void CancelAlarm(const RGps *focused);
    // "语音调度", after the dispatch dialog closed (`accepted`: OK) with `text`.
    void DispatchFocused(const RGps *focused, bool accepted, const QString &text);
    void DispatchChecked(bool accepted, const QString &text);

private:
    bool confirm(TargetMode mode, const QString &question);
    // Sends one line; on success writes the log line. False when not sent.
    bool send(const CommandTarget &target, const QString &line, const char *successText);
    // The focused vehicle or the checked ones, as targets with a terminal number.
    QList<CommandTarget> targets(TargetMode mode, const RGps *focused) const;

    FleetModel &m_model;
    LinkSender &m_sender;
    Notifier &m_notifier;
    Prompter &m_prompter;
    PositionProcessor &m_positions;
    const Cipher &m_cipher;
};
