#include "foundation/UserDefaults.h"

#include "foundation/Paths.h"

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
    return std::make_unique<QSettings>(
        standardDefaultsFile(qEnvironmentVariable("XDG_CONFIG_HOME"), paths::homeFolder()), QSettings::IniFormat);
}

} // namespace scrivlet::userdefaults
