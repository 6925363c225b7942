#include "foundation/UserDefaults.h"

#include "foundation/AppFolders.h"
#include "foundation/Files.h"
#include "foundation/Paths.h"

#include <QFileInfo>

namespace scrivlet::userdefaults {

QString standardDefaultsFile(const QString& xdgConfigHome, const QString& home)
{
    const QString config = xdgConfigHome.startsWith(u'/') ? xdgConfigHome
                           : home.startsWith(u'/')          ? home + QStringLiteral("/.config")
                                                            : QString();
    return config.isEmpty() ? QString() : config + QStringLiteral("/Scrivlet/Scrivlet.conf");
}

std::unique_ptr<QSettings> standardDefaults()
{
    const QString file = standardDefaultsFile(qEnvironmentVariable("XDG_CONFIG_HOME"), paths::homeFolder());
    // Ours alone, like every file the application writes: QSettings keeps the
    // mode of the file it replaces, so a new one starts empty at 0600 in a
    // 0700 folder. A failure here leaves QSettings to report its own.
    if (!file.isEmpty() && !QFileInfo::exists(file) && appfolders::makePrivateFolders(QFileInfo(file).path())) {
        (void)writeFileAtomically(file, QByteArrayView(), 0600);
    }
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

} // namespace scrivlet::userdefaults
