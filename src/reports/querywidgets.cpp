/*
 * Builds the widgets and table models that the query windows share: range pickers, busy and
 * address-progress bars, fixed-width number fields, and two table models. RowTableModel owns its
 * RGps rows and asks a cell function for each cell. ListTableModel holds only a row count and asks
 * the window for text. MakeQueryGrid puts either model in a read-only view that selects whole
 * rows.
 */
#include "reports/querywidgets.h"

#include "app/translations.h"
#include "reports/addresspass.h"

#include <QAbstractItemView>
#include <QColor>
#include <QFontMetrics>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableView>

#include <algorithm>

// Both pickers take `parent` as their Qt parent, so Qt deletes them and the struct only points at
// them. Their object names add "Date" or "Time", so "start" gives "startDate" and "startTime".
RangePicker::RangePicker(const QDateTime &now, const QString &name, QWidget *parent)
    : date(new QDateEdit(now.date(), parent))
    , time(new QTimeEdit(now.time(), parent))
{
    date->setObjectName(name + QStringLiteral("Date"));
    time->setObjectName(name + QStringLiteral("Time"));
    date->setCalendarPopup(true);
    date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    time->setDisplayFormat(QStringLiteral("HH:mm"));
}

QDateTime RangePicker::instant() const
{
    // A const method can still change the date picker, since only the pointer members are const;
    // every call to instant() rewrites that picker.
    const QDateTime t = QueryRules::Instant(date->date(), time->time());
    date->setDateTime(t); // the date picker takes the time picker's time of day
    return t;
}

QProgressBar *MakeBusyBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("busy"));
    // A range of 0 to 0 makes Qt draw a moving busy indicator instead of a percentage.
    bar->setRange(0, 0);
    bar->setMaximumWidth(160);
    bar->setTextVisible(false);
    bar->hide();
    return bar;
}

AddressProgress::AddressProgress(AddressPass *pass, QWidget *parent)
    : QWidget(parent)
    , m_bar(new QProgressBar(this))
    , m_cancel(new QPushButton(tr("取消"), this))
{
    setObjectName(QStringLiteral("addressProgress"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // "%v/%m" prints value over maximum, such as 120/3000.
    m_bar->setFormat(QStringLiteral("%v/%m"));
    m_bar->setMinimumWidth(160);
    m_bar->setMaximumWidth(240);
    row->addWidget(m_bar);
    row->addWidget(m_cancel);
    hide();
    connect(pass, &AddressPass::progressed, this, [this](int done, int total) {
        // A total of 0 would give the range 0 to 0, which Qt draws as a busy bar, so the maximum
        // is at least 1, and done is clamped to total. Example: done 5 and total 0 give range 0..1
        // with value 0.
        m_bar->setRange(0, std::max(total, 1));
        m_bar->setValue(std::min(done, total));
        show();
    });
    connect(pass, &AddressPass::finished, this, &QWidget::hide);
    // Cancel only asks the pass to stop.
    connect(m_cancel, &QPushButton::clicked, pass, &AddressPass::stop);
}

void FitDigits(QLineEdit *edit, int digits)
{
    // As QLineEdit works out its own size hint, for `digits` zeros instead of 17 x's.
    constexpr int kHorizontalMargin = 2; // QLineEdit's margin around the text
    const QFontMetrics fm(edit->font());
    const QMargins text = edit->textMargins(), contents = edit->contentsMargins();
    // Width is the advance of `digits` zeros, plus a 2-pixel margin on each side, plus the text
    // and contents margins; for 4 digits, that is the width of "0000" plus those margins.
    const int w = fm.horizontalAdvance(QString(digits, u'0')) + 2 * kHorizontalMargin + text.left()
                  + text.right() + contents.left() + contents.right();
    // Height follows the line edit's own hint: at least 14 pixels of font, plus 2, plus the
    // vertical margins.
    const int h =
        std::max(fm.height(), 14) + 2 + text.top() + text.bottom() + contents.top() + contents.bottom();
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = QRect(0, 0, w, h);
    // The frame counts only when the edit draws one.
    option.lineWidth =
        edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    // Only the width is fixed, so layouts cannot squeeze the field; the height stays free.
    edit->setFixedWidth(
        edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(w, h), edit).width());
}

RowTableModel::RowTableModel(QStringList titles, CellFn cell, QObject *parent)
    : QAbstractTableModel(parent)
    , m_titles(std::move(titles))
    , m_cell(std::move(cell))
{}

void RowTableModel::setRows(QVector<RGps> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void RowTableModel::rowChanged(int row)
{
    // Out-of-range rows are ignored; a valid row repaints all its columns.
    if (row >= 0 && row < m_rows.size())
        Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void RowTableModel::setAlignment(int column, Qt::Alignment alignment)
{
    m_alignment.insert(column, alignment);
}

void RowTableModel::setHeaderHint(int column, const QString &hint)
{
    m_hints.insert(column, hint);
}

int RowTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RowTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_titles.size());
}

QVariant RowTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // The cell function gets the row's RGps and also its index, so it can number rows as
        // shown.
        return m_cell(m_rows[index.row()], index.row(), index.column());
    case Qt::TextAlignmentRole:
        if (m_alignment.contains(index.column()))
            return int((m_alignment.value(index.column()) | Qt::AlignVCenter).toInt());
        return {};
    case Qt::ForegroundRole:
        // Only the first column is coloured, and only when the window has set a colour function.
        if (index.column() == 0 && m_colour)
            return m_colour(m_rows[index.row()]);
        return {};
    default:
        return {};
    }
}

QVariant RowTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_titles.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return TranslatedCaption("ReportColumns", m_titles[section]);
    if (role == Qt::ToolTipRole && m_hints.contains(section))
        return m_hints.value(section);
    return {};
}

ListTableModel::ListTableModel(QStringList titles, CellFn cell, QObject *parent)
    : QAbstractTableModel(parent)
    , m_titles(std::move(titles))
    , m_cell(std::move(cell))
{}

// The count must match what the cell function can read; rows at or beyond it are never asked for.
void ListTableModel::reset(int rows)
{
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

int ListTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int ListTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_titles.size());
}

QVariant ListTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    if (role == Qt::DisplayRole)
        return m_cell(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) {
        const auto it = m_alignment.constFind(index.column());
        if (it != m_alignment.cend())
            return QVariant::fromValue(*it | Qt::AlignVCenter);
    }
    return {};
}

QVariant ListTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Unlike RowTableModel, it gives no header tool tips: every other role goes to the base class.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_titles.size())
        return TranslatedCaption("ReportColumns", m_titles[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

QTableView *MakeQueryGrid(QAbstractItemModel *model, QWidget *parent)
{
    auto *grid = new QTableView(parent);
    grid->setObjectName(QStringLiteral("grid"));
    grid->setModel(model);
    // The view does not sort on its own; any order comes from the rows the model holds.
    grid->setSortingEnabled(false);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 4);
    grid->horizontalHeader()->setStretchLastSection(true);
    return grid;
}
