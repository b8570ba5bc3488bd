/*
 * Three windows for user accounts. Tfrmuserlist loads the users with Q005 into a grid and keeps
 * m_users row for row with it. It opens one Tfrmuseredit at a time, takes saved users back through
 * its userSaved signal, and deletes with U004. Tfrmuseredit edits one user, ticks a monitoring
 * user's vehicles from Q006 in a checkable copy of the fleet tree, and saves with U003. Tfrmmac
 * registers a MAC address with UT001. Each upload disables the window's tool bar or buttons until
 * its answer arrives, and each destructor cancels the query handles it holds.
 */
#include "admin/userwindows.h"

#include "admin/companyrecord.h"
#include "admin/remarkedit.h"
#include "app/endpoints.h"
#include "app/prompter.h"
#include "app/translations.h"
#include "fleet/fleetmodel.h"
#include "fleet/rgps.h"
#include "net/http.h"
#include "net/queryclient.h"
#include "net/upload.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QCoreApplication>

using UserRules::User;

namespace {

// Only vehicle leaves carry an id under this role. Company nodes have none, so code that reads
// ticks skips them by their empty id.
constexpr int kVehicleIdRole = Qt::UserRole + 1;

QValidator *filterValidator(QObject *parent)
{
    // The pattern accepts any text without a newline, carriage return, blank, '"', '&', '\'', ',',
    // '/', '<' or '>', so an edit using it refuses those keys.
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\n\\r \"&',/<>]*")), parent);
}

struct UploadResult
{
    Upload::Reply reply;
    QString error;
};

// The post runs on the worker. A transport error is put in `error` next to the reply, and `done`
// gets both.
QueryHandle StartUpload(QObject *window, const ReportsContext &ctx, const QString &address, const QString &document,
                        std::function<void(UploadResult &)> done)
{
    return StartQuery<UploadResult>(
        window, ctx.makeTransport,
        [address, document](HttpTransport &t) {
            UploadResult r;
            r.reply = Upload::Post(t, address, document, &r.error);
            return r;
        },
        std::move(done));
}

// The comparison is exact, so the caption must already be in the shown language.
QAction *findAction(const QToolBar *bar, const QString &caption)
{
    for (QAction *a : bar->actions())
        if (a->text() == caption)
            return a;
    return nullptr;
}

} // namespace

// ---- the list -------------------------------------------------------------------------------

Tfrmuserlist::Tfrmuserlist(const ReportsContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window), m_ctx(context)
{
    setWindowTitle(tr("用户管理"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    m_bar = new QToolBar(this);
    m_bar->addAction(tr("添加"), this, [this] { openEditor(-1); });
    m_bar->addAction(tr("修改"), this, [this] { modifySelected(); });
    // The delete action is hidden on the tool bar; deleting is reached through the grid's context
    // menu.
    m_bar->addAction(tr("删除"), this, [this] { removeSelected(); })->setVisible(false);
    m_bar->addAction(tr("MAC地址管理"), this, [this] { openMacDialog(); });
    m_bar->addAction(tr("退出"), this, &QWidget::close);
    // Without a level callback, level 3 is assumed. Only levels 1 and 2 see the tool bar, but the
    // context menu and double-click stay available.
    const int level = m_ctx.userLevel ? m_ctx.userLevel() : 3;
    m_bar->setVisible(level == 1 || level == 2);
    layout->addWidget(m_bar);

    m_grid = new QTableWidget(0, 7, this);
    m_grid->setHorizontalHeaderLabels({tr("序号"), tr("登录名"), tr("姓名"),
                                       tr("密码"), tr("联系电话"), tr("邮箱地址"),
                                       tr("所属单位")});
    m_grid->verticalHeader()->hide();
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    connect(m_grid, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { openEditor(row); });
    m_popup = new QMenu(this);
    m_popup->addAction(tr("添加"), this, [this] { openEditor(-1); });
    m_popup->addAction(tr("修改"), this, [this] { modifySelected(); });
    m_popup->addAction(tr("删除"), this, [this] { removeSelected(); });
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_popup->popup(m_grid->viewport()->mapToGlobal(pos)); });
    layout->addWidget(m_grid);
    resize(760, 480);
    reload();
}

