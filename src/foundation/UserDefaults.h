#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// The application's few user-defaults keys live in one INI file of ours,
// ~/.config/Scrivlet/Scrivlet.conf (under $XDG_CONFIG_HOME when it is set).
namespace scrivlet::userdefaults {

// The file for these values of $XDG_CONFIG_HOME and the home folder: the
// first if it is absolute, else <home>/.config; empty when neither is usable.
QString standardDefaultsFile(const QString& xdgConfigHome, const QString& home);

// Qt's INI format, read past one leading byte-order mark (which Qt's own
// reader takes for text of the first line). Written exactly as Qt's INI.
QSettings::Format defaultsFormat();

// QSettings over that file for the current environment, read at each call
// (Qt's own user scope fixes its folder once per process). A missing file is
// made first, private: 0600 in a 0700 folder.
std::unique_ptr<QSettings> standardDefaults();

} // namespace scrivlet::userdefaults
