#pragma once

#include "net/linkline.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <unordered_map>

class AlarmWindowSink;
class Cipher;
class Clock;
class FleetModel;
class LinkSender;
class Notifier;
class ParameterResultSink;
class PhotoWindowSink;
class PictureListModel;
class PositionProcessor;
class StationCheckSink;
class TextLogModel;
class UserSettingsFiles;
struct LinkState;
struct MonitorOptions;

// DispatchLine: every line read from the link, on the user-interface thread and in arrival
// order. The line is cut at blanks into name and payload and handled by its name; a malformed
// line ends its own handling and the next line is handled as usual.
class LinkDispatcher : public QObject
{
    Q_OBJECT
public:
    struct Parts
    {
        LinkState *state = nullptr;
        FleetModel *model = nullptr;
        PositionProcessor *positions = nullptr;
        Notifier *notifier = nullptr;
        TextLogModel *driverPanel = nullptr;
        PictureListModel *pictures = nullptr;
        LinkSender *sender = nullptr;
        const Cipher *cipher = nullptr;
        const Clock *clock = nullptr;
        const MonitorOptions *options = nullptr;
        const UserSettingsFiles *userFiles = nullptr;
        // Optional windows.
        AlarmWindowSink *alarmWindow = nullptr;
        StationCheckSink *stationCheck = nullptr;
        ParameterResultSink *parameterResult = nullptr;
        PhotoWindowSink *photoWindow = nullptr;
    };

    explicit LinkDispatcher(const Parts &parts, QObject *parent = nullptr);

    void DispatchLine(const QString &line);

    // The logged-in user (the per-user file and "CS_GETLOGINUSER").
    void setUser(const QString &user) { m_user = user; }
    const QString &user() const { return m_user; }
    // Fixed at login: the picture base address and the server host for "%addr".
    void setPictureBaseAddress(const QString &base) { m_pictureBase = base; }
    void setServerHost(const QString &host) { m_serverHost = host; }

    // Set by the parameter query command, cleared by the first "SC_PARVALUE".
    void setParameterQueryPending(bool on) { m_parameterQueryPending = on; }
    bool parameterQueryPending() const { return m_parameterQueryPending; }

    void setAlarmWindow(AlarmWindowSink *sink) { m_parts.alarmWindow = sink; }
    void setStationCheck(StationCheckSink *sink) { m_parts.stationCheck = sink; }
    void setParameterResult(ParameterResultSink *sink) { m_parts.parameterResult = sink; }
    void setPhotoWindow(PhotoWindowSink *sink) { m_parts.photoWindow = sink; }

Q_SIGNALS:
    void statusChanged(const QString &text);
    // "CS_LOGINREPLAY" was handled (the login flow looks at the state).
    void loginReplied();
    // The address worker may run (successful login reply).
    void addressWorkerAllowed();
    // The vehicle list is complete: the address worker runs, the company filter is refilled
    // with "全部" and every company name.
    void vehicleListFinished(const QStringList &companyFilter);

private:
    using Handler = void (LinkDispatcher::*)(QStringView payload);

    void loginReply(QStringView payload);
    void driverInfo(QStringView payload);
    void vehicleInfo(QStringView payload);
    void loginEnd(QStringView payload);
    void heartbeatAnswer(QStringView payload);
    void parameterValues(QStringView payload);
    void serverOk(QStringView payload);
    void stationCheck(QStringView payload);
    void notifyPayload(QStringView payload);
    void stationCheckAnswer(QStringView payload);
    void vehicleAddress(QStringView payload);
    void position(QStringView payload);
    void pictureReady(QStringView payload);
    void pictureError(QStringView payload);
    void terminalReply(QStringView payload);
    void vehicleOffline(QStringView payload);
    void ignore(QStringView payload);

    QString clock() const;

    Parts m_parts;
    bool m_systemClock = false; // m_parts.clock is the system clock
    std::unordered_map<std::u16string_view, Handler> m_handlers;
    LinkFields m_fields;
    QString m_user;
    QString m_pictureBase;
    QString m_serverHost;
    bool m_parameterQueryPending = false;
};