Tfrmuserlist::~Tfrmuserlist()
{
    m_query.cancel();
}

QAction *Tfrmuserlist::action(const QString &caption) const
{
    return findAction(m_bar, tr(caption.toUtf8().constData())); // shown in the window's language
}

void Tfrmuserlist::reload()
{
    const QString url = UserRules::Q005Address(m_ctx.endpoints.currentQueryAddress, m_ctx.userHex(),
                                               m_ctx.passwordHex());
    struct Listed
    {
        QList<User> users;
        bool ok = false;
        QString msg;
    };
    // Assigning the new handle replaces any earlier one held in m_query.
    m_query = StartQuery<Listed>(
        this, m_ctx.makeTransport,
        [url](HttpTransport &t) {
            Listed l;
            const QString reply = HttpGet(t, url);
            l.users = UserRules::ReadQ005(reply, &l.ok);
            // When the list cannot be read, the reply is parsed again only to take a refusal
            // message, one with result code "0".
            if (!l.ok) {
                const ReplyEnvelope e = ReplyEnvelope::parse(reply);
                if (e.wellFormed && e.resultCode == QLatin1String("0"))
                    l.msg = e.msg;
            }
            return l;
        },
        [this](Listed &l) {
            // A refusal says why; a reply that cannot be read adds nothing.
            if (!l.msg.isEmpty())
                m_ctx.prompter.inform(tr("提示"), l.msg);
            // Rows are appended in the same order as m_users, so a user's index is its grid row.
            // openEditor, removeSelected and takeSaved rely on this.
            for (const User &u : std::as_const(l.users)) {
                m_users.append(u);
                m_grid->insertRow(m_grid->rowCount());
                fillRow(m_grid->rowCount() - 1, u);
            }
        });
}

void Tfrmuserlist::fillRow(int row, const User &u)
{
    // Column 0 is the row number plus one; removeSelected renumbers it after a deletion.
    const QStringList cells{QString::number(row + 1),
                            u.nm,
                            u.xm,
                            // Passwords are never shown.
                            u.mm.isEmpty() ? QString() : UserRules::PasswordMask(),
                            u.dh,
                            u.ml,
                            UserRules::CompanyName(m_ctx.model, u.dw)};
    for (int c = 0; c < cells.size(); ++c)
        m_grid->setItem(row, c, new QTableWidgetItem(cells[c]));
}

void Tfrmuserlist::takeSaved(const User &user)
{
    for (int i = 0; i < m_users.size(); ++i) {
        // A user without an id is always appended as a new row. A saved user replaces the row with
        // the same id. The editor takes the service's new id after the first save, so later saves
        // from that editor update the same row.
        if (!user.id.isEmpty() && m_users[i].id == user.id) {
            m_users[i] = user;
            fillRow(i, user);
            return;
        }
    }
    m_users.append(user);
    m_grid->insertRow(m_grid->rowCount());
    fillRow(m_grid->rowCount() - 1, user);
}

void Tfrmuserlist::openEditor(int row)
{
    // No second editor opens while m_editor is set. Row -1 asks for a new user.
    if (m_editor || row >= m_users.size())
        return;
    // The editor copies the entry in its constructor, so later changes to m_users do not reach it.
    m_editor = new Tfrmuseredit(m_ctx, row >= 0 ? &m_users[row] : nullptr, this);
    connect(m_editor, &Tfrmuseredit::userSaved, this, [this](const User &u) { takeSaved(u); });
    m_editor->setWindowModality(Qt::WindowModal);
    m_editor->show();
}

void Tfrmuserlist::modifySelected()
{
    if (m_grid->currentRow() >= 0)
        openEditor(m_grid->currentRow());
}

