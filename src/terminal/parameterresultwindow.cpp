/*
 * Shows one parameter reply as a read-only two-column grid in a top-level window that deletes
 * itself on close; the rows come from ParameterText::parameterRows, so only identifiers with a
 * known name appear, in reply order.
 */
#include "terminal/parameterresultwindow.h"

#include "terminal/parameterstrings.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QShortcut>

ParameterResultWindow::ParameterResultWindow(const QString &titleSuffix, const QString &values)
    : QWidget(nullptr)
    , m_grid(new QTableWidget(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Esc closes it, as it does a dialog.
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &QWidget::close);
    setWindowTitle(tr("终端参数查询结果") + titleSuffix);
    // An empty reply, or one with no known identifier, leaves a grid with its headers and zero
    // rows.
    const QList<QPair<QString, QString>> rows = ParameterText::parameterRows(values);
    m_grid->setColumnCount(2);
    m_grid->setHorizontalHeaderLabels({tr("参数"), tr("值")});
    m_grid->setRowCount(int(rows.size()));
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->verticalHeader()->setVisible(false);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < rows.size(); ++r) {
        m_grid->setItem(r, 0, new QTableWidgetItem(rows[r].first));
        m_grid->setItem(r, 1, new QTableWidgetItem(rows[r].second));
    }
    m_grid->setColumnWidth(0, 200);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);
    resize(420, 320);
    // Centred on the primary screen's available area; without a primary screen the window keeps
    // the position the system gives it.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}
