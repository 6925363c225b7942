/*
 * Words the trouble with a data folder that cannot be written. from() reduces the error to the
 * path and one flag, cannotBeWritten() and remedy() choose their text by that flag, and refusal()
 * and shownFromIt() put both into a sentence, so cause and advice agree.
 */
#include "models/common/ReadOnlyFolder.h"

#include <algorithm>
#include <cerrno>

namespace scrivlet {

std::optional<ReadOnlyFolder> ReadOnlyFolder::from(const QString& path, const std::optional<FileError>& error)
{
    if (!error || path.isEmpty()) {
        return std::nullopt;
    }
    // Only EROFS counts as a read-only mount; another code, such as EACCES, gets the chmod advice.
    return ReadOnlyFolder{path, error->code == EROFS};
}

QString ReadOnlyFolder::cannotBeWritten() const
{
    return readOnlyMount
               ? QStringLiteral("Scrivlet's data folder %1 is on a read-only file system").arg(path)
               : QStringLiteral("Scrivlet cannot write to its data folder %1").arg(path);
}

QString ReadOnlyFolder::remedy() const
{
    return readOnlyMount ? QStringLiteral("mount it writable, or start Scrivlet with XDG_DATA_HOME set to a folder "
                                          "you can write")
                         : QStringLiteral("make the folder writable with chmod u+w %1 and start Scrivlet again")
                               .arg(shellWord(path));
}

QString ReadOnlyFolder::refusal(const QString& action) const
{
    // One arg() call with all three values fills the places in a single pass, so a "%2" inside a
    // path stays as it is. Chained calls would replace it.
    return QStringLiteral("%1 cannot run: %2. To let it, %3.").arg(action, cannotBeWritten(), remedy());
}

QString ReadOnlyFolder::shownFromIt(const QString& shown) const
{
    return QStringLiteral("%1: %2 read from it, and what changes here is kept for this session only. To change "
                          "that, %3.")
        .arg(cannotBeWritten(), shown, remedy());
}

QString ReadOnlyFolder::shellWord(const QString& path)
{
    const bool plain = std::all_of(path.begin(), path.end(), [](QChar c) {
        return c.isLetterOrNumber() || QStringView(u"/._-+~,:@%").contains(c);
    });
    if (plain && !path.isEmpty()) {
        return path;
    }
    QString quoted = path;
    // Inside single quotes only the quote itself needs care: it's becomes 'it'\''s'. An empty path
    // becomes ''.
    return QStringLiteral("'") + quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''")) + QStringLiteral("'");
}

} // namespace scrivlet