void Tfrmuserlist::removeSelected()
{
    const int row = m_grid->currentRow();
    if (row < 0 || row >= m_users.size())
        return;
    // The user is copied because the list may change before the answer arrives.
    const User user = m_users[row];
    Prompter &prompter = m_ctx.prompter;
    if (prompter.ask(tr("提示"), tr("确定要是删除用户“%1”吗？").arg(user.nm))
        != Prompter::Answer::Yes)
        return;
    const QString address = Upload::Address(m_ctx.settings, m_ctx.userHex(), m_ctx.passwordHex());
    if (address.isEmpty()) {
        prompter.inform(tr("提示"), tr("无法访问服务器，更新地址错误"));
        return;
    }
    const QString document = Upload::Document(QStringLiteral("U004"), UserRules::U004Body(user.id));
    m_bar->setEnabled(false);
    // The id is captured so the row can be found again by id when the answer arrives; the user's
    // index may have changed by then.
    m_query = StartUpload(this, m_ctx, address, document, [this, id = user.id](UploadResult &r) {
        m_bar->setEnabled(true);
        Prompter &prompter = m_ctx.prompter;
        if (!r.error.isEmpty()) {
            prompter.inform(tr("错误"), r.error, Prompter::Icon::Critical);
            return;
        }
        if (!r.reply.ok) {
            prompter.inform(tr("提示"), r.reply.msg.isEmpty() ? tr("删除失败") : r.reply.msg);
            return;
        }
        for (int i = 0; i < m_users.size(); ++i) {
            if (m_users[i].id == id) {
                m_users.removeAt(i);
                m_grid->removeRow(i);
                break;
            }
        }
        // Column 0 is renumbered so the rows after the deleted one close the gap.
        for (int i = 0; i < m_users.size(); ++i)
            m_grid->item(i, 0)->setText(QString::number(i + 1));
        prompter.inform(tr("提示"), tr("信息删除成功"));
    });
}

