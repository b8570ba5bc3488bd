/*
 * Builds the map's geofence windows on top of MapTools and the functions of map/geofence.h. The
 * list window downloads fences into a table, deletes the focused one with U022 and sends fence
 * lines to the checked vehicles. The editor takes either a fence from the list or a newly drawn
 * shape, checks it, uploads it with U021 and passes route-line turning-point rules through
 * RouteSpeedWindow and SectionDialog. The area-alarm window, annotation dialog and vehicle-search
 * window cover the other map actions. Each pending request handle is kept in a member and
 * cancelled in the destructor or before a new request, and buttons are looked up by their
 * untranslated captions.
 */
#include "map/geofencewindows.h"

#include "app/prompter.h"
#include "commands/dispatchmessage.h"
#include "commands/vehiclecommands.h"
#include "fleet/addressworker.h"
#include "fleet/localtime.h"
#include "map/mappanel.h"
#include "map/maptools.h"
#include "map/tfrmmap.h"
#include "net/linksender.h"
#include "net/notifier.h"

#include <QCoreApplication>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

QString tip()
{
    // The title every message box in these windows uses.
    return QCoreApplication::translate("GeofenceWindows", "提示");
}

// Buttons are known by their Chinese captions (findButton) and show them in the window's
// language.

QPushButton *addButton(QList<QPushButton *> &buttons, QLayout *layout, const char *caption, QWidget *parent)
{
    // The button shows the translated caption, while the untranslated one is kept in a property,
    // so findButton matches it in any language.
    auto *b = new QPushButton(QCoreApplication::translate("GeofenceWindows", caption), parent);
    b->setProperty("sourceCaption", QString::fromUtf8(caption));
    buttons.append(b);
    layout->addWidget(b);
    return b;
}

QPushButton *findButton(const QList<QPushButton *> &buttons, const QString &caption)
{
    // A linear search over the buttons added to this list; it returns nullptr when no caption
    // matches.
    for (QPushButton *b : buttons)
        if (b->property("sourceCaption").toString() == caption)
            return b;
    return nullptr;
}

QTableWidgetItem *readOnlyItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    // Only the editable flag is cleared, so cells stay selectable and callers can still add the
    // user-checkable flag.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

// ---------------------------------------------------------------------------------------------

OptionalDateTime::OptionalDateTime(Kind kind, const QString &caption, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_box = new QCheckBox(caption, this);
    layout->addWidget(m_box);
    QWidget *edit = nullptr;
    // Only the editor that matches the kind is created. date() and time() test their pointer, so
    // asking a time widget for a date gives nothing.
    if (kind == Date) {
        m_date = new QDateEdit(QDate::currentDate(), this);
        m_date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        m_date->setCalendarPopup(true);
        edit = m_date;
    } else {
        m_time = new QTimeEdit(QTime(0, 0), this);
        m_time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        edit = m_time;
    }
    // The editor starts disabled and then follows the box through toggled, so an unchecked box
    // both greys it out and makes date() or time() report no value.
    edit->setEnabled(false);
    layout->addWidget(edit, 1);
    connect(m_box, &QCheckBox::toggled, edit, &QWidget::setEnabled);
}

std::optional<QDate> OptionalDateTime::date() const
{
    return m_date && m_box->isChecked() ? std::optional<QDate>(m_date->date()) : std::nullopt;
}

std::optional<QTime> OptionalDateTime::time() const
{
    return m_time && m_box->isChecked() ? std::optional<QTime>(m_time->time()) : std::nullopt;
}

void OptionalDateTime::setDate(const std::optional<QDate> &date)
{
    // Checking the box enables the editor through the toggled connection. Without a value the
    // editor keeps its previous contents, but they are reported as unset.
    m_box->setChecked(date.has_value());
    if (date && m_date)
        m_date->setDate(*date);
}

void OptionalDateTime::setTime(const std::optional<QTime> &time)
{
    m_box->setChecked(time.has_value());
    if (time && m_time)
        m_time->setTime(*time);
}

// ---------------------------------------------------------------------------------------------

