#pragma once

#include "fleet/alarmbook.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class AddressWorker;
class Cipher;
class MapSink;
class QAction;
class QAudioOutput;
class QCheckBox;
class QMediaPlayer;
class QTableView;
class QToolBar;

// The alarm sound: plays a file once from the start, stopping what still plays.
class AlarmSound
{
public:
    virtual ~AlarmSound() = default;
    virtual void play(const QString &file) = 0;
    virtual void stop() = 0;
};

// Qt Multimedia picks its backend once, at the first player. The GStreamer backend of Qt 6.4
// crashes on machines without the GStreamer base plug-ins, so the console asks for the FFmpeg
// backend (shipped with Qt Multimedia itself) unless QT_MEDIA_BACKEND says otherwise.
void ChooseMediaBackend();

// Qt Multimedia. The player is made on the first alarm, so a console that never hears one
// never opens the audio device; a file the backend cannot decode only logs a warning.
class MediaAlarmSound final : public AlarmSound
{
public:
    MediaAlarmSound();
    ~MediaAlarmSound() override;
    void play(const QString &file) override;
    void stop() override;
    QMediaPlayer *player() const { return m_player.get(); }

private:
    std::unique_ptr<QAudioOutput> m_output;
    std::unique_ptr<QMediaPlayer> m_player;
};

// The alarm window "报警信息": the list of the alarm book with its tool bar and context menu,
// docked into the main window's panel "报警监控" or floating on top of the other windows.
class AlarmWindow : public QWidget
{
    Q_OBJECT
public:
    struct Hooks
    {
        // The main map view (may be null or have no view).
        std::function<MapSink *()> map;
        // Runs the dispatch dialog "调度信息"; true on OK with the text in `text`.
        std::function<bool(QString &text)> dispatchDialog;
        // The vehicle editor for a plate; empty while the console has none.
        std::function<void(const QString &plate)> vehicleEditor;
    };

    AlarmWindow(AlarmBook *book, Prompter &prompter, const Cipher &cipher, AlarmSound &sound,
                AddressWorker *addresses, bool docked, Hooks hooks, QWidget *parent = nullptr);
    ~AlarmWindow() override;

    AlarmBook &book() const { return *m_book; }
    bool isDocked() const { return m_docked; }
    QTableView *list() const { return m_list; }
    QCheckBox *selectAllBox() const { return m_selectAll; }
    QToolBar *toolBar() const { return m_toolBar; }
    // A tool bar or context menu action by caption.
    QAction *action(const QString &caption) const { return m_actions.value(caption); }
    // The row (of the book) that has the focus, or -1.
    int focusedRow() const;
    // The context menu as it pops up over the list.
    QMenu *contextMenu() const { return m_menu; }

    void exportList();
    void dispatch();

private:
    void rowFocused(int row);
    QAction *addTool(const char *caption, std::function<void()> run); // caption: Chinese source text

    AlarmBook *m_book;
    Prompter &m_prompter;
    const Cipher &m_cipher;
    AlarmSound &m_sound;
    QPointer<AddressWorker> m_addresses;
    bool m_docked;
    Hooks m_hooks;
    QToolBar *m_toolBar = nullptr;
    QTableView *m_list = nullptr;
    QCheckBox *m_selectAll = nullptr;
    QMenu *m_menu = nullptr;
    QHash<QString, QAction *> m_actions;
    // Address look-ups under way: ticket -> (terminal number, longitude, latitude). Each ends
    // in an answer or a drop from the worker; at most kMaxLookUps wait at a time.
    static constexpr int kMaxLookUps = 32;
    struct LookUp
    {
        QString terminalNo;
        double longitude;
        double latitude;
    };
    QHash<quint64, LookUp> m_lookUps;
};