void Tfrmuserlist::openMacDialog()
{
    // The dialog deletes itself when closed, because its constructor sets WA_DeleteOnClose.
    auto *dialog = new Tfrmmac(m_ctx, this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
}

// ---- the editor -----------------------------------------------------------------------------

Tfrmuseredit::Tfrmuseredit(const ReportsContext &context, const User *user, QWidget *parent)
    : QDialog(parent), m_ctx(context)
{
    setWindowTitle(tr("用户编辑"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    m_bar = new QToolBar(this);
    // The three save actions are kept together so setVehicleSet can disable them while the vehicle
    // set loads.
    m_saveActions = {m_bar->addAction(tr("保存"), this, [this] { save(After::Stay); }),
                     m_bar->addAction(tr("保存并关闭"), this, [this] { save(After::Close); }),
                     m_bar->addAction(tr("保存并新增"), this, [this] { save(After::New); })};
    m_bar->addAction(tr("分配车辆"))->setVisible(false);
    m_bar->addAction(tr("退出"), this, &QWidget::close);
    // The same level rule as the list: only levels 1 and 2 see the tool bar.
    const int level = m_ctx.userLevel ? m_ctx.userLevel() : 3;
    m_bar->setVisible(level == 1 || level == 2);
    layout->addWidget(m_bar);

    m_tabs = new QTabWidget(this);
    auto *page = new QWidget(m_tabs);
    auto *form = new QFormLayout(page);
    // The object name is the User field's element name, which field() looks up.
    auto addEdit = [&](const char *name, const char *label, bool filtered) {
        auto *edit = new QLineEdit(page);
        edit->setObjectName(QLatin1String(name));
        if (filtered)
            edit->setValidator(filterValidator(edit));
        m_edits.append(edit);
        form->addRow(tr(label), edit);
        return edit;
    };
    addEdit("nm", QT_TR_NOOP("用户名："), true);
    addEdit("mm", QT_TR_NOOP("密码："), true)->setEchoMode(QLineEdit::Password);
    m_role = new QComboBox(page);
    for (const QString &role : UserRules::Roles())
        m_role->addItem(TranslatedCaption("UserRules", role), role);
    form->addRow(tr("用户级别："), m_role);
    addEdit("xm", QT_TR_NOOP("联系人："), true);
    addEdit("dh", QT_TR_NOOP("联系电话："), true);
    addEdit("ml", "Email：", true);
    m_company = new QComboBox(page);
    for (const CompanyRules::ParentChoice &c : CompanyRules::ParentChoices(m_ctx.model))
        m_company->addItem(c.caption, c.id);
    // No company is selected until a user's dw matches an entry; a new user starts with none.
    m_company->setCurrentIndex(-1);
    form->addRow(tr("所属单位："), m_company);
    m_fedit = new QCheckBox(tr("基础数据可编辑选项"), page);
    form->addRow(QString(), m_fedit);
    addEdit("sm", QT_TR_NOOP("系统名称："), false);
    m_remark = new RemarkEdit(page);
    m_remark->setMaximumHeight(70);
    form->addRow(tr("备注："), m_remark);
    m_tabs->addTab(page, tr("用户基本信息"));

    // "监控车辆": a copy of the grouped tree with a check box per node.
    m_vehiclePage = new QWidget(m_tabs);
    auto *v = new QVBoxLayout(m_vehiclePage);
    m_setNote = new QLabel(m_vehiclePage);
    m_setNote->setWordWrap(true);
    m_setNote->hide();
    v->addWidget(m_setNote);
    m_tree = new QTreeWidget(m_vehiclePage);
    m_tree->setHeaderHidden(true);
    // Company nodes are copied recursively and made auto-tristate, so their check state follows
    // their children. Vehicle leaves carry ownId under kVehicleIdRole.
    const std::function<void(const GroupNode *, QTreeWidgetItem *)> copy = [&](const GroupNode *node,
                                                                              QTreeWidgetItem *into) {
        for (const auto &child : node->children) {
            auto *item = into ? new QTreeWidgetItem(into) : new QTreeWidgetItem(m_tree);
            item->setText(0, child->name);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Unchecked);
            if (child->isCompany) {
                item->setFlags(item->flags() | Qt::ItemIsAutoTristate);
                copy(child.get(), item);
            } else {
                item->setData(0, kVehicleIdRole, child->ownId);
            }
        }
    };
    if (m_ctx.model.root())
        copy(m_ctx.model.root(), nullptr);
    m_tree->expandToDepth(0); // the companies of the top level open
    m_treeMenu = new QMenu(m_tree);
    m_treeMenu->addAction(tr("选择"), this, [this] { setSubtreeChecked(m_tree->currentItem(), true); });
    m_treeMenu->addAction(tr("取消选择"), this,
                          [this] { setSubtreeChecked(m_tree->currentItem(), false); });
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_treeMenu->popup(m_tree->viewport()->mapToGlobal(pos)); });
    v->addWidget(m_tree);
    layout->addWidget(m_tabs);
    // itemChanged fires for every tick change, including ones made in code and tristate updates of
    // parent nodes. m_applyingSet keeps the Q006 fill from counting, so the menu's ticks and the
    // operator's clicks still mark a change.
    connect(m_tree, &QTreeWidget::itemChanged, this, [this] {
        if (!m_applyingSet)
            m_ticksChanged = true;
    });

    // Only role 0, the monitoring user, has a vehicle tab.
    connect(m_role, &QComboBox::currentIndexChanged, this, [this](int i) { showVehicleTab(i == 0); });

    if (user) {
        m_user = *user;
        field(QStringLiteral("nm"))->setText(user->nm);
        field(QStringLiteral("mm"))->setText(user->mm);
        field(QStringLiteral("xm"))->setText(user->xm);
        field(QStringLiteral("dh"))->setText(user->dh);
        field(QStringLiteral("ml"))->setText(user->ml);
        const int c = m_company->findData(user->dw);
        if (c >= 0)
            m_company->setCurrentIndex(c);
        m_fedit->setChecked(user->fedit == 1);
        // The combo already sits at index 0 after its items are added, so choosing role 0 emits no
        // change signal. The explicit showVehicleTab call below covers that case.
        m_role->setCurrentIndex(UserRules::RoleIndex(user->lv));
        m_remark->setPlainText(user->mo);
        field(QStringLiteral("sm"))->setText(user->sm);
    }
    // A new user starts with role 0, so its vehicle tab is shown.
    showVehicleTab(user ? user->lv.trimmed() == u"0" : true);
    // Only a monitoring user has vehicles on the service; a new user and the other roles have
    // none there, so the ticks are the whole set from the start.
    if (user && user->lv.trimmed() == u"0")
        loadVehicleSet();
    resize(520, 520);
}

