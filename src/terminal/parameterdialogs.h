#pragma once

#include "terminal/parameterstrings.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QSpinBox;
class QTimeEdit;

// The four parameter dialogs of the vehicle menu. Each shows its values, closes with
// "确定" (accepted) or "取消", and hands back what the operator set as a value; the strings
// are built from those values by ParameterText.

// "报警参数设置": dialog "限速设置".
class AlarmParameterDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AlarmParameterDialog(QWidget *parent = nullptr);
    ParameterText::AlarmValues values() const;
    void setValues(const ParameterText::AlarmValues &v);
    // "确定" with a field that is no whole number from 0 to 65535 names the field and stays
    // open (an empty field still gives an empty value).
    void accept() override;

private:
    QLineEdit *m_overspeed;
    QLineEdit *m_interval;
};

// "疲劳驾驶设置": dialog "疲劳驾驶参数设置".
class FatigueParameterDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FatigueParameterDialog(QWidget *parent = nullptr);
    ParameterText::FatigueValues values() const;
    void setValues(const ParameterText::FatigueValues &v);

private:
    QCheckBox *m_continuousOn, *m_dailyOn, *m_restOn, *m_warningOn;
    QSpinBox *m_continuous, *m_daily, *m_rest, *m_warning;
    QCheckBox *m_nightOn, *m_nightSwitch;
    QTimeEdit *m_nightStart, *m_nightEnd;
    QSpinBox *m_nightContinuous, *m_nightRest;
};

// "夜间限速设置": dialog "夜间超速参数设置".
class NightSpeedDialog : public QDialog
{
    Q_OBJECT
public:
    explicit NightSpeedDialog(QWidget *parent = nullptr);
    ParameterText::NightSpeedValues values() const;
    void setValues(const ParameterText::NightSpeedValues &v);

private:
    QCheckBox *m_switch;
    QTimeEdit *m_start, *m_end;
    QSpinBox *m_daySpeed, *m_percent;
};

// "夜间禁行设置": dialog "禁行时间段参数设置".
class ForbiddenHoursDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ForbiddenHoursDialog(QWidget *parent = nullptr);
    ParameterText::ForbiddenHoursValues values() const;
    void setValues(const ParameterText::ForbiddenHoursValues &v);

private:
    QCheckBox *m_switch;
    QTimeEdit *m_start, *m_end;
};
