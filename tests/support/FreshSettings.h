#pragma once

#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"

// The settings of a fresh install, loaded through the settings file of the current (sandboxed)
// settings folder, with the log stopped so that no test writes one by accident.
inline void LoadFreshSettings()
{
    Logger().StopLogging();
    TKvnSettings::ResetFirstSettingsLoad();
    Settings.ResetToDefaults();
    Settings.FreeSettingsIniFile();
    Settings.LoadSettings(true);
    Logger().StopLogging();
}
