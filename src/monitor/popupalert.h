#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;

// The always-on-top alert at the lower right of the screen that "弹出提示框" turns on: one
// message at a time, hidden after 5 seconds.
class PopupAlert : public QWidget
{
    Q_OBJECT
public:
    explicit PopupAlert(QWidget *parent = nullptr);
    void showMessage(const QString &html);
    QString text() const;

private:
    QLabel *m_text;
    QTimer m_hide;
};
