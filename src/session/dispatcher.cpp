/*
 * Routes each link line to a handler chosen by its first word. The handlers turn it into changes
 * of the shared link state, the fleet model and the picture list, into notices, and into calls on
 * optional windows. The constructor fills a name-to-member-function table; DispatchLine stamps the
 * line time, splits the line and passes the payload on. Handlers read LinkState set by earlier
 * lines, and the signals tell the login controller and the address worker that a login reply or
 * the end of the vehicle list has arrived.
 */
#include "session/dispatcher.h"

#include "app/cipher.h"
#include "app/clock.h"
#include "app/fileutil.h"
#include "app/usersettings.h"
#include "fleet/fleetmodel.h"
#include "fleet/localtime.h"
#include "fleet/monitoroptions.h"
#include "fleet/positionprocessor.h"
#include "fleet/sinks.h"
#include "session/dispatchsinks.h"
#include "net/linksender.h"
#include "net/linksession.h"
#include "net/notifier.h"
#include "net/picturelist.h"
#include <QCoreApplication>

namespace {

// The view points into the string's own UTF-16 data without a copy; it serves only the look-up and
// must not outlive the string.
std::u16string_view key(QStringView s)
{
    return std::u16string_view(s.utf16(), size_t(s.size()));
}


} // namespace

LinkDispatcher::LinkDispatcher(const Parts &parts, QObject *parent)
    : QObject(parent),
      m_parts(parts),
      m_systemClock(dynamic_cast<const SystemClock *>(parts.clock) != nullptr)
{
    // Keys view string literals, which live for the whole program, so the map's views stay valid;
    // names mapped to ignore do nothing, like names not in the table.
    const std::pair<std::u16string_view, Handler> table[] = {
        {u"CS_LOGINREPLAY", &LinkDispatcher::loginReply},
        {u"SC_DRIVERINFO", &LinkDispatcher::driverInfo},
        {u"CS_INFO", &LinkDispatcher::vehicleInfo},
        {u"CS_LOGINEND", &LinkDispatcher::loginEnd},
        {u"CS_CONTEST", &LinkDispatcher::heartbeatAnswer},
        {u"SC_PARVALUE", &LinkDispatcher::parameterValues},
        {u"SC_OK", &LinkDispatcher::serverOk},
        {u"SC_CHECKSTATION", &LinkDispatcher::stationCheck},
        {u"SC_INSTATIONRES", &LinkDispatcher::notifyPayload},
        {u"SC_CHECKSTATIONRES", &LinkDispatcher::stationCheckAnswer},
        {u"$WZX", &LinkDispatcher::vehicleAddress},
        {u"SS_GPSPOS", &LinkDispatcher::position},
        {u"CS_GPSPOS", &LinkDispatcher::position},
        {u"SC_GPSPOSITION", &LinkDispatcher::ignore},
        {u"SC_GPSALARM", &LinkDispatcher::ignore},
        {u"SC_GETPIC", &LinkDispatcher::pictureReady},
        {u"SC_GETPIC_ERROR", &LinkDispatcher::pictureError},
        {u"SC_REPLAY", &LinkDispatcher::terminalReply},
        {u"SC_LOGINUSERINFO", &LinkDispatcher::ignore},
        {u"SC_LOGINUSERINFOEND", &LinkDispatcher::ignore},
        {u"SS_CUTOFF", &LinkDispatcher::ignore},
        {u"SS_RECVPOWER", &LinkDispatcher::ignore},
        {u"CS_DOFFLINE", &LinkDispatcher::vehicleOffline},
        {u"SS_INVALID_CMD", &LinkDispatcher::notifyPayload},
    };
    for (const auto &[name, handler] : table)
        m_handlers.emplace(name, handler);
}

QString LinkDispatcher::clock() const
{
    return LocalStamp::clockText(m_parts.clock->now());
}

void LinkDispatcher::DispatchLine(const QString &line)
{
    // The system clock's local time costs a time-zone look-up per call; the silence check
    // compares instants, so UTC serves as well at the rate lines come (thousands a second).
    m_parts.state->lastLineTime = m_systemClock ? QDateTime::currentDateTimeUtc() : m_parts.clock->now();
    const LinkLineParts parts = SplitLinkLine(line);
    // Position reports are nearly every line: no table look-up for them.
    if (parts.name == u"SS_GPSPOS") {
        position(parts.payload);
        return;
    }
    const auto it = m_handlers.find(key(parts.name));
    if (it != m_handlers.end())
        (this->*(it->second))(parts.payload);
}

