// Loads korvane-readback.cfg at start: it acts only when KORVANE_TB_COUNTS names an output file.
pref("general.config.filename", "korvane-readback.cfg");
pref("general.config.obscure_value", 0);
pref("general.config.sandbox_enabled", false);
