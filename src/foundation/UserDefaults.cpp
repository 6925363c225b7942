#include "foundation/UserDefaults.h"

#include "foundation/AppFolders.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"

#include <QFile>
#include <QFileInfo>

namespace scrivlet::userdefaults {

namespace {

// Qt's INI reader takes a leading byte-order mark for part of the first
// line: it reports a format error and can file the first section's keys
// under no group. Read the file as Qt's INI format does, past one mark, and
// write it as that format writes it; both go through a private temporary
// file, as Qt reads INI only from a file.
bool readDefaults(QIODevice& device, QSettings::SettingsMap& map)
{
    const QByteArray bytes = device.readAll();
    const QByteArrayView content = withoutByteOrderMark(bytes);
    const auto folder = appfolders::makePrivateTemporaryFolder(QStringLiteral("scrivlet-defaults-"));
    if (!folder) {
        return false;
    }
    const QString path = *folder + QStringLiteral("/defaults.ini");
    bool read = false;
    if (writeFileAtomically(path, content, 0600)) {
        const QSettings ini(path, QSettings::IniFormat);
        if (ini.status() == QSettings::NoError) {
            for (const QString& key : ini.allKeys()) {
                map.insert(key, ini.value(key));
            }
            read = true;
        }
    }
    (void)appfolders::removeTree(*folder);
    return read;
}

bool writeDefaults(QIODevice& device, const QSettings::SettingsMap& map)
{
    const auto folder = appfolders::makePrivateTemporaryFolder(QStringLiteral("scrivlet-defaults-"));
    if (!folder) {
        return false;
    }
    const QString path = *folder + QStringLiteral("/defaults.ini");
    bool written = false;
    {
        QSettings ini(path, QSettings::IniFormat);
        for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
            ini.setValue(entry.key(), entry.value());
        }
        ini.sync();
        written = ini.status() == QSettings::NoError;
    }
    QFile file(path);
    if (written && file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        written = device.write(bytes) == bytes.size();
    } else {
        written = written && map.isEmpty();
    }
    (void)appfolders::removeTree(*folder);
    return written;
}

} // namespace

QSettings::Format defaultsFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("conf"), &readDefaults, &writeDefaults);
    return format;
}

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
    return std::make_unique<QSettings>(file, defaultsFormat());
}

} // namespace scrivlet::userdefaults