void LinkDispatcher::loginReply(QStringView payload)
{
    // Any reply confirms the link, which ends checkReply's wait. Only a first field of 2 with
    // exactly three fields marks success and sets level and edit flag; a first field of 3 marks
    // result 3 and deletes that user's saved settings. Other replies leave loginResult as it was.
    LinkState &s = *m_parts.state;
    s.confirmed = true;
    const LinkFields f(payload);
    if (f.size() == 3 && f[0] == u"2") {
        s.loginResult = 2;
        ParseLinkInt(f[1], s.userLevel);
        ParseLinkInt(f[2], s.editFlag);
        Q_EMIT addressWorkerAllowed();
    }
    if (f.size() >= 1 && f[0] == u"3") {
        s.loginResult = 3;
        if (m_parts.userFiles)
            m_parts.userFiles->DeleteUserSettings(m_user);
    }
    Q_EMIT loginReplied();
}

void LinkDispatcher::driverInfo(QStringView payload)
{
    const LinkFields f(payload);
    if (f.size() < 2) {
        m_parts.notifier->Notify(tr("提示"), payload.toString());
        return;
    }
    // Unknown terminals are dropped; a known one gets the stamp and the whole payload, terminal
    // field included, as its current driver.
    RGps *row = m_parts.model->findVehicle(f[0]);
    if (!row)
        return;
    const QString time = clock();
    row->currentDriver = time + QLatin1Char(':') + payload.toString();
    m_parts.model->rowChanged(row);
    if (m_parts.driverPanel)
        m_parts.driverPanel->append(time + QLatin1Char(' ') + row->plate + QLatin1Char(';') + payload.toString());
}

void LinkDispatcher::vehicleInfo(QStringView payload)
{
    // Vehicle list lines count only after the link login was confirmed.
    if (m_parts.state->confirmed)
        m_parts.model->ProcessVehicleInfo(payload);
}

void LinkDispatcher::loginEnd(QStringView)
{
    m_parts.model->FinishVehicleList(m_parts.state->userLevel);
    // With no options set, the alarm window is docked; the signal below also starts the address
    // worker through the session's connection.
    if (m_parts.alarmWindow)
        m_parts.alarmWindow->ensureAlarmWindow(m_parts.options ? m_parts.options->dockedAlarmWindow : true);
    if (m_parts.sender)
        m_parts.sender->SendLine(QStringLiteral("CS_GETLOGINUSER ") + m_user);
    Q_EMIT vehicleListFinished(QStringList{QStringLiteral("全部")} + m_parts.model->companyNames());
    Q_EMIT statusChanged(tr("状态：正常"));
}

void LinkDispatcher::heartbeatAnswer(QStringView)
{
    m_parts.notifier->logLine(QStringLiteral("链路保持应答"));
}

void LinkDispatcher::parameterValues(QStringView payload)
{
    // Only the first value reply after a query is shown; later ones are dropped until the query
    // command sets the flag again, and a result window needs two fields and a known terminal.
    if (!m_parameterQueryPending)
        return;
    m_parameterQueryPending = false;
    m_parts.notifier->Notify(tr("提示"), payload.toString());
    const LinkFields f(payload);
    if (f.size() <= 1)
        return;
    const RGps *row = m_parts.model->findVehicle(f[0]);
    if (row && m_parts.parameterResult)
        m_parts.parameterResult->ShowParameterResult(
            QLatin1Char('(') + row->plate + QLatin1Char(',') + row->terminalNo + QLatin1Char(')'), f[1].toString());
}

void LinkDispatcher::serverOk(QStringView)
{
    // Confirms the link as the login reply does, without setting loginResult.
    m_parts.state->confirmed = true;
    Q_EMIT statusChanged(tr("状态：正常"));
}

void LinkDispatcher::stationCheck(QStringView payload)
{
    if (!m_parts.stationCheck)
        return;
    // Each part is optional: an unparsable first field leaves the number empty, and the second and
    // third fields are hex-decrypted only when present. Example: a single field 12 shows number 12
    // and no texts.
    const LinkFields f(payload);
    std::optional<int> number;
    std::optional<QString> first, second;
    int n = 0;
    if (f.size() >= 1 && ParseLinkInt(f[0], n))
        number = n;
    if (f.size() >= 2)
        first = m_parts.cipher->DecryptHex(f[1].toString());
    if (f.size() >= 3)
        second = m_parts.cipher->DecryptHex(f[2].toString());
    m_parts.stationCheck->ShowStationCheck(number, first, second);
}

