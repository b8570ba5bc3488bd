#pragma once

// Texts that identify this program.
inline constexpr char kApplicationTitle[] = "Tarvolen---duduviruvaro";
inline constexpr char kProgramName[] = "fleet-console";
inline constexpr char kWelcomeVersion[] = "版本：4.3";
inline constexpr char kUpdaterFileName[] = "fleet-update";
