#pragma once

// Registers the cloud scan sources and installs the windows they ask for (sign-in in the browser,
// the live folder picker). Called once at start-up, on the GUI thread.
void InstallCloudSources();
