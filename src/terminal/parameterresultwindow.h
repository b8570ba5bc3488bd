#pragma once

#include <QWidget>

class QTableWidget;

// "终端参数查询结果": the parameters of one reply, a grid "参数" / "值" with the rows the
// name table knows. A top-level window of its own, centred on the screen; every reply opens
// a new one and closing it destroys it.
class ParameterResultWindow : public QWidget
{
    Q_OBJECT
public:
    // `titleSuffix` is "(plate,terminal number)"; `values` the reply's parameter list.
    ParameterResultWindow(const QString &titleSuffix, const QString &values);

    QTableWidget *grid() const { return m_grid; }

private:
    QTableWidget *m_grid;
};