Tfrmuseredit::~Tfrmuseredit()
{
    m_query.cancel();
    m_setQuery.cancel();
}

QAction *Tfrmuseredit::action(const QString &caption) const
{
    return findAction(m_bar, tr(caption.toUtf8().constData())); // shown in the window's language
}

QLineEdit *Tfrmuseredit::field(const QString &element) const
{
    for (QLineEdit *e : m_edits)
        if (e->objectName() == element)
            return e;
    return nullptr;
}

void Tfrmuseredit::showVehicleTab(bool on)
{
    // indexOf is -1 when the page is not a tab, so adding or removing happens only when the state
    // actually changes.
    const int at = m_tabs->indexOf(m_vehiclePage);
    if (on && at < 0)
        m_tabs->addTab(m_vehiclePage, tr("监控车辆"));
    else if (!on && at >= 0)
        m_tabs->removeTab(at);
}

void Tfrmuseredit::setSubtreeChecked(QTreeWidgetItem *item, bool on)
{
    if (!item)
        return;
    // Auto-tristate companies pass the state down to everything below them.
    item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    for (int i = 0; i < item->childCount(); ++i)
        setSubtreeChecked(item->child(i), on);
}

QStringList Tfrmuseredit::tickedVehicles() const
{
    QStringList ids;
    // The whole tree is walked. Only leaves with an id that are fully Checked count, so company
    // nodes add nothing themselves.
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        const QString id = (*it)->data(0, kVehicleIdRole).toString();
        if (!id.isEmpty() && (*it)->checkState(0) == Qt::Checked)
            ids.append(id);
    }
    return ids;
}

void Tfrmuseredit::setVehicleSet(VehicleSet state)
{
    m_set = state;
    for (QAction *a : std::as_const(m_saveActions))
        a->setEnabled(state != VehicleSet::Loading);
    // Ticks made before the answer would be mixed with it and taken for the service's.
    m_tree->setEnabled(state != VehicleSet::Loading);
    if (state == VehicleSet::Loading)
        m_setNote->setText(tr("正在读取该用户的监控车辆……"));
    else if (state == VehicleSet::Unknown)
        m_setNote->setText(
            tr("服务器没有给出该用户的监控车辆；不改动勾选时，保存不会改变该用户的监控车辆。"));
    // The note stays visible while loading and when the set is unknown; it is hidden only once the
    // set is known.
    m_setNote->setVisible(state != VehicleSet::Known);
}

