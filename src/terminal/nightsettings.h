#pragma once

#include "app/configstore.h"
#include "terminal/parameterstrings.h"

// "conf.ini" in the program folder: the last values of the night parameter dialogs, read
// when a dialog opens and written on "确定".
//
//   [YJCS] time1, time2 ("HH:mm"), num1 (day maximum speed), num2 (night speed percentage)
//   [JXSD] time1, time2 ("HH:mm")
//
// A missing file or key gives the defaults. A value that does not read (a time that is no
// valid "HH:mm", a number with letters or out of the dialog's range) gives that item's
// default, so a hand-edited file always opens the dialog. Every write replaces the file in
// one go (temporary file and rename); unknown lines and sections survive it.
class NightSettings
{
public:
    static constexpr quint32 kMaxDaySpeed = 999;
    static constexpr quint32 kMaxNightPercent = 100;

    explicit NightSettings(const QString &appFolder);

    QString filePath() const { return m_store.filePath(); }

    // The switch is always ticked on opening; it is not kept.
    ParameterText::NightSpeedValues loadNightSpeed() const;
    bool saveNightSpeed(const ParameterText::NightSpeedValues &v);

    ParameterText::ForbiddenHoursValues loadForbiddenHours() const;
    bool saveForbiddenHours(const ParameterText::ForbiddenHoursValues &v);

    // "HH:mm" (one-digit hours and a seconds part accepted, seconds dropped); `fallback`
    // when the text is no time of day.
    static QTime readTime(const QString &text, const QTime &fallback);
    static QString writeTime(const QTime &time);

private:
    ConfigStore m_store;
};
