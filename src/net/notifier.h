#pragma once

#include <QAbstractListModel>
#include <QStringList>

class Clock;

// A text panel of the main window ("日志监控", "司机信息"): before a line is added the panel is
// emptied when it holds more than 1000 lines, so it never grows without bound.
class TextLogModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    static constexpr int kLimit = 1000;

    void append(const QString &line);
    void clear();
    const QStringList &lines() const { return m_lines; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QStringList m_lines;
};

// Notify(title, text): a time-stamped line in the log panel and, when "弹出提示框" is ticked,
// a request for the pop-up alert at the lower right of the screen.
class Notifier : public QObject
{
    Q_OBJECT
public:
    Notifier(const Clock &clock, TextLogModel &log, QObject *parent = nullptr);

    void Notify(const QString &title, const QString &text);

    // "弹出提示框" (configuration key "showdlg").
    void setPopupEnabled(bool on) { m_popup = on; }
    bool popupEnabled() const { return m_popup; }

    // A line in the log panel without a pop-up ("hh:mm:ss" + " " + text).
    void logLine(const QString &text);

    TextLogModel &log() { return m_log; }

Q_SIGNALS:
    // The pop-up's whole message ("<br><br>    hh:mm:ss text"); the title is not shown.
    void popupRequested(const QString &html);

private:
    const Clock &m_clock;
    TextLogModel &m_log;
    bool m_popup = false;
};
