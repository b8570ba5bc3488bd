/*
 * Builds the vehicle registration window, loads a record with Q004 and saves or deletes it through
 * U002 or U005, each on a worker started by StartQuery into the single m_query handle. The layout
 * comes from Fields(): each field gets one control, kept in m_controls by element name, and
 * setValue and valueOf turn between a control and the text the record holds. save and remove check
 * their input, post the document, then report the answer through the prompter. On success they
 * update the fleet model and emit saved or deleted. setBusy disables the tool bar while a transfer
 * runs, so only one save, delete or load is in flight from it.
 */
#include "admin/vehiclewindow.h"

#include "admin/companyrecord.h"
#include "admin/remarkedit.h"
#include "app/endpoints.h"
#include "app/prompter.h"
#include "app/translations.h"
#include "fleet/fleetmodel.h"
#include "net/http.h"
#include "net/upload.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

using namespace VehicleRules;

namespace {


// Builds the pattern for filtered fields: any characters except line breaks, space and the listed
// punctuation, up to maxLength of them. For example, 20 gives "{0,20}" after the class, and 0
// gives "*", meaning no length limit.
QValidator *filterValidator(int maxLength, QObject *parent)
{
    const QString count = maxLength > 0 ? QStringLiteral("{0,%1}").arg(maxLength) : QStringLiteral("*");
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\n\\r \"&',/<>]") + count), parent);
}

// Element names are read as Latin-1 text, so they are expected to be plain ASCII.
QString element(const Field &f)
{
    return QLatin1String(f.element);
}

// `error` holds the failure text Upload::Post reports through its out parameter. `reply` holds the
// service's answer, which is only read when `error` is empty.
struct UploadResult
{
    Upload::Reply reply;
    QString error;
};

} // namespace

