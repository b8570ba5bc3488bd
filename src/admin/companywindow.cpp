/*
 * The company editor window: a tool bar of save, delete and cancel actions over a parent
 * drop-down, five filtered line edits and a remark box. load fetches a record through Q003 and
 * fills the widgets. save reads the widgets back into a CompanyRecord, posts U001 and, on success,
 * updates the fleet model and the drop-down. remove posts U006 after a confirmation. Each request
 * runs through StartQuery with the tool bar disabled until its reply arrives, and m_record keeps
 * the id and parent of the company being edited between these calls.
 */
#include "admin/companywindow.h"

#include "admin/remarkedit.h"
#include "app/endpoints.h"
#include "app/prompter.h"
#include "fleet/fleetmodel.h"
#include "net/http.h"
#include "net/queryclient.h"
#include "net/upload.h"

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QToolBar>
#include <QVBoxLayout>
#include <QCoreApplication>

#include <algorithm>

namespace {


// The characters the fields do not take, refused as they are typed.
QRegularExpressionValidator *filterValidator(int maxLength, QObject *parent)
{
    // The pattern must match the whole text, so a forbidden character, or text past maxLength,
    // makes the input invalid and the keystroke is refused. With a maximum of 20 the quantifier
    // reads {0,20}.
    return new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[^\\n\\r \"&',/<>]{0,%1}").arg(maxLength)), parent);
}

} // namespace

