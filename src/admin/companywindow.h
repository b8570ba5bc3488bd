#pragma once

#include "admin/companyrecord.h"
#include "reports/reportscontext.h"

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QToolBar;
class QAction;

// "单位信息编辑": one company loaded with Q003, saved with U001, deleted with U006; the fleet
// model's company tree follows each save and delete at once. Transfers run on workers; the
// window waits for each answer with its tool bar disabled.
class Tfrmcompanyinfo : public QWidget
{
    Q_OBJECT
public:
    explicit Tfrmcompanyinfo(const ReportsContext &context, QWidget *parent = nullptr);
    ~Tfrmcompanyinfo() override;

    // "属性": loads the company.
    void load(qint64 id);
    const CompanyRecord &record() const { return m_record; }
    CompanyRecord fields() const;
    QAction *action(const QString &caption) const;
    QToolBar *toolBar() const { return m_bar; }
    QComboBox *parentBox() const { return m_parent; }
    QLineEdit *field(const QString &name) const; // companyname, manager, address, tel, mobile
    QPlainTextEdit *remarkEdit() const { return m_remark; }
    bool isBusy() const { return m_query.isRunning(); }

Q_SIGNALS:
    void saved(qint64 id);
    void deleted(qint64 id);

private:
    enum class After { Stay, Close, New };
    void save(After after);
    void remove();
    void setBusy(bool busy);
    void selectParent(const QString &id);

    ReportsContext m_ctx;
    CompanyRecord m_record;
    QToolBar *m_bar = nullptr;
    QComboBox *m_parent = nullptr;
    QList<QLineEdit *> m_edits;
    QPlainTextEdit *m_remark = nullptr;
    QueryHandle m_query;
};