// Controls are created in Fields() order and keyed by element name. The edit rules are applied
// last, because they look controls up by name and need every one to exist.
Tfrmcarinfo::Tfrmcarinfo(const ReportsContext &context, bool viewOnly, QWidget *parent)
    : QWidget(parent, Qt::Window), m_ctx(context)
{
    setWindowTitle(tr("车辆信息编辑"));
    // The close() calls after a save or delete therefore also destroy the window.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    m_bar = new QToolBar(this);
    m_bar->addAction(tr("保存"), this, [this] { save(After::Stay); });
    m_bar->addAction(tr("保存并关闭"), this, [this] { save(After::Close); });
    m_bar->addAction(tr("保存并新增"), this, [this] { save(After::New); });
    m_bar->addAction(tr("删除"), this, [this] { remove(); });
    // Added hidden and without a handler, so it never acts.
    m_bar->addAction(tr("打印预览"))->setVisible(false);
    m_bar->addAction(tr("退出"), this, &QWidget::close);
    layout->addWidget(m_bar);

    m_tabs = new QTabWidget(this);
    auto *page = new QWidget(m_tabs);
    auto *grid = new QGridLayout(page);
    int slot = 0;
    // Each slot is half a grid row: slot 0 is row 0, columns 0–1, and slot 1 is row 0, columns
    // 2–3. A wide control starts on a fresh row and spans three columns. For example, a wide field
    // at slot 3 moves to slot 4 (row 2, column 0) and leaves slot at 6.
    auto place = [&](const QString &label, QWidget *w, bool wide = false) {
        if (wide && slot % 2)
            ++slot;
        const int row = slot / 2, col = (slot % 2) * 2;
        grid->addWidget(new QLabel(label, page), row, col, Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(w, row, col + 1, 1, wide ? 3 : 1);
        slot += wide ? 2 : 1;
    };

    for (const Field &f : Fields()) {
        const QString name = element(f);
        const QString label = tr(f.label);
        QWidget *w = nullptr;
        switch (f.control) {
        case Control::Text: {
            auto *edit = new QLineEdit(page);
            if (f.maxLength > 0)
                edit->setMaxLength(f.maxLength);
            if (f.filtered)
                edit->setValidator(filterValidator(f.maxLength, edit));
            w = edit;
            break;
        }
        case Control::Memo: {
            auto *memo = new RemarkEdit(page);
            memo->setMaxLength(f.maxLength);
            memo->setMaximumHeight(70);
            w = memo;
            break;
        }
        case Control::Company: {
            auto *box = new QComboBox(page);
            // Each item carries the company id as data, which valueOf sends and selectCompany
            // searches for.
            for (const CompanyRules::ParentChoice &c : CompanyRules::ParentChoices(m_ctx.model))
                box->addItem(c.caption, c.id);
            // No company is chosen until load or selectCompany sets one; an unset box sends an
            // empty id.
            box->setCurrentIndex(-1);
            w = box;
            break;
        }
        case Control::Pick:
        case Control::TextPick:
        case Control::CodePick: {
            auto *box = new QComboBox(page);
            box->setEditable(f.control != Control::Pick);
            // A pick list sends the entry's index, so it shows the entries in the window's
            // language; the lists that send their text keep it.
            for (const QString &entry : Entries(name))
                box->addItem(f.control == Control::Pick ? TranslatedCaption("VehicleRules", entry) : entry);
            // Starting at index -1 makes an untouched Pick send "-1". The editable boxes also get
            // blank text, so they send nothing.
            box->setCurrentIndex(-1);
            if (box->isEditable())
                box->setEditText(QString());
            w = box;
            break;
        }
        case Control::Check:
            // The check box carries its own caption, and place still adds the same label beside
            // it.
            w = new QCheckBox(label, page);
            break;
        case Control::Date: {
            auto *date = new QDateEdit(QDate::currentDate(), page);
            date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
            date->setCalendarPopup(true);
            w = date;
            break;
        }
        }
        w->setObjectName(name);
        m_controls.insert(name, w);
        // Hidden fields still get a control in m_controls, so setValue and valueOf load and send
        // them like the rest.
        if (f.hidden) {
            w->hide();
            continue;
        }
        // The access-code field is placed wide together with a note and a list of tickable
        // platforms; ticking rewrites the field through applyPlatformTicks.
        if (name == u"fbjptid") {
            auto *box = new QWidget(page);
            auto *v = new QVBoxLayout(box);
            v->setContentsMargins(0, 0, 0, 0);
            v->addWidget(w);
            v->addWidget(new QLabel(tr("（对接多个平台接入码用英文下逗号分隔）"), box));
            m_platforms = new QListWidget(box);
            m_platforms->setObjectName(QStringLiteral("platforms"));
            m_platforms->setMaximumHeight(100);
            for (const QString &p : Platforms()) {
                auto *item = new QListWidgetItem(p, m_platforms);
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(Qt::Unchecked);
            }
            // itemChanged fires on every tick change, so the field is recomputed from all ticks
            // each time, replacing what was typed there.
            connect(m_platforms, &QListWidget::itemChanged, this, [this] { applyPlatformTicks(); });
            v->addWidget(m_platforms);
            place(label, box, true);
        } else {
            place(label, w, f.control == Control::Memo);
        }
    }
    // A row past the last one used takes the spare height, keeping the fields packed at the top.
    grid->setRowStretch(slot / 2 + 1, 1);
    m_tabs->addTab(page, tr("车辆属性"));
    layout->addWidget(m_tabs);

    // When the context supplies no level or flag function, level 3 and edit flag 0 are used.
    const int level = m_ctx.userLevel ? m_ctx.userLevel() : 3;
    const int editFlag = m_ctx.editFlag ? m_ctx.editFlag() : 0;
    const EditRules rules = RulesFor(level, editFlag, viewOnly);
    m_bar->setVisible(rules.toolBar);
    action(QStringLiteral("删除"))->setVisible(rules.deleteAndSaveNew);
    action(QStringLiteral("保存并新增"))->setVisible(rules.deleteAndSaveNew);
    for (const QString &name : rules.disabled)
        if (QWidget *w = m_controls.value(name))
            w->setEnabled(false);
    m_platforms->setEnabled(rules.platformList);
    resize(760, 560);
}

Tfrmcarinfo::~Tfrmcarinfo()
{
    // The completion callbacks capture `this`, so the running transfer is cancelled as the window
    // goes.
    m_query.cancel();
}

bool Tfrmcarinfo::isBusy() const
{
    return m_query.isRunning();
}

// The constructor added the actions with tr() of their Chinese captions. Translating the given
// caption the same way finds them in any language. Returns null when no action has that caption.
QAction *Tfrmcarinfo::action(const QString &caption) const
{
    // Known by the Chinese caption; shown in the window's language.
    const QString shown = tr(caption.toUtf8().constData());
    for (QAction *a : m_bar->actions())
        if (a->text() == shown)
            return a;
    return nullptr;
}

void Tfrmcarinfo::applyPlatformTicks()
{
    QStringList entries;
    QList<bool> ticked;
    for (int i = 0; i < m_platforms->count(); ++i) {
        entries.append(m_platforms->item(i)->text());
        ticked.append(m_platforms->item(i)->checkState() == Qt::Checked);
    }
    // The line edit receives the ticked entries' codes joined by commas. For example, ticking
    // "A,11" and "B,22" gives "11,22".
    static_cast<QLineEdit *>(m_controls.value(QStringLiteral("fbjptid")))->setText(AccessCodes(entries, ticked));
}

void Tfrmcarinfo::selectCompany(const QString &id)
{
    auto *box = static_cast<QComboBox *>(m_controls.value(QStringLiteral("pid")));
    // Matches the id against the item data, not the caption; an unknown id leaves the current
    // choice as it was.
    const int i = box->findData(id);
    if (i >= 0)
        box->setCurrentIndex(i);
}

QString Tfrmcarinfo::companyCaption(const QString &id) const
{
    auto *box = static_cast<QComboBox *>(m_controls.value(QStringLiteral("pid")));
    const int i = box->findData(id);
    return i >= 0 ? box->itemText(i) : QString();
}

// The inverse of valueOf. A value that fits no entry or date is ignored for Pick and Date. An
// unknown code is kept as typed text for CodePick.
void Tfrmcarinfo::setValue(const Field &f, const QString &value)
{
    QWidget *w = m_controls.value(element(f));
    switch (f.control) {
    case Control::Text:
        static_cast<QLineEdit *>(w)->setText(value);
        break;
    case Control::Memo:
        static_cast<QPlainTextEdit *>(w)->setPlainText(value);
        break;
    case Control::Company:
        selectCompany(value.trimmed());
        break;
    case Control::Pick: {
        auto *box = static_cast<QComboBox *>(w);
        bool ok = false;
        // For example, "2" with four entries selects the third entry, "-1" clears the choice, and
        // "abc" fails the conversion and changes nothing.
        const int i = value.trimmed().toInt(&ok);
        // A number outside the entries leaves the choice as it was.
        if (ok && i >= -1 && i < box->count())
            box->setCurrentIndex(i);
        break;
    }
    case Control::TextPick:
        static_cast<QComboBox *>(w)->setEditText(value);
        break;
    case Control::CodePick: {
        auto *box = static_cast<QComboBox *>(w);
        // A known code selects its entry. Otherwise the selection is cleared and the raw text is
        // shown, so valueOf sends the same text back unchanged.
        const int i = EntryOfCode(element(f), value.trimmed());
        if (i >= 0) {
            box->setCurrentIndex(i);
        } else {
            box->setCurrentIndex(-1);
            box->setEditText(value);
        }
        break;
    }
    case Control::Check:
        // Any nonzero number ticks the box; text that is not a number reads as 0.
        static_cast<QCheckBox *>(w)->setChecked(value.trimmed().toInt() != 0);
        break;
    case Control::Date: {
        // A full "yyyy-MM-dd HH:mm:ss" stamp is tried first, then the first ten characters as a
        // bare date. If neither parses, the picker keeps its date, which starts as today's.
        const QDateTime t = QDateTime::fromString(value.trimmed().left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QDate d = t.isValid() ? t.date() : QDate::fromString(value.trimmed().left(10), QStringLiteral("yyyy-MM-dd"));
        if (d.isValid())
            static_cast<QDateEdit *>(w)->setDate(d);
        break;
    }
    }
}

QString Tfrmcarinfo::valueOf(const Field &f) const
{
    QWidget *w = m_controls.value(element(f));
    switch (f.control) {
    case Control::Text:
        return static_cast<QLineEdit *>(w)->text();
    case Control::Memo:
        return static_cast<QPlainTextEdit *>(w)->toPlainText();
    case Control::Company:
        return static_cast<QComboBox *>(w)->currentData().toString();
    case Control::Pick:
        return QString::number(static_cast<QComboBox *>(w)->currentIndex());
    case Control::TextPick:
        return static_cast<QComboBox *>(w)->currentText();
    case Control::CodePick: {
        auto *box = static_cast<QComboBox *>(w);
        // A table entry sends its code; anything else the text typed.
        const QString text = box->currentText();
        const QList<Code> &codes = Codes(element(f));
        for (const Code &c : codes)
            if (c.entry == text)
                return c.code;
        // Whitespace-only text becomes empty, which lets U002Body leave "carcolor" and "traffi"
        // out.
        return text.trimmed().isEmpty() ? QString() : text;
    }
    case Control::Check:
        return static_cast<QCheckBox *>(w)->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    case Control::Date:
        return static_cast<QDateEdit *>(w)->date().toString(QStringLiteral("yyyy-MM-dd"));
    }
    return QString();
}

Record Tfrmcarinfo::fields() const
{
    // Takes the id from m_record and a value for every field, hidden ones included.
    Record r;
    r.id = m_record.id;
    for (const Field &f : Fields())
        r.values.insert(element(f), valueOf(f));
    return r;
}

void Tfrmcarinfo::setBusy(bool busy)
{
    // The tool bar stays disabled until the callback calls setBusy(false), which blocks a second
    // save or delete while m_query runs.
    m_bar->setEnabled(!busy);
    setCursor(busy ? Qt::BusyCursor : Qt::ArrowCursor);
}

void Tfrmcarinfo::load(qint64 id)
{
    const QString url = Q004Address(m_ctx.endpoints.currentQueryAddress, id, m_ctx.userHex(), m_ctx.passwordHex());
    setBusy(true);
    m_query = StartQuery<Loaded>(
        this, m_ctx.makeTransport, [url](HttpTransport &t) { return ReadQ004(HttpGet(t, url)); },
        [this](Loaded &loaded) {
            setBusy(false);
            if (loaded.refused) {
                m_ctx.prompter.inform(tr("提示"), loaded.msg);
                return;
            }
            // A reply without a CarInfo element leaves the window as it was, without a message.
            if (!loaded.found)
                return;
            // Only elements that came with a value overwrite controls; empty or absent ones keep
            // what the controls show.
            for (const Field &f : Fields()) {
                const auto it = loaded.present.constFind(element(f));
                if (it != loaded.present.cend())
                    setValue(f, *it);
            }
            bool ok = false;
            const qint64 fid = loaded.present.value(QStringLiteral("fid")).trimmed().toLongLong(&ok);
            if (ok)
                m_record.id = fid;
            // The loaded terminal number is kept to find this vehicle's live-list row on a later
            // save or delete.
            if (loaded.present.contains(QStringLiteral("gpsno")))
                m_remembered = loaded.present.value(QStringLiteral("gpsno"));
        });
}

void Tfrmcarinfo::save(After after)
{
    Prompter &prompter = m_ctx.prompter;
    const Record record = fields();
    // The first failed check is shown and its control focused, before any network work starts.
    if (const Problem p = SaveProblem(record); !p.message.isEmpty()) {
        prompter.inform(tr("提示"), p.message);
        m_controls.value(p.element)->setFocus();
        return;
    }
    const QString address = Upload::Address(m_ctx.settings, m_ctx.userHex(), m_ctx.passwordHex());
    if (address.isEmpty()) {
        prompter.inform(tr("提示"), tr("无法访问服务器，更新地址错误"));
        return;
    }
    const QString document = Upload::Document(QStringLiteral("U002"), U002Body(record));
    setBusy(true);
    m_query = StartQuery<UploadResult>(
        this, m_ctx.makeTransport,
        [address, document](HttpTransport &t) {
            UploadResult r;
            r.reply = Upload::Post(t, address, document, &r.error);
            return r;
        },
        [this, record, after](UploadResult &r) {
            setBusy(false);
            Prompter &prompter = m_ctx.prompter;
            // A transport failure ends here, ignoring `after`.
            if (!r.error.isEmpty()) {
                prompter.inform(tr("错误"), r.error, Prompter::Icon::Critical);
                return;
            }
            if (!r.reply.ok) {
                const QString why = r.reply.msg.isEmpty() ? tr("保存失败") : r.reply.msg;
                // Yes returns to the form. No falls through to the `after` handling below.
                if (prompter.ask(tr("提示"), why + tr(",是否重新填写？")) == Prompter::Answer::Yes) {
                    m_controls.value(QStringLiteral("carno"))->setFocus();
                    return;
                }
            } else {
                // A company id in the reply is selected first, so the `pid` read back from
                // fields() below is the reply's rather than the one sent.
                if (!r.reply.pid.isEmpty())
                    selectCompany(r.reply.pid);
                bool ok = false;
                const qint64 fid = r.reply.fid.toLongLong(&ok);
                if (ok && fid > 0)
                    m_record.id = fid;
                prompter.inform(tr("提示"), tr("信息保存成功"));
                const QString pid = fields().value("pid");
                // The model gets both the new terminal number and m_remembered, the one the row
                // was last known by. m_remembered then takes the new number for the next save.
                const QString terminal = record.value("gpsno").trimmed();
                if (m_record.id > 0)
                    m_ctx.model.UpsertVehicle(QString::number(m_record.id), pid, record.value("f3gno").trimmed(),
                                              record.value("voice").toInt(),
                                              record.value("video").toInt() >= 0 ? record.value("video") : QString(),
                                              record.value("drivertel"),
                                              // The drop-down indents by level; the list shows the name.
                                              companyCaption(pid).trimmed(), terminal, m_remembered,
                                              record.value("carno").trimmed());
                m_remembered = terminal;
                Q_EMIT saved(m_record.id);
            }
            // A refusal answered with No counts as done, as a save does.
            if (after == After::Close) {
                close();
            } else if (after == After::New) {
                // An id of -1 makes the next U002 body go out without <fid>, as a new vehicle.
                m_record.id = -1;
                m_remembered.clear();
                // An empty value blanks text, memo and editable boxes and unticks checks. Pick and
                // Date controls keep their value, because an empty text parses to no index or
                // date.
                for (const QString &name : ClearedForNew()) {
                    if (const Field *f = FindField(name))
                        setValue(*f, QString());
                }
                for (int i = 0; i < m_platforms->count(); ++i) {
                    // Blocking the list's signals keeps applyPlatformTicks from rewriting the
                    // access-code field while the ticks are cleared.
                    const QSignalBlocker quiet(m_platforms);
                    m_platforms->item(i)->setCheckState(Qt::Unchecked);
                }
                m_controls.value(QStringLiteral("carno"))->setFocus();
            }
        });
}

void Tfrmcarinfo::remove()
{
    Prompter &prompter = m_ctx.prompter;
    const QString address = Upload::Address(m_ctx.settings, m_ctx.userHex(), m_ctx.passwordHex());
    if (address.isEmpty()) {
        prompter.inform(tr("提示"), tr("无法访问服务器，更新地址错误"));
        return;
    }
    // A slip of the mouse would lose the vehicle's record: asked first.
    const QString plate = fields().value("carno").trimmed();
    if (prompter.ask(tr("提示"), tr("确认删除车辆“%1”吗？").arg(plate)) != Prompter::Answer::Yes)
        return;
    // Id and terminal are taken now and captured, so later edits cannot change which vehicle the
    // model drops.
    const qint64 id = m_record.id;
    // The live-list row is the one of the number the record was loaded or saved with; the
    // field may have been edited since, even to another vehicle's number.
    const QString terminal = m_remembered.trimmed();
    const QString document = Upload::Document(QStringLiteral("U005"), U005Body(id));
    setBusy(true);
    m_query = StartQuery<UploadResult>(
        this, m_ctx.makeTransport,
        [address, document](HttpTransport &t) {
            UploadResult r;
            r.reply = Upload::Post(t, address, document, &r.error);
            return r;
        },
        [this, id, terminal](UploadResult &r) {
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
            // The model is updated only after the service confirms, then the window closes, which
            // deletes it.
            m_ctx.model.DeleteVehicle(id, terminal);
            Q_EMIT deleted(id);
            close();
        });
}
