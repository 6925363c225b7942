#pragma once

#include "foundation/Files.h"
#include "services/settings/LaunchAtLoginOperations.h"

#include <QByteArray>
#include <QString>

#include <expected>

namespace scrivlet {

// Launch at login on a freedesktop session: an autostart entry named after
// the application identifier in the user's autostart folder. Its presence is
// the login item's state; a desktop that hides it (Hidden=true, or GNOME's
// own switch turned off) counts as off.
class AutostartEntry {
public:
    // `$XDG_CONFIG_HOME/autostart/org.scrivlet.Scrivlet.desktop`, with
    // ~/.config when the variable is unset or not absolute; empty without
    // any absolute folder.
    static QString path(const QString& xdgConfigHome, const QString& home);

    // The whole entry that starts `executable` with no arguments.
    static QByteArray text(const QString& executable);
    // One argument as the Exec key takes it: quoted, with the characters
    // that stay special inside quotes escaped, a percent sign doubled, and
    // then the key file's own escapes for backslash and control characters.
    static QString quotedExecArgument(const QString& argument);
    // Whether an entry's text starts the application: a [Desktop Entry]
    // group not hidden and not switched off.
    static bool isActive(const QByteArray& entry);

    explicit AutostartEntry(QString path, QString executable);

    bool isEnabled() const;
    // Written atomically, with any missing folders.
    std::expected<void, FileError> enable() const;
    // Removed; an entry already gone is fine.
    std::expected<void, FileError> disable() const;

    // The live login item: this user's autostart folder and the running executable.
    static LaunchAtLoginOperations launchAtLoginOperations();

private:
    QString path_;
    QString executable_;
};

} // namespace scrivlet
