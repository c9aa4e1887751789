#pragma once

// Marks an English text that waits in a table or a variable and reaches Translate() later.
// It changes nothing in the program: scripts/lang-keys collects the texts so marked as keys of
// the language files.
#define KVN_TEXT(text) text