GeofenceListWindow::GeofenceListWindow(MapTools &tools)
    : QWidget(nullptr), m_tools(tools)
{
    setWindowTitle(tr("围栏管理"));
    resize(900, 420);
    auto *layout = new QVBoxLayout(this);
    m_bar = new QToolBar(this);
    using Shape = MapReceivers::Shape;
    m_bar->addAction(tr("下载围栏"), this, [this] { refresh(); });
    m_bar->addSeparator();
    const struct
    {
        const char *caption;
        Shape shape;
    } adders[] = {{QT_TR_NOOP("添加矩形区域"), Shape::Rectangle},
                  {QT_TR_NOOP("添加圆形区域"), Shape::Circle},
                  {QT_TR_NOOP("添加不规则区域"), Shape::Polygon},
                  {QT_TR_NOOP("添加线路"), Shape::Line}};
    // Each shape button closes any open editor, starts drawing that shape on the map and hides the
    // list so that the map can be reached. The shape is copied into the lambda because `a` only
    // lives for the loop.
    for (const auto &a : adders) {
        const Shape shape = a.shape;
        m_bar->addAction(tr(a.caption), this, [this, shape] {
            m_tools.destroyEditor();
            m_tools.drawShape(shape);
            hide();
        });
    }
    m_bar->addSeparator();
    m_bar->addAction(tr("修改"), this, [this] { editFocused(); });
    m_bar->addAction(tr("删除"), this, [this] { deleteFocused(); });
    layout->addWidget(m_bar);

    m_vehicleBar = new QToolBar(this);
    // The mode numbers 0, 1 and 2 also index the confirmation questions in assign.
    m_vehicleBar->addAction(tr("配置围栏到车辆"), this, [this] { assign(0); });
    m_vehicleBar->addAction(tr("删除车辆围栏"), this, [this] { assign(1); });
    m_vehicleBar->addAction(tr("删除车辆所有围栏"), this, [this] { assign(2); });
    // The area alarm has no item of its own in the vehicle menu; it lives beside the fences.
    m_vehicleBar->addSeparator();
    m_vehicleBar->addAction(tr("区域报警"), this, [this] { m_tools.openAreaAlarm(); });
    layout->addWidget(m_vehicleBar);

    // Column 0 holds the number with a check box, which marks the fences for the vehicle actions;
    // the eight text columns are filled in fill.
    m_table = new QTableWidget(0, 9, this);
    m_table->setHorizontalHeaderLabels({tr("编号"), tr("名称"), tr("类型"),
                                        tr("警情状态"), tr("限速"),
                                        tr("超速允许时间"), tr("开始时间"),
                                        tr("结束时间"), tr("配置车辆")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);
    m_status = new QLabel(this);
    layout->addWidget(m_status);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this] { editFocused(); });
    // The first argument of currentCellChanged is the new current row, so moving through the table
    // shows each fence on the map.
    connect(m_table, &QTableWidget::currentCellChanged, this, [this](int row) { showOnMap(row); });
}

GeofenceListWindow::~GeofenceListWindow()
{
    // Both callbacks capture `this`, so the pending download and delete are cancelled before the
    // window goes away.
    m_query.cancel();
    m_delete.cancel();
}

QAction *GeofenceListWindow::action(const QString &caption) const
{
    // The caption is translated in this class's context and compared with the displayed text, so
    // it must be one of the toolbar captions passed to tr; otherwise the result is nullptr.
    const QString shown = tr(caption.toUtf8().constData()); // known by the Chinese caption
    for (QToolBar *bar : {m_bar, m_vehicleBar})
        for (QAction *a : bar->actions())
            if (a->text() == shown)
                return a;
    return nullptr;
}

void GeofenceListWindow::refresh()
{
    // An earlier download is cancelled and the table emptied, so stale rows cannot be edited or
    // deleted while the answer is awaited.
    m_query.cancel();
    fill({});
    m_status->setText(tr("请等待"));
    // `answered` false means the service could not be reached; the table is then left empty and
    // loaded is still emitted.
    m_query = m_tools.fetchFences(this, [this](const QList<Geofence> &fences, bool answered) {
        fill(fences);
        m_status->setText(answered ? tr("共%1个围栏").arg(fences.size())
                                   : tr("无法连接到服务器，网络出现异常"));
        Q_EMIT loaded();
    });
}

void GeofenceListWindow::fill(const QList<Geofence> &fences)
{
    // Table rows map one to one onto m_fences by index; focusedRow, checkedFenceIds and showOnMap
    // all rely on this.
    m_fences = fences;
    // Setting the row count to 0 first removes every old item before the table is resized.
    m_table->setRowCount(0);
    m_table->setRowCount(int(fences.size()));
    for (int r = 0; r < fences.size(); ++r) {
        const Geofence &f = fences[r];
        auto *id = readOnlyItem(QString::number(f.areaid));
        id->setFlags(id->flags() | Qt::ItemIsUserCheckable);
        id->setCheckState(Qt::Unchecked);
        m_table->setItem(r, 0, id);
        // The alarm state is shown as the stored decimal mask, and the times as their raw
        // twelve-digit text.
        const QStringList cells{f.areaname, GeofenceTypeName(f.areatype), f.alarmtype, f.speed,
                                QString::number(f.speedtime), f.starttime, f.endtime, f.car};
        for (int c = 0; c < cells.size(); ++c)
            m_table->setItem(r, c + 1, readOnlyItem(cells[c]));
    }
    m_table->resizeColumnsToContents();
    // No row has the focus until the operator picks one.
    m_table->setCurrentCell(-1, -1);
}

int GeofenceListWindow::focusedRow() const
{
    const int row = m_table->currentRow();
    // A row counts only if it is current and also selected, so a current cell left behind after
    // the selection was cleared picks no fence.
    if (row < 0 || row >= m_fences.size() || !m_table->selectionModel()->isRowSelected(row, QModelIndex()))
        return -1;
    return row;
}

QList<int> GeofenceListWindow::checkedFenceIds() const
{
    QList<int> ids;
    // The numbers come out in table order; an empty list makes FenceList empty, which assign
    // treats as nothing checked.
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (m_table->item(r, 0) && m_table->item(r, 0)->checkState() == Qt::Checked)
            ids.append(m_fences[r].areaid);
    return ids;
}

void GeofenceListWindow::showOnMap(int row)
{
    // Out-of-range rows, including the -1 set by fill, are ignored.
    if (row < 0 || row >= m_fences.size())
        return;
    if (Tfrmmap *view = m_tools.currentView())
        view->ShowArea(m_fences[row].areatype, m_fences[row].points, m_fences[row].areaid);
}