void LinkDispatcher::notifyPayload(QStringView payload)
{
    m_parts.notifier->Notify(tr("提示"), payload.toString());
}

void LinkDispatcher::stationCheckAnswer(QStringView payload)
{
    const LinkFields f(payload);
    // Needs three fields; the second and third are hex-encrypted, and the notice is stamped with
    // the clock's hours and minutes.
    if (f.size() < 3)
        return;
    m_parts.notifier->Notify(tr("提示"), QStringLiteral("查岗应答信息：应答时间：%1<br>用户：%2<br>单位：%3<br>内容：%4")
                                             .arg(m_parts.clock->now().toString(QStringLiteral("hh:mm")), f[0].toString(),
                                                  m_parts.cipher->DecryptHex(f[1].toString()),
                                                  m_parts.cipher->DecryptHex(f[2].toString())));
}

void LinkDispatcher::vehicleAddress(QStringView payload)
{
    const LinkFields f(payload);
    if (f.size() < 2)
        return;
    if (RGps *row = m_parts.model->findVehicle(f[0])) {
        row->address = f[1].toString();
        m_parts.model->rowChanged(row);
    }
}

void LinkDispatcher::position(QStringView payload)
{
    m_parts.positions->ProcessPosition(payload);
}

void LinkDispatcher::pictureReady(QStringView payload)
{
    const LinkFields f(payload);
    // Needs at least four fields: the terminal first, the channel third, the address fourth.
    if (f.size() <= 3)
        return;
    int channel = 0;
    ParseLinkInt(f[2], channel);
    QString address = f[3].toString();
    // A relative address is joined to the picture base; one containing http: is kept as given.
    if (!address.contains(QLatin1String("http:")))
        address = m_pictureBase + address;
    // The photo window loads the same address the list keeps, server host filled in.
    address = ReplaceAll(address, QStringLiteral("%addr"), m_serverHost, false);
    const QString terminalNo = f[0].toString();
    const QDateTime now = m_parts.clock->now();
    QDateTime pictureTime = now;
    // An open photo window decides the picture time; otherwise it is the reception time.
    if (m_parts.photoWindow && m_parts.photoWindow->isOpen())
        pictureTime = m_parts.photoWindow->PictureArrived(terminalNo, address, channel);

    const RGps *row = m_parts.model->findVehicle(terminalNo);
    // Channels count from 0 on the link and from 1 for people: channel 0 of plate P gives P_1. An
    // unknown terminal uses its number instead of a plate and gets no coordinates.
    const QString name = row ? row->plate : terminalNo;
    PictureEntry entry;
    entry.name = name + QLatin1Char('_') + QString::number(channel + 1);
    entry.pictureTime = pictureTime;
    entry.receptionTime = now;
    entry.address = address;
    if (row) {
        entry.longitude = QString::number(row->longitude, 'g', QLocale::FloatingPointShortest);
        entry.latitude = QString::number(row->latitude, 'g', QLocale::FloatingPointShortest);
    }
    if (m_parts.pictures)
        m_parts.pictures->append(std::move(entry));
    m_parts.notifier->Notify(tr("提示"), QStringLiteral("收到“%1”%2路图片").arg(name, QString::number(channel + 1)));
}

void LinkDispatcher::pictureError(QStringView payload)
{
    const LinkFields f(payload);
    // The capture status is keyed by the first field; the notice is shown whether or not the
    // window is open.
    if (m_parts.photoWindow && m_parts.photoWindow->isOpen())
        m_parts.photoWindow->SetCaptureStatus(f.at(0).toString(), QStringLiteral(QT_TRANSLATE_NOOP("CaptureList", "图片接收错误")));
    m_parts.notifier->Notify(tr("提示"), QStringLiteral("图片回传错误"));
}

void LinkDispatcher::terminalReply(QStringView payload)
{
    const LinkFields f(payload);
    if (f.size() < 2) {
        m_parts.notifier->Notify(tr("提示"), payload.toString());
        return;
    }
    // A reply for an unknown terminal shows nothing.
    if (const RGps *row = m_parts.model->findVehicle(f[0]))
        m_parts.notifier->Notify(tr("提示"), QStringLiteral("车辆：%1;%2").arg(row->plate, f[1].toString()));
}

void LinkDispatcher::vehicleOffline(QStringView payload)
{
    // The whole payload is the terminal key.
    if (RGps *row = m_parts.model->findVehicle(payload)) {
        row->state = QStringLiteral("离线");
        m_parts.model->rowChanged(row);
    }
}

void LinkDispatcher::ignore(QStringView) {}