Tfrmcompanyinfo::Tfrmcompanyinfo(const ReportsContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), m_ctx(context)
{
    setWindowTitle(tr("单位信息编辑"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    m_bar = new QToolBar(this);
    m_bar->addAction(tr("保存"), this, [this] { save(After::Stay); });
    m_bar->addAction(tr("保存并关闭"), this, [this] { save(After::Close); });
    m_bar->addAction(tr("保存并新增"), this, [this] { save(After::New); });
    m_bar->addAction(tr("删除"), this, [this] { remove(); });
    m_bar->addAction(tr("取消编辑"), this, &QWidget::close);
    // Only administrators and managers change records.
    const int level = m_ctx.userLevel ? m_ctx.userLevel() : 3;
    m_bar->setVisible(level == 1 || level == 2);
    layout->addWidget(m_bar);

    auto *form = new QFormLayout;
    m_parent = new QComboBox(this);
    // Empty data means no parent, and selectParent with an empty pid lands on this item.
    m_parent->addItem(QString(), QString()); // none: a top-level company
    for (const CompanyRules::ParentChoice &c : CompanyRules::ParentChoices(m_ctx.model))
        m_parent->addItem(c.caption, c.id);
    form->addRow(tr("所属单位："), m_parent);
    const struct
    {
        const char *name, *label;
        int max;
    } fields[] = {{"companyname", QT_TR_NOOP("单位名称："), 100},
                  {"manager", QT_TR_NOOP("负 责 人："), 20},
                  {"address", QT_TR_NOOP("单位地址："), 100},
                  {"tel", QT_TR_NOOP("办公电话："), 20},
                  {"mobile", QT_TR_NOOP("移动电话："), 20}};
    for (const auto &f : fields) {
        auto *edit = new QLineEdit(this);
        // The object name is the key field() looks the edit up by, so these names must match the
        // ones passed to field().
        edit->setObjectName(QString::fromLatin1(f.name));
        edit->setMaxLength(f.max);
        // Parented to the edit, so it is deleted along with it.
        edit->setValidator(filterValidator(f.max, edit));
        m_edits.append(edit);
        form->addRow(tr(f.label), edit);
    }
    auto *remark = new RemarkEdit(this);
    remark->setMaxLength(120);
    remark->setMaximumHeight(80);
    m_remark = remark;
    form->addRow(tr("备    注："), m_remark);
    layout->addLayout(form);
    // Wide enough for every tool-bar item: a translation longer than the Chinese captions must
    // not push "取消编辑" into the overflow menu.
    const QMargins margins = layout->contentsMargins();
    resize(std::max(420, m_bar->sizeHint().width() + margins.left() + margins.right()), 360);
}

Tfrmcompanyinfo::~Tfrmcompanyinfo()
{
    // The destructor body runs before the child widgets are deleted, so the pending request is
    // cancelled while they still exist.
    m_query.cancel();
}

QAction *Tfrmcompanyinfo::action(const QString &caption) const
{
    // Known by the Chinese caption; shown in the window's language.
    const QString shown = tr(caption.toUtf8().constData());
    for (QAction *a : m_bar->actions())
        if (a->text() == shown)
            return a;
    return nullptr;
}

QLineEdit *Tfrmcompanyinfo::field(const QString &name) const
{
    for (QLineEdit *e : m_edits)
        if (e->objectName() == name)
            return e;
    return nullptr;
}

CompanyRecord Tfrmcompanyinfo::fields() const
{
    // Starting from m_record keeps its id, so a loaded or saved company is updated rather than
    // added again.
    CompanyRecord r = m_record;
    r.pid = m_parent->currentData().toString();
    r.companyname = field(QStringLiteral("companyname"))->text();
    r.manager = field(QStringLiteral("manager"))->text();
    r.address = field(QStringLiteral("address"))->text();
    r.tel = field(QStringLiteral("tel"))->text();
    r.mobile = field(QStringLiteral("mobile"))->text();
    r.remark = m_remark->toPlainText();
    return r;
}

void Tfrmcompanyinfo::selectParent(const QString &id)
{
    // An id that is not in the drop-down leaves the current choice as it is.
    const int i = m_parent->findData(id);
    if (i >= 0)
        m_parent->setCurrentIndex(i);
}

void Tfrmcompanyinfo::setBusy(bool busy)
{
    // A disabled bar keeps a second save or delete from starting while a request is pending.
    m_bar->setEnabled(!busy);
    setCursor(busy ? Qt::BusyCursor : Qt::ArrowCursor);
}

void Tfrmcompanyinfo::load(qint64 id)
{
    const QString url = CompanyRules::Q003Address(m_ctx.endpoints.currentQueryAddress, id, m_ctx.userHex(),
                                                  m_ctx.passwordHex());
    setBusy(true);
    m_query = StartQuery<CompanyRules::Loaded>(
        this, m_ctx.makeTransport,
        [url, id](HttpTransport &t) { return CompanyRules::ReadQ003(HttpGet(t, url), id); },
        [this](CompanyRules::Loaded &loaded) {
            // The bar comes back whatever the reply says. A refusal shows the service's message
            // and leaves the fields untouched, and so does a reply without CompanyInfo.
            setBusy(false);
            if (loaded.refused) {
                m_ctx.prompter.inform(tr("提示"), loaded.msg);
                return;
            }
            if (!loaded.found)
                return;
            m_record = loaded.record;
            selectParent(loaded.record.pid);
            field(QStringLiteral("companyname"))->setText(loaded.record.companyname);
            field(QStringLiteral("manager"))->setText(loaded.record.manager);
            field(QStringLiteral("address"))->setText(loaded.record.address);
            field(QStringLiteral("tel"))->setText(loaded.record.tel);
            field(QStringLiteral("mobile"))->setText(loaded.record.mobile);
            m_remark->setPlainText(loaded.record.remark);
        });
}

void Tfrmcompanyinfo::save(After after)
{
    Prompter &prompter = m_ctx.prompter;
    // The record is taken before the request starts, so edits made while it runs are not saved;
    // the reply handler uses this copy for the company's name.
    const CompanyRecord record = fields();
    if (const QString problem = CompanyRules::SaveProblem(record); !problem.isEmpty()) {
        prompter.inform(tr("提示"), problem);
        field(QStringLiteral("companyname"))->setFocus();
        return;
    }
    const QString address = Upload::Address(m_ctx.settings, m_ctx.userHex(), m_ctx.passwordHex());
    // Checked before setBusy, so the bar stays usable when no request can start.
    if (address.isEmpty()) {
        prompter.inform(tr("提示"), tr("无法访问服务器，更新地址错误"));
        return;
    }
    const QString document = Upload::Document(QStringLiteral("U001"), CompanyRules::U001Body(record));
    struct Result
    {
        Upload::Reply reply;
        QString error;
    };
    setBusy(true);
    m_query = StartQuery<Result>(
        this, m_ctx.makeTransport,
        [address, document](HttpTransport &t) {
            Result r;
            r.reply = Upload::Post(t, address, document, &r.error);
            return r;
        },
        [this, record, after](Result &r) {
            setBusy(false);
            Prompter &prompter = m_ctx.prompter;
            if (!r.error.isEmpty()) {
                prompter.inform(tr("错误"), r.error, Prompter::Icon::Critical);
                return;
            }
            if (!r.reply.ok) {
                const QString why = r.reply.msg.isEmpty() ? tr("保存失败") : r.reply.msg;
                // Yes returns before the close or clear below, so the form stays as it is for
                // correcting.
                if (prompter.ask(tr("提示"), why + tr(",是否重新填写？")) == Prompter::Answer::Yes) {
                    field(QStringLiteral("companyname"))->setFocus();
                    return;
                }
            } else {
                // The service may have placed the company under another parent than the one
                // chosen: the drop-down and the tree follow its word.
                if (!r.reply.pid.isEmpty())
                    selectParent(r.reply.pid);
                if (!r.reply.fid.isEmpty()) {
                    bool ok = false;
                    // A fid that is not a positive number leaves m_record.id unchanged. A new
                    // company then stays at -1: it is not written to the model, and the signal
                    // carries -1.
                    const qint64 id = r.reply.fid.toLongLong(&ok);
                    if (ok && id > 0) {
                        m_record.id = id;
                        // A new company can be chosen as a parent at once.
                        if (m_parent->findData(r.reply.fid) < 0)
                            m_parent->addItem(record.companyname.trimmed(), r.reply.fid);
                    }
                }
                // Read back from the drop-down, so the pid the service returned, or the user's
                // choice when it returned none, becomes the record's parent.
                m_record.pid = m_parent->currentData().toString();
                prompter.inform(tr("提示"), tr("信息保存成功"));
                // Only a company with a known id is written to the tree model.
                if (m_record.id > 0)
                    m_ctx.model.UpsertCompany(QString::number(m_record.id), m_record.pid,
                                              record.companyname.trimmed());
                Q_EMIT saved(m_record.id);
            }
            // A refusal answered with No counts as done, as a save does.
            if (after == After::Close) {
                close();
            } else if (after == After::New) {
                // Only the edits and the remark are cleared, so the parent choice stays and the
                // next new company goes under the same parent. Resetting the id makes the next
                // save add rather than update.
                m_record.id = -1;
                for (QLineEdit *e : m_edits)
                    e->clear();
                m_remark->clear();
                field(QStringLiteral("companyname"))->setFocus();
            }
        });
}

void Tfrmcompanyinfo::remove()
{
    Prompter &prompter = m_ctx.prompter;
    // The address is checked before the confirmation, so the user is not asked about a delete that
    // cannot be sent.
    const QString address = Upload::Address(m_ctx.settings, m_ctx.userHex(), m_ctx.passwordHex());
    if (address.isEmpty()) {
        prompter.inform(tr("提示"), tr("无法访问服务器，更新地址错误"));
        return;
    }
    // A slip of the mouse would lose a company with everything below it: asked first.
    const QString name = field(QStringLiteral("companyname"))->text().trimmed();
    if (prompter.ask(tr("提示"), tr("确认删除单位“%1”吗？").arg(name)) != Prompter::Answer::Yes)
        return;
    // Captured by value, so the reply handler deletes the id that was confirmed, whatever m_record
    // holds by then.
    const qint64 id = m_record.id;
    const QString document = Upload::Document(QStringLiteral("U006"), CompanyRules::U006Body(id));
    struct Result
    {
        Upload::Reply reply;
        QString error;
    };
    setBusy(true);
    m_query = StartQuery<Result>(
        this, m_ctx.makeTransport,
        [address, document](HttpTransport &t) {
            Result r;
            r.reply = Upload::Post(t, address, document, &r.error);
            return r;
        },
        [this, id](Result &r) {
            setBusy(false);
            Prompter &prompter = m_ctx.prompter;
            if (!r.error.isEmpty()) {
                prompter.inform(tr("错误"), r.error, Prompter::Icon::Critical);
                return;
            }
            if (!r.reply.ok) {
                prompter.inform(tr("提示"), r.reply.msg.isEmpty() ? tr("保存失败") : r.reply.msg);
                return;
            }
            prompter.inform(tr("提示"), tr("信息删除成功"));
            // The model drops the company first, then the signal goes out and the window closes,
            // which deletes it through WA_DeleteOnClose.
            m_ctx.model.DeleteCompany(id);
            Q_EMIT deleted(id);
            close();
        });
}