void GeofenceListWindow::editFocused()
{
    const int row = focusedRow();
    if (row < 0)
        return;
    // The editor is shared through MapTools, so load replaces whatever it showed before.
    GeofenceEditor *e = m_tools.editor();
    e->load(m_fences[row]);
    e->show();
    e->raise();
}

void GeofenceListWindow::deleteFocused()
{
    Prompter &prompter = m_tools.context().prompter;
    // The checks run in order: upload address, then focused row, then confirmation. Each stops
    // with a message except a "no" answer, which returns silently.
    if (m_tools.uploadAddress().isEmpty()) {
        prompter.inform(tip(), tr("无法访问服务器，更新地址错误"));
        return;
    }
    const int row = focusedRow();
    if (row < 0) {
        prompter.inform(tip(), tr("请选择要删除的围栏！"));
        return;
    }
    // The fence is copied because the table may be refilled before the reply arrives.
    const Geofence fence = m_fences[row];
    if (prompter.ask(tip(), tr("确认删除围栏“%1”吗？").arg(fence.areaname))
        != Prompter::Answer::Yes)
        return;
    // The delete action stays disabled until the reply, which blocks a second delete while one is
    // pending.
    action(QStringLiteral("删除"))->setEnabled(false);
    m_delete = m_tools.upload(this, QStringLiteral("U022"), U022Body(fence.areaid),
                              [this, fence](const Upload::Reply &reply, const QString &error) {
        action(QStringLiteral("删除"))->setEnabled(true);
        Prompter &prompter = m_tools.context().prompter;
        if (!error.isEmpty()) {
            prompter.inform(tr("错误"), error, Prompter::Icon::Critical);
            return;
        }
        if (!reply.ok) {
            prompter.inform(tip(), reply.msg.isEmpty() ? tr("删除失败") : reply.msg);
            return;
        }
        // The row is found again by areaid rather than by the old index, since the table may have
        // changed meanwhile.
        for (int r = 0; r < m_fences.size(); ++r) {
            if (m_fences[r].areaid == fence.areaid) {
                m_fences.removeAt(r);
                m_table->removeRow(r);
                break;
            }
        }
        const QString id = QString::number(fence.areaid);
        // After the service deletes the fence, a removal line for this one number goes to the
        // checked vehicles before the window closes.
        m_tools.sendToChecked([&id](const QString &terminal) { return RemoveFencesLine(terminal, id); },
                              kFenceSetSuccess);
        prompter.inform(tip(), tr("信息删除成功"));
        Q_EMIT deleted(fence.areaid);
        close();
    });
}

void GeofenceListWindow::assign(int mode)
{
    const QList<int> ids = checkedFenceIds();
    const QString list = FenceList(ids);
    // Assigning or removing needs at least one checked fence and does nothing silently otherwise;
    // removing all (mode 2) needs none.
    if (mode != 2 && list.isEmpty())
        return;
    static const char *const questions[] = {QT_TR_NOOP("你是否确认对车辆列表选中车辆并且设置为你选择区域吗？"),
                                            QT_TR_NOOP("你是否确认对车辆列表选中车辆并且删除你选择区域吗？"),
                                            QT_TR_NOOP("你是否确认对车辆列表选中车辆删除所有围栏吗？")};
    if (m_tools.context().prompter.ask(tip(), tr(questions[mode])) != Prompter::Answer::Yes)
        return;
    if (mode == 0) {
        // `vehicles` counts the checked vehicles and `lines` the lines actually sent. With 5
        // vehicles and 3 lines the message reports 3 vehicles sent and 2 unreached.
        const MapTools::Sent sent = m_tools.sendToChecked(
            [&list](const QString &t) { return AssignFencesLine(t, list); }, kFenceSetSuccess);
        // What was done, in one place: the lines are in the log one by one, the vehicles the
        // link did not reach are not.
        QStringList fences;
        for (int id : ids)
            fences.append(QString::number(id));
        QString said;
        if (sent.vehicles == 0) {
            said = tr("车辆列表中没有选中的车辆，未发送配置围栏命令");
        } else {
            said = tr("已向%1辆车发送配置围栏命令，围栏：%2").arg(sent.lines).arg(fences.join(tr("、")));
            if (sent.lines < sent.vehicles)
                said += tr("；%1辆车因连接断开未能发送").arg(sent.vehicles - sent.lines);
        }
        m_tools.context().prompter.inform(tip(), said);
    } else if (mode == 1) {
        m_tools.sendToChecked([&list](const QString &t) { return RemoveFencesLine(t, list); }, kFenceSetSuccess);
    } else {
        m_tools.sendToChecked([](const QString &t) { return RemoveAllFencesLine(t); }, kFenceRemoveAllSuccess);
    }
}

// ---------------------------------------------------------------------------------------------