void Tfrmuseredit::loadVehicleSet()
{
    const QString url = UserRules::Q006Address(m_ctx.endpoints.currentQueryAddress, m_user.id, m_ctx.userHex(),
                                               m_ctx.passwordHex());
    // Entering Loading disables the save actions and the tree until the answer arrives.
    setVehicleSet(VehicleSet::Loading);
    m_setQuery = StartQuery<QSet<QString>>(
        this, m_ctx.makeTransport, [url](HttpTransport &t) { return UserRules::ReadQ006(HttpGet(t, url)); },
        [this](QSet<QString> &ids) {
            m_applyingSet = true;
            for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
                const QString id = (*it)->data(0, kVehicleIdRole).toString();
                if (!id.isEmpty() && ids.contains(id))
                    (*it)->setCheckState(0, Qt::Checked);
            }
            m_applyingSet = false;
            // This is reset after the fill, so only ticks made after the answer count as the
            // operator's changes.
            m_ticksChanged = false;
            // An empty answer is a failed request as much as a user without vehicles: the
            // service's set is then not known and is not overwritten with nothing.
            setVehicleSet(ids.isEmpty() ? VehicleSet::Unknown : VehicleSet::Known);
        });
}

User Tfrmuseredit::fields() const
{
    // Starting from m_user keeps the id, which the form does not show. The role is stored as the
    // combo index.
    User u = m_user;
    u.dw = m_company->currentData().toString();
    u.nm = field(QStringLiteral("nm"))->text();
    u.mm = field(QStringLiteral("mm"))->text();
    u.xm = field(QStringLiteral("xm"))->text();
    u.dh = field(QStringLiteral("dh"))->text();
    u.ml = field(QStringLiteral("ml"))->text();
    u.lv = QString::number(m_role->currentIndex());
    u.mo = m_remark->toPlainText();
    u.sm = field(QStringLiteral("sm"))->text();
    u.fedit = m_fedit->isChecked() ? 1 : 0;
    return u;
}

void Tfrmuseredit::save(After after)
{
    Prompter &prompter = m_ctx.prompter;
    const User typed = fields();
    if (const UserRules::Problem p = UserRules::SaveProblem(typed); !p.message.isEmpty()) {
        prompter.inform(tr("提示"), p.message);
        // The focus goes to the edit named by the problem, "nm" or "mm".
        field(p.field)->setFocus();
        return;
    }
    const QString address = Upload::Address(m_ctx.settings, m_ctx.userHex(), m_ctx.passwordHex());
    if (address.isEmpty()) {
        prompter.inform(tr("提示"), tr("无法访问服务器，更新地址错误"));
        return;
    }
    const int role = m_role->currentIndex();
    // The set is sent when it is known or the operator changed the ticks. For example, if Q006
    // returned nothing (Unknown) and no box was touched, no <cids> is sent.
    const bool sendSet = m_set == VehicleSet::Known || m_ticksChanged;
    const QString document =
        Upload::Document(QStringLiteral("U003"), UserRules::U003Body(typed, role, tickedVehicles(), sendSet));
    m_bar->setEnabled(false);
    // The typed copy is captured because the form may change while the answer is pending.
    m_query = StartUpload(this, m_ctx, address, document, [this, typed, after, sendSet](UploadResult &r) {
        m_bar->setEnabled(true);
        Prompter &prompter = m_ctx.prompter;
        if (!r.error.isEmpty()) {
            prompter.inform(tr("错误"), r.error, Prompter::Icon::Critical);
            return;
        }
        if (!r.reply.ok) {
            const QString why = r.reply.msg.isEmpty() ? tr("保存失败") : r.reply.msg;
            // Yes returns to the form. No falls through to the handling below, so "保存并关闭" still
            // closes after a refused save.
            if (prompter.ask(tr("提示"), why + tr(",是否重新填写？")) == Prompter::Answer::Yes) {
                field(QStringLiteral("nm"))->setFocus();
                return;
            }
        } else {
            // The reply may name the company (pid) and the new user's id (fid). Taking fid makes
            // the next save from this window update that user instead of adding another.
            if (!r.reply.pid.isEmpty()) {
                const int c = m_company->findData(r.reply.pid);
                if (c >= 0)
                    m_company->setCurrentIndex(c);
            }
            if (!r.reply.fid.isEmpty())
                m_user.id = r.reply.fid;
            // The stored copy is trimmed, while the document sent the typed text except sm.
            m_user.dw = m_company->currentData().toString().trimmed();
            m_user.nm = typed.nm.trimmed();
            m_user.mm = typed.mm.trimmed();
            m_user.xm = typed.xm.trimmed();
            m_user.dh = typed.dh.trimmed();
            m_user.ml = typed.ml.trimmed();
            m_user.sm = typed.sm.trimmed();
            m_user.lv = typed.lv;
            m_user.mo = typed.mo.trimmed();
            m_user.fedit = typed.fedit;
            // The service now holds what was sent (another role keeps no vehicles there).
            if (sendSet || typed.lv != u"0")
                setVehicleSet(VehicleSet::Known);
            prompter.inform(tr("提示"), tr("信息保存成功"));
            Q_EMIT userSaved(m_user);
        }
        // This is reached after a success, or after a refused save the operator chose not to
        // retype.
        if (after == After::Close) {
            close();
        } else if (after == After::New) {
            // The next user is new: the ticks that stay are its whole set.
            setVehicleSet(VehicleSet::Known);
            // Clearing m_user drops the id, so the next save creates a user. The company, fedit,
            // system name and tree ticks stay as they were.
            m_user = User();
            for (const char *name : {"nm", "mm", "xm", "dh", "ml"})
                field(QLatin1String(name))->clear();
            // Role 0 shows the vehicle tab through the index signal if another role was chosen.
            m_role->setCurrentIndex(0);
            m_remark->clear();
            field(QStringLiteral("nm"))->setFocus();
        }
    });
}

