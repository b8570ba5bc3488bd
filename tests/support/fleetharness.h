/*
 * The harness wires a fleet model, alarm and position processors and a link dispatcher to
 * recording fakes, so a test feeds link lines through line() and then reads what each fake wrote
 * into its calls or lines list. Members are built in the order they are declared, which the
 * constructor relies on: the clock, log, sender and options exist before the parts that take them,
 * and the dispatcher is built last from pointers to all the others. The clock is manual, so times
 * written by timeAgo and read by the core agree.
 */
#pragma once

// The console core without windows: model, dispatcher, position and alarm processing, with
// recording fakes where windows, the map and the link would be.
#include "app/cipher.h"
#include "app/clock.h"
#include "app/usersettings.h"
#include "fleet/alarmprocessor.h"
#include "fleet/fleetmodel.h"
#include "fleet/localtime.h"
#include "fleet/monitoroptions.h"
#include "fleet/positionprocessor.h"
#include "fleet/sinks.h"
#include "session/dispatcher.h"
#include "session/dispatchsinks.h"
#include "net/linksender.h"
#include "net/linksession.h"
#include "net/notifier.h"
#include "net/picturelist.h"
#include "support/tempdir.h"

#include <QStringList>

// Records each line sent while up is true; with up false a send fails and records nothing, as a
// dropped link would.
struct RecordingSender : LinkSender
{
    bool SendLine(const QString &text) override
    {
        if (!up)
            return false;
        lines.append(text);
        return true;
    }
    QStringList lines;
    bool up = true;
};

// Records each map call as one line of text, so a test compares the sequence of calls as a string
// list.
struct RecordingMap : MapSink
{
    // A test sets view to false to make the core behave as if no map view were open.
    bool hasView() const override { return view; }
    void ShowVehicle(const RGps &row, bool centre, bool replace) override
    {
        calls.append(QStringLiteral("show %1 %2 %3").arg(row.terminalNo).arg(centre).arg(replace));
    }
    void DrawSegment(double lon1, double lat1, double lon2, double lat2) override
    {
        calls.append(QStringLiteral("segment %1,%2 %3,%4").arg(lon1).arg(lat1).arg(lon2).arg(lat2));
    }
    void QueueVehicle(RGps *row) override { calls.append(QStringLiteral("queue ") + row->terminalNo); }
    bool view = true;
    QStringList calls;
};

struct RecordingAddresses : AddressQueue
{
    // Only the terminal number is recorded, in queue order; the row pointer is ignored.
    void QueueAddress(const QString &terminalNo, RGps *) override { queued.append(terminalNo); }
    QStringList queued;
};

// Records both alarm window calls with the docked flag, so tests see whether the window was made
// docked or floating.
struct RecordingAlarmWindow : AlarmWindowSink
{
    void ensureAlarmWindow(bool docked) override { calls.append(QStringLiteral("ensure %1").arg(docked)); }
    void AddAlarm(RGps &row, bool docked) override
    {
        calls.append(QStringLiteral("alarm %1 %2 %3").arg(row.plate, row.alarmText).arg(docked));
    }
    QStringList calls;
};

// One object stands in for the station check, parameter result and photo windows, writing all
// their calls into one list in order.
struct RecordingWindows : StationCheckSink, ParameterResultSink, PhotoWindowSink
{
    void ShowStationCheck(std::optional<int> n, std::optional<QString> a, std::optional<QString> b) override
    {
        // An absent value shows as "-": n = 3, a absent, b = "x" gives "station 3|-|x".
        calls.append(QStringLiteral("station %1|%2|%3")
                         .arg(n ? QString::number(*n) : QStringLiteral("-"), a.value_or(QStringLiteral("-")),
                              b.value_or(QStringLiteral("-"))));
    }
    void ShowParameterResult(const QString &suffix, const QString &values) override
    {
        calls.append(QStringLiteral("parameters ") + suffix + QLatin1Char(' ') + values);
    }
    // isOpen follows photoOpen, and PictureArrived answers with pictureTime, so a test sets both
    // before feeding picture lines.
    bool isOpen() const override { return photoOpen; }
    QDateTime PictureArrived(const QString &t, const QString &a, int c) override
    {
        calls.append(QStringLiteral("arrived %1 %2 %3").arg(t, a).arg(c));
        return pictureTime;
    }
    void SetCaptureStatus(const QString &key, const QString &text) override
    {
        calls.append(QStringLiteral("status ") + key + QLatin1Char(' ') + text);
    }
    bool photoOpen = false;
    QDateTime pictureTime = QDateTime(QDate(2026, 1, 1), QTime(7, 0));
    QStringList calls;
};

