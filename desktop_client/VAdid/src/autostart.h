#pragma once
// The program's entry in the desktop's XDG autostart folder:
// $XDG_CONFIG_HOME/autostart/vantor-pc-client.desktop ($XDG_CONFIG_HOME: ~/.config when unset
// or not absolute). Nothing else starts the program with the session.

#include <QString>

namespace dc_gui {

// The entry's file name with its folder.
QString autostartEntryPath();

// The Exec value that starts `programPath` (quoted and escaped for a desktop entry), or an
// empty text for a path with a control character.
QString autostartExecValue(const QString& programPath);

// Writes the entry for `programPath` atomically; false (ERROR) when the path has a control
// character - nothing is written then - or the file cannot be written.
bool writeAutostartEntry(const QString& programPath);

// Removes the entry; true when none is left.
bool removeAutostartEntry();

} // namespace dc_gui
