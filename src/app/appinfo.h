#pragma once

#include <QtGlobal>

// Texts that identify this program.
inline constexpr char kApplicationTitle[] = "Tarvolen---duduviruvaro";
inline constexpr char kProgramName[] = "fleet-console";
inline constexpr char kWelcomeVersion[] = QT_TRANSLATE_NOOP("AppInfo", "版本：4.3");
inline constexpr char kUpdaterFileName[] = "fleet-update";
// What "升级" and the update check say in a console installed from the system's packages.
// Shown through QCoreApplication::translate("AppInfo", kPackagedUpgradeText).
inline constexpr char kPackagedUpgradeText[] = QT_TRANSLATE_NOOP(
    "AppInfo",
    "此程序由系统的软件包安装，请用软件包管理器升级（例如 sudo apt install --only-upgrade fleet-console）。");
