#pragma once

#include "app/clock.h"
#include "app/usersettings.h"
#include "fleet/addressworker.h"
#include "fleet/alarmprocessor.h"
#include "fleet/fleetmodel.h"
#include "fleet/monitoroptions.h"
#include "fleet/positionprocessor.h"
#include "session/dispatcher.h"
#include "net/linksession.h"
#include "net/notifier.h"
#include "net/picturelist.h"
#include "net/queryclient.h"

#include <QObject>

class AppShell;
class HttpTransport;

// Everything of one running console that is not a window: the link, the dispatcher, the
// fleet model, position and alarm processing, the address worker, the server settings and
// the panels' text models, wired together. The main window and the tests hold one.
class ConsoleSession : public QObject
{
    Q_OBJECT
public:
    ConsoleSession(AppShell &shell, const Clock &clock, HttpTransport &transport, QObject *parent = nullptr);
    ~ConsoleSession() override;

    AppShell &shell;
    const Clock &clock;
    HttpTransport &transport;
    TextLogModel log;
    TextLogModel driverPanel;
    Notifier notifier;
    LinkSession link;
    FleetModel model;
    MonitorOptions options;
    AlarmProcessor alarms;
    PositionProcessor positions;
    PictureListModel pictures;
    UserSettingsFiles userFiles;
    ServerSettings settings;
    LinkDispatcher dispatcher;
    AddressWorker addresses;

    // Logout: the panels' texts, the picture list and the overspeeding plates of the user who
    // leaves (the model and the link are emptied by the login controller).
    void clearUserData();

    // The choice list "位置解析服务列表：" text, when the main window has one.
    void setAddressChoice(std::function<QString()> choice) { m_addressChoice = std::move(choice); }

private:
    LinkDispatcher::Parts parts();
    std::function<QString()> m_addressChoice;
};
