#pragma once

#include "terminal/photostrategy.h"

#include <QDialog>

#include <array>

class Prompter;
class QCheckBox;
class QRadioButton;
class QSpinBox;

// "图片自动汇报策略": the timed ("定时") and distance ("定距") groups. "确定" closes the dialog
// only when PhotoStrategy makes a text of it; otherwise the operator is told why and the
// dialog stays.
class PhotoStrategyDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PhotoStrategyDialog(Prompter &prompter, QWidget *parent = nullptr);

    PhotoStrategyInput input() const;
    // The strategy text after "确定"; empty otherwise.
    QString strategyText() const { return m_text; }

private:
    struct Group
    {
        QRadioButton *upload = nullptr;
        QRadioButton *store = nullptr;
        std::array<QCheckBox *, 4> channels{};
        QCheckBox *intervalOn = nullptr;
        QSpinBox *interval = nullptr;
    };
    QWidget *buildGroup(Group &g, const QString &title, const QString &intervalCaption, const char *name);
    static PhotoStrategyGroup read(const Group &g);
    void confirm();

    Prompter &m_prompter;
    Group m_timed;
    Group m_distance;
    QString m_text;
};
