#include "net/notifier.h"

#include "app/clock.h"
#include "fleet/localtime.h"

void TextLogModel::append(const QString &line)
{
    if (m_lines.size() > kLimit)
        clear();
    const int row = int(m_lines.size());
    beginInsertRows(QModelIndex(), row, row);
    m_lines.append(line);
    endInsertRows();
}

void TextLogModel::clear()
{
    beginResetModel();
    m_lines.clear();
    endResetModel();
}

int TextLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant TextLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size() || role != Qt::DisplayRole)
        return QVariant();
    return m_lines[index.row()];
}

Notifier::Notifier(const Clock &clock, TextLogModel &log, QObject *parent)
    : QObject(parent), m_clock(clock), m_log(log)
{
}

void Notifier::logLine(const QString &text)
{
    m_log.append(LocalStamp::clockText(m_clock.now()) + QLatin1Char(' ') + text);
}

void Notifier::Notify(const QString &title, const QString &text)
{
    Q_UNUSED(title);
    const QString time = LocalStamp::clockText(m_clock.now());
    if (m_popup) {
        // The pop-up shows markup; the text (often from the server) is shown as it is, except
        // for the line breaks ("<br>") that the console's own notices are written with.
        QString shown = text.toHtmlEscaped();
        shown.replace(QLatin1String("&lt;br&gt;"), QLatin1String("<br>"));
        Q_EMIT popupRequested(QStringLiteral("<br><br>    ") + time + QLatin1Char(' ') + shown);
    }
    m_log.append(time + QLatin1Char(' ') + text);
}