class FleetHarness
{
public:
    FleetHarness()
        : notifier(clock, log),
          model(clock, &sender),
          alarms(options, &alarmWindow),
          positions(model, options, alarms),
          userFiles(folder.path(), cipher),
          dispatcher(parts())
    {
        // The map and address queue are attached after construction; the model is then emptied so
        // each test starts with no vehicles.
        positions.setMapSink(&map);
        positions.setAddressQueue(&addresses);
        dispatcher.setUser(QStringLiteral("demo"));
        dispatcher.setServerHost(QStringLiteral("10.0.0.9"));
        dispatcher.setPictureBaseAddress(QStringLiteral("http://10.0.0.9:30001/dbserver/"));
        model.ClearModel();
    }

    // A time `secsAgo` seconds before the clock's now, as the link writes it.
    QString timeAgo(qint64 secsAgo, const char *between = "_") const
    {
        // With the clock at 09:30:00, timeAgo(5) gives the date, the separator (default "_") and
        // "09:29:55".
        return clock.now().addSecs(-secsAgo).toString(QStringLiteral("yyyy-MM-dd") + QLatin1String(between)
                                                      + QStringLiteral("hh:mm:ss"));
    }

    // A vehicle list line with every field of a vehicle (25 fields).
    QString vehicleLine(const QString &companyId, const QString &parentId, const QString &company,
                        const QString &vehicleId, const QString &plate, const QString &terminal,
                        qint64 secsAgo = 5, const QString &video = QString()) const
    {
        // The terminal number is field 6, the last-update time field 7 and the video field 23,
        // counting from 0; the driver name is padded with tabs.
        const QStringList f{companyId, parentId, company, vehicleId, plate, QStringLiteral("13800000000"),
                            terminal, timeAgo(secsAgo), QStringLiteral("35.5"), QStringLiteral("东北(45)"),
                            QStringLiteral("1234.5"), QStringLiteral("2"), QStringLiteral("13900000000"),
                            QStringLiteral("113.6"), QStringLiteral("34.7"), QStringLiteral("\t张三\t"),
                            QStringLiteral("1"), QStringLiteral("李四"), QStringLiteral("13700000000"),
                            QStringLiteral("80"), QStringLiteral("6路"), QStringLiteral("1"), QString(),
                            video, QStringLiteral("2020-05-01")};
        // Fields are joined with commas, so no field may itself contain one.
        return QStringLiteral("CS_INFO ") + f.join(QLatin1Char(','));
    }

    // Each line goes through the dispatcher as one line from the link would.
    void line(const QString &l) { dispatcher.DispatchLine(l); }

    // Confirms the link as a user of the given level.
    void login(int level = 3)
    {
        // The user level is the second field of the login reply.
        line(QStringLiteral("CS_LOGINREPLAY 2,%1,0").arg(level));
    }

    QStringList logTexts() const
    {
        QStringList out;
        for (const QString &l : log.lines())
            out.append(l.mid(9)); // without "hh:mm:ss "
        return out;
    }

    ManualClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 30))};
    Cipher cipher;
    TextLogModel log;
    TextLogModel driverPanel;
    Notifier notifier;
    RecordingSender sender;
    FleetModel model;
    MonitorOptions options;
    RecordingAlarmWindow alarmWindow;
    AlarmProcessor alarms;
    PositionProcessor positions;
    RecordingMap map;
    RecordingAddresses addresses;
    RecordingWindows windows;
    LinkState state;
    PictureListModel pictures;
    TestFolder folder;
    UserSettingsFiles userFiles;
    // Declared last so every part exists when parts() collects their addresses.
    LinkDispatcher dispatcher;

private:
    LinkDispatcher::Parts parts()
    {
        // Every pointer points into this harness, so the dispatcher is only usable as long as the
        // harness lives.
        LinkDispatcher::Parts p;
        p.state = &state;
        p.model = &model;
        p.positions = &positions;
        p.notifier = &notifier;
        p.driverPanel = &driverPanel;
        p.pictures = &pictures;
        p.sender = &sender;
        p.cipher = &cipher;
        p.clock = &clock;
        p.options = &options;
        p.userFiles = &userFiles;
        p.alarmWindow = &alarmWindow;
        p.stationCheck = &windows;
        p.parameterResult = &windows;
        p.photoWindow = &windows;
        return p;
    }
};
