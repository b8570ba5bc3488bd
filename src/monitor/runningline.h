#pragma once

#include <QTimer>
#include <QWidget>

// The running line of overspeeding plates under the map: the fixed label "超速报警车辆："
// (94 pixels, or as wide as the label's translation is) and, right of it, the plates moving
// 2 pixels to the left every 100 ms.
class RunningLine : public QWidget
{
    Q_OBJECT
public:
    explicit RunningLine(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    int textX() const { return m_x; }
    // Where the label ends; the plates run right of it.
    int labelWidth() const;
    void tick();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    int m_x = 96;
    QTimer m_timer;
};
