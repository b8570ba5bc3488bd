/*
 * Builds the non-window half of a console and joins its pieces: every link line goes to the
 * dispatcher, its login and vehicle-list signals start the address worker, and the worker takes
 * its address template from the main window's choice or the server settings.
 */
#include "session/consolesession.h"

#include "app/appshell.h"

// Members are built in their declaration order in the header, so each one here gets only members
// declared above it; parts() points the dispatcher at those already built, and the address worker,
// declared later, reaches positions only through setAddressQueue below.
ConsoleSession::ConsoleSession(AppShell &shell_, const Clock &clock_, HttpTransport &transport_, QObject *parent)
    : QObject(parent),
      shell(shell_),
      clock(clock_),
      transport(transport_),
      notifier(clock_, log),
      link(shell_.cipher(), clock_, notifier),
      model(clock_, &link),
      alarms(options),
      positions(model, options, alarms),
      userFiles(shell_.appFolder(), shell_.cipher()),
      settings(shell_.endpoints(), shell_.serverSettings()),
      dispatcher(parts()),
      addresses(model, transport_)
{
    positions.setAddressQueue(&addresses);
    link.setLineHandler([this](const QString &line) { dispatcher.DispatchLine(line); });
    connect(&dispatcher, &LinkDispatcher::addressWorkerAllowed, &addresses, [this] { addresses.run(); });
    connect(&dispatcher, &LinkDispatcher::vehicleListFinished, &addresses, [this] { addresses.run(); });
    // No choice, or a blank one, falls back to the server's getpositionbyself setting.
    addresses.setTemplateSource([this] {
        const QString chosen = m_addressChoice ? m_addressChoice().trimmed() : QString();
        return chosen.isEmpty() ? settings.ServerSetting(QStringLiteral("getpositionbyself")) : chosen;
    });
    notifier.setPopupEnabled(MonitorOptions::LoadOptions(shell.config()).popupMessages);
}

ConsoleSession::~ConsoleSession()
{
    addresses.stopAndEmpty();
    link.CloseLink();
}

LinkDispatcher::Parts ConsoleSession::parts()
{
    LinkDispatcher::Parts p;
    p.state = &link.state();
    p.model = &model;
    p.positions = &positions;
    p.notifier = &notifier;
    p.driverPanel = &driverPanel;
    p.pictures = &pictures;
    p.sender = &link;
    p.cipher = &shell.cipher();
    p.clock = &clock;
    p.options = &options;
    p.userFiles = &userFiles;
    return p;
}

void ConsoleSession::clearUserData()
{
    log.clear();
    driverPanel.clear();
    pictures.clear();
    alarms.clear();
}