GeofenceEditor::GeofenceEditor(MapTools &tools)
    : QWidget(nullptr), m_tools(tools)
{
    setWindowTitle(tr("区域编辑"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    // "0" marks a fence that has not been saved yet.
    m_number = new QLabel(QStringLiteral("0"), this);
    m_type = new QLabel(this);
    m_measure = new QLabel(this);
    m_points = new QPlainTextEdit(this);
    m_points->setReadOnly(true);
    m_points->setMaximumHeight(70);
    m_name = new QLineEdit(this);
    m_speed = new QLineEdit(this);
    m_duration = new QLineEdit(QStringLiteral("60"), this);
    m_remark = new QLineEdit(this);
    form->addRow(tr("区域编号："), m_number);
    form->addRow(tr("区域类型："), m_type);
    form->addRow(tr("区域名称："), m_name);
    form->addRow(tr("限速(千米)："), m_speed);
    form->addRow(tr("超速持续时间(秒)："), m_duration);
    form->addRow(tr("备注："), m_remark);
    form->addRow(tr("点集："), m_points);
    form->addRow(QString(), m_measure);
    layout->addLayout(form);

    auto *switches = new QGroupBox(tr("报警开关"), this);
    auto *grid = new QGridLayout(switches);
    const char *const captions[] = {QT_TR_NOOP("根据时间"),       QT_TR_NOOP("限速"),
                                    QT_TR_NOOP("进区域报给驾驶员"), QT_TR_NOOP("进区域报给平台"),
                                    QT_TR_NOOP("出区域报给驾驶员"), QT_TR_NOOP("出区域报给平台")};
    // Box i sits in row i / 2, column i % 2 and stands for bit 1 << i, in the same order as
    // GeofenceSwitches.
    for (int i = 0; i < 6; ++i) {
        m_switches[size_t(i)] = new QCheckBox(tr(captions[i]), switches);
        grid->addWidget(m_switches[size_t(i)], i / 2, i % 2);
    }
    layout->addWidget(switches);

    auto *validity = new QGroupBox(tr("有效时间段(不设置日期则为每天时间段)"), this);
    auto *vgrid = new QGridLayout(validity);
    m_startDate = new OptionalDateTime(OptionalDateTime::Date, tr("开始日期"), validity);
    m_startTime = new OptionalDateTime(OptionalDateTime::Time, tr("开始时间"), validity);
    m_endDate = new OptionalDateTime(OptionalDateTime::Date, tr("结束日期"), validity);
    m_endTime = new OptionalDateTime(OptionalDateTime::Time, tr("结束时间"), validity);
    vgrid->addWidget(m_startDate, 0, 0);
    vgrid->addWidget(m_startTime, 0, 1);
    vgrid->addWidget(m_endDate, 1, 0);
    vgrid->addWidget(m_endTime, 1, 1);
    layout->addWidget(validity);

    auto *buttons = new QHBoxLayout;
    connect(addButton(m_buttons, buttons, QT_TRANSLATE_NOOP("GeofenceWindows", "保存"), this), &QPushButton::clicked, this,
            [this] { save(); });
    connect(addButton(m_buttons, buttons, QT_TRANSLATE_NOOP("GeofenceWindows", "显示区域到地图"), this), &QPushButton::clicked, this,
            [this] { showShape(); });
    connect(addButton(m_buttons, buttons, QT_TRANSLATE_NOOP("GeofenceWindows", "线路围栏请设置拐点速度"), this), &QPushButton::clicked,
            this, [this] { openRouteSpeeds(); });
    connect(addButton(m_buttons, buttons, QT_TRANSLATE_NOOP("GeofenceWindows", "取消"), this), &QPushButton::clicked, this,
            &QWidget::close);
    layout->addLayout(buttons);
    // Starts as an unsaved rectangle with no points, which also sets the labels and disables the
    // route-speed button.
    setShape(0, QString(), false);
}

GeofenceEditor::~GeofenceEditor()
{
    // The save callback captures `this`, so a pending upload is cancelled with the editor.
    m_upload.cancel();
}

QPushButton *GeofenceEditor::button(const QString &caption) const
{
    return findButton(m_buttons, caption);
}

void GeofenceEditor::setShape(int areatype, const QString &points, bool keepNumber)
{
    // keepNumber false means a newly drawn shape: the number drops to 0 and the generation moves
    // on, so a save reply still pending for the previous fence cannot write its number onto this
    // one.
    m_fence.areatype = areatype;
    m_fence.points = points;
    if (!keepNumber) {
        m_fence.areaid = 0;
        ++m_generation; // a new fence
    }
    m_number->setText(QString::number(m_fence.areaid));
    m_type->setText(GeofenceTypeName(areatype));
    m_points->setPlainText(points);
    // The size of the shape, so a slip of the mouse shows before the fence is stored.
    if (areatype == 3) {
        const std::optional<double> km = RouteLengthKm(points);
        m_measure->setText(km ? tr("线路长度：%1 km").arg(*km, 0, 'f', 3) : QString());
    } else {
        const std::optional<double> km2 = GeofenceAreaKm2(areatype, points);
        m_measure->setText(km2 ? tr("区域面积：%1 km²").arg(*km2, 0, 'f', 3) : QString());
    }
    // Turning-point speeds apply only to route lines.
    button(QStringLiteral("线路围栏请设置拐点速度"))->setEnabled(areatype == 3);
}

void GeofenceEditor::load(const Geofence &f)
{
    // The generation moves on first, so a reply to a save sent for the previous fence is not
    // applied to this one.
    ++m_generation; // another fence
    m_name->setText(f.areaname);
    m_speed->setText(f.speed);
    m_duration->setText(QString::number(f.speedtime));
    m_remark->setText(f.remark);
    // m_fence is replaced before setShape, so keepNumber keeps this fence's own number.
    m_fence = f;
    setShape(f.areatype, f.points, true);
    // A mask that is not a number leaves the boxes as they were.
    if (const std::optional<GeofenceSwitches> s = SwitchesOf(f.alarmtype))
        for (size_t i = 0; i < s->size(); ++i)
            m_switches[i]->setChecked((*s)[i]);
    // An unset part unchecks its box through setDate or setTime with no value.
    const ValidityParts start = ReadValidity(f.starttime), end = ReadValidity(f.endtime);
    m_startDate->setDate(start.date);
    m_startTime->setTime(start.time);
    m_endDate->setDate(end.date);
    m_endTime->setTime(end.time);
}

// The texts are passed untrimmed; CheckGeofence does the trimming.
GeofenceForm GeofenceEditor::form() const
{
    GeofenceForm f;
    f.name = m_name->text();
    f.speed = m_speed->text();
    f.duration = m_duration->text();
    f.remark = m_remark->text();
    for (size_t i = 0; i < m_switches.size(); ++i)
        f.switches[i] = m_switches[i]->isChecked();
    f.startDate = m_startDate->date();
    f.startTime = m_startTime->time();
    f.endDate = m_endDate->date();
    f.endTime = m_endTime->time();
    return f;
}

void GeofenceEditor::save()
{
    Prompter &prompter = m_tools.context().prompter;
    // m_fence is the base, so number, type, points and gdspeed come from the loaded or drawn
    // shape, not from the form.
    const GeofenceCheck check = CheckGeofence(form(), m_fence);
    if (!check.problem.isEmpty()) {
        prompter.inform(tip(), check.problem);
        return;
    }
    QPushButton *saveButton = button(QStringLiteral("保存"));
    // Disabled until the reply, so one save cannot be sent twice.
    saveButton->setEnabled(false);
    // The answer may come after another fence was opened in the editor: it belongs to the
    // fence it was sent for, which the generation tells.
    struct SentFor
    {
        quint64 generation;
        int areaid;
    };
    // Captured by value, so the callback compares the generation at sending time with the current
    // one.
    const SentFor sent{m_generation, check.fence.areaid};
    m_upload = m_tools.upload(this, QStringLiteral("U021"), U021Body(check.fence),
                              [this, saveButton, sent](const Upload::Reply &reply, const QString &error) {
        saveButton->setEnabled(true);
        Prompter &prompter = m_tools.context().prompter;
        if (!error.isEmpty()) {
            prompter.inform(tr("错误"), error, Prompter::Icon::Critical);
            return;
        }
        if (!reply.ok) {
            prompter.inform(tip(), tr("保存失败！"));
            return;
        }
        // The service's number: saving again updates the same fence.
        bool ok = false;
        const int fid = reply.fid.toInt(&ok);
        // A positive fid from the service is used; otherwise the number sent stays, e.g. updating
        // fence 12 with an empty fid keeps 12.
        const int number = ok && fid > 0 ? fid : sent.areaid;
        // Only while the same fence is still open does its number change; saved is emitted either
        // way.
        if (sent.generation == m_generation) {
            m_fence.areaid = number;
            m_number->setText(QString::number(number));
        }
        prompter.inform(tip(), tr("信息保存成功！"));
        Q_EMIT saved(number);
        // The list is shown and downloaded again so the saved fence appears there.
        if (GeofenceListWindow *list = m_tools.geofenceList()) {
            list->show();
            list->refresh();
        }
    });
}

void GeofenceEditor::showShape()
{
    if (Tfrmmap *view = m_tools.currentView())
        view->ShowArea(m_fence.areatype, m_fence.points, m_fence.areaid);
}

void GeofenceEditor::openRouteSpeeds()
{
    if (m_fence.areatype != 3)
        return;
    // The window is parented to the editor and deleted on close. Accepting only stores gdspeed in
    // m_fence, which reaches the service on the next save.
    auto *w = new RouteSpeedWindow(m_fence.points, m_fence.gdspeed, this);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowFlag(Qt::Window);
    connect(w, &RouteSpeedWindow::accepted, this, [this](const QString &gdspeed) { m_fence.gdspeed = gdspeed; });
    w->show();
}

// ---------------------------------------------------------------------------------------------

SectionDialog::SectionDialog(const QString &rule, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("路段属性设置（路段为拐点到下一拐点）"));
    // The section fields start from the current rule text, and rule() builds the text again
    // through RuleOf from whatever the fields then hold.
    const RouteSpeeds::Section s = RouteSpeeds::SectionOf(rule);
    auto *layout = new QFormLayout(this);
    m_travel = new QCheckBox(tr("行驶时间"), this);
    m_speedLimit = new QCheckBox(tr("限速"), this);
    m_travel->setChecked(s.travelTime);
    m_speedLimit->setChecked(s.speedLimit);
    auto *boxes = new QHBoxLayout;
    boxes->addWidget(m_travel);
    boxes->addWidget(m_speedLimit);
    layout->addRow(boxes);
    const char *const labels[] = {QT_TR_NOOP("行驶过长阀值(秒)："), QT_TR_NOOP("路段行驶不足阀值(秒)："),
                                  QT_TR_NOOP("路段最高速度(秒)："), QT_TR_NOOP("路段超速持续时间(秒)：")};
    const QString values[] = {s.tooLong, s.tooShort, s.topSpeed, s.overSpeedSeconds};
    for (int i = 0; i < 4; ++i) {
        m_fields[size_t(i)] = new QLineEdit(values[i], this);
        layout->addRow(tr(labels[i]), m_fields[size_t(i)]);
    }
    auto *buttons = new QHBoxLayout;
    auto *ok = new QPushButton(tr("确定"), this);
    auto *cancel = new QPushButton(tr("取消"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addRow(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString SectionDialog::rule() const
{
    RouteSpeeds::Section s;
    s.travelTime = m_travel->isChecked();
    s.speedLimit = m_speedLimit->isChecked();
    s.tooLong = m_fields[0]->text();
    s.tooShort = m_fields[1]->text();
    s.topSpeed = m_fields[2]->text();
    s.overSpeedSeconds = m_fields[3]->text();
    return RouteSpeeds::RuleOf(s);
}

RouteSpeedWindow::RouteSpeedWindow(const QString &points, const QString &gdspeed, QWidget *parent)
    : QWidget(parent), m_rows(RouteSpeeds::Rows(points, gdspeed))
{
    setWindowTitle(tr("线路拐点速度"));
    resize(640, 360);
    auto *layout = new QVBoxLayout(this);
    m_table = new QTableWidget(int(m_rows.size()), 3, this);
    m_table->setHorizontalHeaderLabels({tr("序号"), tr("属性"), tr("值")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < m_rows.size(); ++r)
        showRow(r);
    layout->addWidget(m_table, 1);
    auto *buttons = new QHBoxLayout;
    connect(addButton(m_buttons, buttons, QT_TRANSLATE_NOOP("GeofenceWindows", "设置路段属性"), this), &QPushButton::clicked, this,
            [this] {
        // The run callback decides whether the dialog's values are taken; both the button and a
        // double click run it modally and keep the edit only when it is accepted.
        editSelected([](SectionDialog &d) { return d.exec() == QDialog::Accepted; });
    });
    connect(addButton(m_buttons, buttons, QT_TRANSLATE_NOOP("GeofenceWindows", "确定"), this), &QPushButton::clicked, this, [this] {
        Q_EMIT accepted(RouteSpeeds::Join(m_rows));
        close();
    });
    connect(addButton(m_buttons, buttons, QT_TRANSLATE_NOOP("GeofenceWindows", "取消"), this), &QPushButton::clicked, this,
            &QWidget::close);
    layout->addLayout(buttons);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this] {
        editSelected([](SectionDialog &d) { return d.exec() == QDialog::Accepted; });
    });
}

QPushButton *RouteSpeedWindow::button(const QString &caption) const
{
    return findButton(m_buttons, caption);
}

void RouteSpeedWindow::showRow(int r)
{
    const RouteSpeeds::Row &row = m_rows[r];
    // A row without a point gets no sequence number; the others are numbered from 1.
    m_table->setItem(r, 0, readOnlyItem(row.point.isEmpty() ? QString() : QString::number(r + 1)));
    m_table->setItem(r, 1, readOnlyItem(RouteSpeeds::Description(row.rule)));
    m_table->setItem(r, 2, readOnlyItem(row.rule));
}

void RouteSpeedWindow::editSelected(const std::function<bool(SectionDialog &)> &run)
{
    const int r = m_table->currentRow();
    // Without a valid current row nothing opens.
    if (r < 0 || r >= m_rows.size())
        return;
    SectionDialog dialog(m_rows[r].rule, this);
    if (!run(dialog))
        return;
    m_rows[r].rule = dialog.rule();
    showRow(r);
}

// ---------------------------------------------------------------------------------------------

AreaAlarmWindow::AreaAlarmWindow(MapTools &tools)
    : QWidget(nullptr), m_tools(tools)
{
    setWindowTitle(tr("区域报警设置"));
    // The window is deleted on close, so each opening builds a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_number = new QSpinBox(this);
    m_number->setRange(0, 63);
    m_trigger = new QLineEdit(QStringLiteral("30"), this);
    m_range = new QLineEdit(this);
    m_range->setReadOnly(true);
    m_speed = new QLineEdit(QStringLiteral("30"), this);
    form->addRow(tr("区域编号(0-63)："), m_number);
    form->addRow(tr("触发时间(秒)："), m_trigger);
    form->addRow(tr("区域范围："), m_range);
    form->addRow(tr("区域限速(千米)："), m_speed);
    layout->addLayout(form);
    auto *choices = new QHBoxLayout;
    auto *group = new QButtonGroup(this);
    for (const char *caption : {QT_TR_NOOP("取消区域报警"), QT_TR_NOOP("禁止驶出区域"), QT_TR_NOOP("禁止驶入区域")}) {
        auto *b = new QRadioButton(tr(caption), this);
        group->addButton(b);
        m_choices.append(b);
        choices->addWidget(b);
    }
    // Forbidding leaving is preselected, which matches AreaAlarm's default kind "O".
    m_choices[1]->setChecked(true);
    layout->addLayout(choices);
    auto *buttons = new QHBoxLayout;
    connect(addButton(m_buttons, buttons, QT_TRANSLATE_NOOP("GeofenceWindows", "绘制区域"), this), &QPushButton::clicked, this,
            [this] { draw(); });
    connect(addButton(m_buttons, buttons, QT_TRANSLATE_NOOP("GeofenceWindows", "确定"), this), &QPushButton::clicked, this,
            [this] { confirm(); });
    connect(addButton(m_buttons, buttons, QT_TRANSLATE_NOOP("GeofenceWindows", "取消"), this), &QPushButton::clicked, this,
            &QWidget::close);
    layout->addLayout(buttons);
}

QRadioButton *AreaAlarmWindow::choice(const QString &caption) const
{
    // The displayed text is compared, so the caption must already be the translated one.
    for (QRadioButton *b : m_choices)
        if (b->text() == caption)
            return b;
    return nullptr;
}

QPushButton *AreaAlarmWindow::button(const QString &caption) const
{
    return findButton(m_buttons, caption);
}

void AreaAlarmWindow::setRectangle(double west, double north, double east, double south)
{
    // Stores the bounds that confirm sends and shows them as west,north,east,south.
    m_area.west = west;
    m_area.north = north;
    m_area.east = east;
    m_area.south = south;
    m_range->setText(FloatText(west) + QLatin1Char(',') + FloatText(north) + QLatin1Char(',') + FloatText(east)
                     + QLatin1Char(',') + FloatText(south));
}

void AreaAlarmWindow::draw()
{
    Tfrmmap *view = m_tools.currentView();
    if (!view)
        return;
    // The map's pending purpose is set before the rectangle selection starts, and the window hides
    // so the map can be reached; without a current view nothing happens.
    m_tools.map().setPendingPurpose(2);
    view->SelectRectangle();
    hide();
}

void AreaAlarmWindow::confirm()
{
    const bool cancel = m_choices[0]->isChecked();
    // Cancelling needs no rectangle; otherwise a bound equal to 0 counts as not drawn yet.
    if (!cancel && (m_area.west == 0 || m_area.north == 0 || m_area.east == 0 || m_area.south == 0)) {
        m_tools.context().prompter.inform(tip(), tr("请在地图上绘制区域！"));
        return;
    }
    AreaAlarm a = m_area;
    a.number = m_number->value();
    // Kind "D" cancels; otherwise the third choice gives "I" and any other gives "O".
    a.kind = cancel ? QStringLiteral("D") : m_choices[2]->isChecked() ? QStringLiteral("I") : QStringLiteral("O");
    bool ok = false;
    const int trigger = m_trigger->text().trimmed().toInt(&ok);
    // A trigger time that is not a whole number falls back to 30 seconds.
    a.triggerSeconds = ok ? trigger : 30;
    m_tools.sendToChecked([&a](const QString &t) { return AreaAlarmLine(t, a); }, kAreaAlarmSuccess);
    close();
}

// ---------------------------------------------------------------------------------------------

AnnotationDialog::AnnotationDialog(MapTools &tools, const QString &point, QWidget *parent)
    : QDialog(parent), m_tools(tools)
{
    setWindowTitle(tr("添加标注"));
    auto *layout = new QFormLayout(this);
    m_name = new QLineEdit(this);
    m_point = new QLineEdit(point, this);
    layout->addRow(tr("标注名称："), m_name);
    layout->addRow(tr("标注坐标："), m_point);
    auto *buttons = new QHBoxLayout;
    m_save = new QPushButton(tr("保存"), this);
    auto *cancel = new QPushButton(tr("取消"), this);
    buttons->addWidget(m_save);
    buttons->addWidget(cancel);
    layout->addRow(buttons);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

AnnotationDialog::~AnnotationDialog()
{
    // The save callback captures `this`, so a pending upload is cancelled with the dialog.
    m_upload.cancel();
}

void AnnotationDialog::save()
{
    Prompter &prompter = m_tools.context().prompter;
    const QString problem = AnnotationProblem(m_name->text(), m_point->text(), m_tools.uploadAddress());
    if (!problem.isEmpty()) {
        prompter.inform(tip(), problem);
        // Focus goes to the field the message is about, found by comparing the message text with
        // the known constants.
        if (problem == QLatin1String(kAnnotationNameEmpty))
            m_name->setFocus();
        else if (problem == QLatin1String(kAnnotationPointEmpty))
            m_point->setFocus();
        return;
    }
    const QString name = m_name->text();
    const QString point = m_point->text();
    m_save->setEnabled(false);
    // m_fid starts the upload as the current annotation number and is replaced by the service's
    // fid after a successful save.
    m_upload = m_tools.upload(this, QStringLiteral("UT003"), UT003Body(m_fid, name, point),
                              [this, name, point](const Upload::Reply &reply, const QString &error) {
        m_save->setEnabled(true);
        Prompter &prompter = m_tools.context().prompter;
        if (!error.isEmpty()) {
            prompter.inform(tr("错误"), error, Prompter::Icon::Critical);
            return;
        }
        if (!reply.ok) {
            prompter.inform(tip(), reply.msg.isEmpty() ? tr("保存失败") : reply.msg);
            // A refused save closes the dialog, while a transport error leaves it open for another
            // try.
            reject();
            return;
        }
        // toInt gives 0 when fid is not a number.
        m_fid = reply.fid.toInt();
        prompter.inform(tip(), tr("信息保存成功"));
        // The point is read as "lon,lat"; with no comma, left(-1) returns the whole text as the
        // longitude and the latitude is 0.
        const qsizetype comma = point.indexOf(QLatin1Char(','));
        const double lon = point.left(comma).trimmed().toDouble();
        const double lat = comma < 0 ? 0 : point.mid(comma + 1).trimmed().toDouble();
        if (Tfrmmap *view = m_tools.currentView())
            view->AddMarker(name, QString(), lon, lat);
        accept();
    });
}

// ---------------------------------------------------------------------------------------------

VehicleSearchWindow::VehicleSearchWindow(MapTools &tools)
    : QWidget(nullptr), m_tools(tools)
{
    setWindowTitle(tr("车辆搜索"));
    resize(820, 420);
    auto *layout = new QVBoxLayout(this);
    m_table = new QTableWidget(0, 7, this);
    m_table->setHorizontalHeaderLabels({tr("序号"), tr("车牌"), tr("时间"),
                                        tr("单位"), tr("速度"), tr("方向"),
                                        tr("位置")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);
    m_address = new QLineEdit(this);
    m_address->setReadOnly(true);
    m_address->setPlaceholderText(tr("区域中心位置"));
    layout->addWidget(m_address);
    auto *bottom = new QHBoxLayout;
    m_text = new QLineEdit(this);
    bottom->addWidget(new QLabel(tr("短信内容："), this));
    bottom->addWidget(m_text, 1);
    connect(addButton(m_buttons, bottom, QT_TRANSLATE_NOOP("GeofenceWindows", "短信调度"), this), &QPushButton::clicked, this,
            [this] { sendText(); });
    connect(addButton(m_buttons, bottom, QT_TRANSLATE_NOOP("GeofenceWindows", "退出"), this), &QPushButton::clicked, this,
            &QWidget::close);
    layout->addLayout(bottom);
    AddressWorker &addresses = m_tools.context().addresses;
    // Address answers carry their ticket, and only the one for the latest search is shown.
    connect(&addresses, &AddressWorker::lookedUp, this, [this](quint64 ticket, const QString &address) {
        if (ticket == m_ticket)
            m_address->setText(address);
    });
}

QPushButton *VehicleSearchWindow::button(const QString &caption) const
{
    return findButton(m_buttons, caption);
}

void VehicleSearchWindow::search(const QString &text)
{
    // A text that does not parse as a rectangle searches the last rectangle again.
    search(ParseSearchRectangle(text).value_or(m_rect));
}

void VehicleSearchWindow::search(const SearchRectangle &rectangle)
{
    m_rect = rectangle;
    m_hits = VehiclesInside(m_tools.context().model, rectangle);
    m_table->setRowCount(0);
    m_table->setRowCount(int(m_hits.size()));
    for (int r = 0; r < m_hits.size(); ++r) {
        const SearchHit &h = m_hits[r];
        auto *number = readOnlyItem(QString::number(r + 1));
        number->setFlags(number->flags() | Qt::ItemIsUserCheckable);
        // Every hit starts checked, so the dispatch text goes to all of them unless some are
        // unchecked.
        number->setCheckState(Qt::Checked);
        m_table->setItem(r, 0, number);
        const QStringList cells{h.plate,
                                h.gpsTime ? LocalStamp::format(h.gpsTime) : QString(),
                                h.companyName,
                                QString::number(h.speed),
                                h.direction,
                                h.address};
        for (int c = 0; c < cells.size(); ++c)
            m_table->setItem(r, c + 1, readOnlyItem(cells[c]));
    }
    m_table->resizeColumnsToContents();
    static quint64 tickets = 0;
    // A static counter shared by every search window, with bit 62 set on top, gives each search a
    // new ticket, so replies for earlier searches are ignored.
    m_ticket = (quint64(1) << 62) | ++tickets;
    m_address->clear();
    const auto [lon, lat] = CentreOf(rectangle);
    m_tools.context().addresses.LookUp(m_ticket, lon, lat);
    show();
    raise();
}

void VehicleSearchWindow::sendText()
{
    const QString text = m_text->text().trimmed();
    Prompter &prompter = m_tools.context().prompter;
    // An empty message only prompts; nothing is sent and the window stays open.
    if (text.isEmpty()) {
        prompter.ask(tip(), tr("请输入短信内容！"), Prompter::Icon::Information, true);
        return;
    }
    const MapToolsContext &ctx = m_tools.context();
    for (int r = 0; r < m_hits.size(); ++r) {
        if (!m_table->item(r, 0) || m_table->item(r, 0)->checkState() != Qt::Checked)
            continue;
        // Only checked rows are sent; a vehicle for which DispatchMessage::line yields nothing is
        // skipped.
        const std::optional<QString> line = DispatchMessage::line(m_hits[r].terminalNo, text, ctx.cipher);
        // A line the link could not take is not logged as sent.
        if (line && ctx.link.SendLine(*line))
            ctx.notifier.Notify(tip(), CommandText::successLine(m_hits[r].plate,
                                                               QString::fromUtf8(CommandText::kDispatchSuccess)));
    }
    // The window closes after the loop even if some lines could not be sent.
    close();
}
