#pragma once

#include "commands/vehiclecommands.h"

#include <QList>
#include <QString>

class FleetModel;
class LinkDispatcher;
class LinkSender;
class Notifier;
class Prompter;
struct RGps;

// Where the photo commands hand their requests: the photo window "图像抓拍", created on the
// first request.
class CaptureRequestSink
{
public:
    virtual ~CaptureRequestSink() = default;
    virtual void AddCaptureRequest(const QString &name, const QString &key) = 0;
};

// The four parameter dialogs of the vehicle menu.
enum class ParameterDialog { Alarm, Fatigue, NightSpeed, ForbiddenHours };

// The parameter and photo commands of the vehicle menu and the tool bars: targets,
// confirmations, lines and their log lines. The window runs its dialogs and hands their
// results in as values; the focused row is nullptr when the live list has none.
class TerminalCommands
{
public:
    TerminalCommands(FleetModel &model, LinkSender &sender, Notifier &notifier, Prompter &prompter,
                     LinkDispatcher &dispatcher);

    void setCaptureRequests(CaptureRequestSink *sink) { m_captures = sink; }

    // "参数查询": always the live list's focused vehicle, whichever control the menu was
    // opened over; nothing without one. The reply is awaited even when the send failed.
    void QueryParameters(const RGps *focused);

    // A parameter dialog closed with `string` ("确定"; empty: cancelled or nothing to set).
    void SetParameters(ParameterDialog dialog, TargetMode mode, const RGps *focused, const QString &string);

    // "抓拍图像" on a tool bar: channel 0 of the focused vehicle, with a word when the vehicle
    // has no camera (the command goes out all the same).
    void PhotoFromToolBar(const RGps *focused, int sizeIndex);
    // "抓拍图像" ▸ "1路摄像头" (channel 0) / "2路摄像头" (channel 1) of the vehicle menu.
    void PhotoFromMenu(TargetMode mode, const RGps *focused, int channel, int sizeIndex);

    // Before a setting dialog or question: false, after telling the operator, when the mode
    // has no vehicle (no focused row; no ticked vehicle in the tree), so nobody answers a
    // question for a command that would go nowhere.
    bool checkTargets(TargetMode mode, const RGps *focused);

    // "自动拍照设置" after its dialog: `strategy` is empty when it was cancelled.
    void SetPhotoStrategy(TargetMode mode, const RGps *focused, const QString &strategy);

    static QString queryLine(const QString &terminalNo);
    static QString parameterLine(ParameterDialog dialog, const QString &terminalNo, const QString &string);
    static QString photoLine(const QString &terminalNo, int channel, int sizeIndex);
    static QString strategyLine(const QString &terminalNo, const QString &strategy);

    // The confirmation question of a parameter dialog and its success text per mode.
    static QString confirmation(ParameterDialog dialog);
    static QString successText(ParameterDialog dialog, TargetMode mode);

private:
    bool askYesNo(const QString &text);
    QList<CommandTarget> targets(TargetMode mode, const RGps *focused) const;
    bool send(const CommandTarget &target, const QString &line, const QString &successText);
    void photograph(const CommandTarget &target, int channel, int sizeIndex, const QString &successText);

    FleetModel &m_model;
    LinkSender &m_sender;
    Notifier &m_notifier;
    Prompter &m_prompter;
    LinkDispatcher &m_dispatcher;
    CaptureRequestSink *m_captures = nullptr;
};
