#pragma once

#include "admin/vehiclerecord.h"
#include "reports/reportscontext.h"

#include <QHash>
#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTabWidget;
class QToolBar;

// "车辆信息编辑": one vehicle's registration record, loaded with Q004, saved with U002 and
// deleted with U005; the grouped tree and the live list follow each save and delete at once.
// Transfers run on workers; the window waits for each answer with its tool bar disabled.
class Tfrmcarinfo : public QWidget
{
    Q_OBJECT
public:
    // `viewOnly`: opened from the live list, where the record is shown without a tool bar.
    Tfrmcarinfo(const ReportsContext &context, bool viewOnly, QWidget *parent = nullptr);
    ~Tfrmcarinfo() override;

    void load(qint64 id);
    // The company a new vehicle starts in.
    void selectCompany(const QString &id);

    qint64 vehicleId() const { return m_record.id; }
    QString rememberedTerminal() const { return m_remembered; }
    VehicleRules::Record fields() const;

    QAction *action(const QString &caption) const;
    QToolBar *toolBar() const { return m_bar; }
    QWidget *control(const QString &element) const { return m_controls.value(element); }
    QListWidget *platformList() const { return m_platforms; }
    bool isBusy() const;

Q_SIGNALS:
    void saved(qint64 id);
    void deleted(qint64 id);

private:
    enum class After { Stay, Close, New };
    void save(After after);
    void remove();
    void setBusy(bool busy);
    void setValue(const VehicleRules::Field &field, const QString &value);
    QString valueOf(const VehicleRules::Field &field) const;
    void applyPlatformTicks();
    QString companyCaption(const QString &id) const;

    ReportsContext m_ctx;
    VehicleRules::Record m_record;
    QString m_remembered;
    QToolBar *m_bar = nullptr;
    QTabWidget *m_tabs = nullptr;
    QHash<QString, QWidget *> m_controls;
    QListWidget *m_platforms = nullptr;
    QueryHandle m_query;
};
