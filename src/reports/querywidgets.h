#pragma once

#include "fleet/rgps.h"
#include "app/filtercombobox.h"
#include "reports/queryframework.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QStringListModel>
#include <QTimeEdit>
#include <QVector>

#include <functional>

class AddressPass;
class QProgressBar;
class QPushButton;

// A start or end of the range: a date picker and an "HH:mm" time picker, both at "now" when made.
struct RangePicker
{
    QDateEdit *date = nullptr;
    QTimeEdit *time = nullptr;
    RangePicker(const QDateTime &now, const QString &name, QWidget *parent);
    // The instant, after the date picker took the time picker's time of day.
    QDateTime instant() const;
};

// An indeterminate bar shown while a query runs.
QProgressBar *MakeBusyBar(QWidget *parent);

class QLineEdit;
// A short number field (a year, a distance, milliseconds) exactly as wide as `digits` digits
// need in its font and style, so that a crowded row cannot squeeze its text out of sight.
void FitDigits(QLineEdit *edit, int digits);

// How far a "获取位置" pass has come ("120/3000") and "取消", which stops it there (the rows
// keep the addresses they have); shown while the pass runs.
class AddressProgress : public QWidget
{
    Q_OBJECT
public:
    AddressProgress(AddressPass *pass, QWidget *parent);
    QProgressBar *bar() const { return m_bar; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QProgressBar *m_bar = nullptr;
    QPushButton *m_cancel = nullptr;
};

// The rows of a query or track list as a table: column "序号" numbers the rows as shown, the
// other cells come from the window's cell function.
class RowTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using CellFn = std::function<QString(const RGps &, int index, int column)>;
    RowTableModel(QStringList titles, CellFn cell, QObject *parent = nullptr);

    void setRows(QVector<RGps> rows);
    void clear() { setRows({}); }
    QVector<RGps> &rows() { return m_rows; }
    const QVector<RGps> &rows() const { return m_rows; }
    void rowChanged(int row);
    // Alignment of a column (the alarm grid centres its time).
    void setAlignment(int column, Qt::Alignment alignment);
    // A tool tip for a header (the track list's "序号").
    void setHeaderHint(int column, const QString &hint);
    // The colour of the "序号" cell, when the window gives one.
    void setNumberColour(std::function<QColor(const RGps &)> colour) { m_colour = std::move(colour); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    const QStringList &titles() const { return m_titles; }
    QString cellText(int row, int column) const { return m_cell(m_rows[row], row, column); }

private:
    QStringList m_titles;
    CellFn m_cell;
    QVector<RGps> m_rows;
    QHash<int, Qt::Alignment> m_alignment;
    QHash<int, QString> m_hints;
    std::function<QColor(const RGps &)> m_colour;
};

// A grid over rows the window keeps itself: the window says how many there are and the text
// of each cell; `reset` after every change of the rows.
class ListTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using CellFn = std::function<QString(int row, int column)>;
    ListTableModel(QStringList titles, CellFn cell, QObject *parent = nullptr);

    void reset(int rows);
    void setAlignment(int column, Qt::Alignment alignment) { m_alignment.insert(column, alignment); }
    QString cellText(int row, int column) const { return m_cell(row, column); }
    const QStringList &titles() const { return m_titles; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList m_titles;
    CellFn m_cell;
    int m_rows = 0;
    QHash<int, Qt::Alignment> m_alignment;
};

class QTableView;
// A read-only grid of whole rows without the row header, as the query windows show theirs.
QTableView *MakeQueryGrid(QAbstractItemModel *model, QWidget *parent);
