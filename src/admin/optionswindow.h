#pragma once

#include "admin/optionsrules.h"
#include "reports/reportscontext.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

// "系统配置": which alarm texts raise the alarm window, the default alarm sound, the map view
// and the vector map file, kept in the configuration file.

class Tfrmoptions : public QDialog
{
    Q_OBJECT
public:
    // `applied` gets the new "alarmtype" and the sound choice so the running console follows.
    Tfrmoptions(const ReportsContext &context, std::function<void(const QString &alarmType, bool sound)> applied,
                QWidget *parent = nullptr);
    ~Tfrmoptions() override;

    QListWidget *alarmList() const { return m_alarms; }
    QCheckBox *soundBox() const { return m_sound; }
    QButtonGroup *mapChoice() const { return m_maps; }
    QLineEdit *mapFileEdit() const { return m_file; }
    QPushButton *button(const QString &caption) const;
    QStackedWidget *pages() const { return m_pages; }
    bool isBusy() const { return m_query.isRunning(); }
    void apply();

private:
    void fillAlarms(const QStringList &texts);

    ReportsContext m_ctx;
    std::function<void(const QString &, bool)> m_applied;
    QStackedWidget *m_pages = nullptr;
    QListWidget *m_alarms = nullptr;
    QCheckBox *m_sound = nullptr;
    QButtonGroup *m_maps = nullptr;
    QLineEdit *m_file = nullptr;
    QList<QPushButton *> m_buttons;
    bool m_keepMapType = false;
    QueryHandle m_query;
};