// ---- the MAC dialog -------------------------------------------------------------------------

Tfrmmac::Tfrmmac(const ReportsContext &context, QWidget *parent) : QDialog(parent), m_ctx(context)
{
    setWindowTitle(tr("添加MAC地址"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *form = new QFormLayout(this);
    m_mac = new QComboBox(this);
    m_mac->setEditable(true);
    // The combo is editable, so an address not found on this computer can be typed.
    m_mac->addItems(UserRules::LocalMacAddresses());
    form->addRow(tr("MAC："), m_mac);
    m_contact = new QLineEdit(this);
    form->addRow(tr("联系人："), m_contact);
    m_company = new QLineEdit(this);
    form->addRow(tr("所属公司："), m_company);
    m_buttons = new QWidget(this);
    auto *row = new QHBoxLayout(m_buttons);
    auto *ok = new QPushButton(tr("保存"), m_buttons);
    auto *cancel = new QPushButton(tr("取消"), m_buttons);
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    form->addRow(m_buttons);
    connect(ok, &QPushButton::clicked, this, &Tfrmmac::save);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    resize(380, 160);
}

Tfrmmac::~Tfrmmac()
{
    m_query.cancel();
}

void Tfrmmac::save()
{
    Prompter &prompter = m_ctx.prompter;
    const QString address = Upload::Address(m_ctx.settings, m_ctx.userHex(), m_ctx.passwordHex(), true);
    if (address.isEmpty()) {
        prompter.inform(tr("提示"), tr("无法访问服务器，更新地址错误"));
        return;
    }
    const QString document = Upload::Document(
        QStringLiteral("UT001"), UserRules::UT001Body(m_company->text(), m_contact->text(), m_mac->currentText()));
    m_buttons->setEnabled(false);
    m_query = StartUpload(this, m_ctx, address, document, [this](UploadResult &r) {
        m_buttons->setEnabled(true);
        Prompter &prompter = m_ctx.prompter;
        if (!r.error.isEmpty()) {
            prompter.inform(tr("错误"), r.error, Prompter::Icon::Critical);
            return;
        }
        // The service's answer, whatever its result; the dialog stays open.
        QString text = r.reply.msg;
        // When the service gives no message, the text depends only on whether the reply was ok.
        if (text.isEmpty())
            text = r.reply.ok ? tr("保存成功") : tr("保存失败");
        prompter.inform(QString(), text);
    });
}
