/*
 * Finds the home folder, puts it in place of a leading tilde and resolves paths through their
 * links. The overloads without a home argument read the environment or the user database and pass
 * the result to those with one, which hold the rules.
 */
#include "foundation/Paths.h"

#include "foundation/Text.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace scrivlet::paths {

namespace {

constexpr size_t kLargestEntryBuffer = size_t(1) << 20;

bool isAbsolute(const QString& path)
{
    return path.startsWith(QLatin1Char('/'));
}

std::unexpected<FileError> realpathFailure(int code)
{
    return std::unexpected(FileError{code, QStringLiteral("realpath")});
}

} // namespace

std::optional<Account> currentAccount()
{
    // sysconf gives -1 when it has no size to suggest; 16,384 bytes then serve as the start.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(suggested > 0 ? suggested : 16'384));
    struct passwd entry {};
    struct passwd* found = nullptr;
    // An entry larger than the suggested size asks for a larger buffer.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        // Doubling from 16,384 bytes reaches this limit after six steps; an entry that still does
        // not fit counts as no account.
        if (buffer.size() >= kLargestEntryBuffer) {
            return std::nullopt;
        }
        buffer.resize(buffer.size() * 2);
    }
    // Both a missing entry and a failed lookup leave this null.
    if (found == nullptr) {
        return std::nullopt;
    }
    // The entry's strings point into the local buffer, so they are decoded into their own strings
    // before it goes.
    return Account{
        .name = QFile::decodeName(found->pw_name != nullptr ? found->pw_name : ""),
        .home = QFile::decodeName(found->pw_dir != nullptr ? found->pw_dir : ""),
    };
}

QString homeFolder(const std::optional<QString>& homeVariable)
{
    if (homeVariable && isAbsolute(*homeVariable)) {
        return *homeVariable;
    }
    if (const auto account = currentAccount(); account && isAbsolute(account->home)) {
        return account->home;
    }
    return {};
}

QString homeFolder()
{
    const char* variable = std::getenv("HOME");
    return homeFolder(variable != nullptr ? std::optional<QString>(QFile::decodeName(variable)) : std::nullopt);
}

QString expandingTilde(const QString& path, const QString& home)
{
    if (!home.isEmpty() && (path == u"~" || path.startsWith(u"~/"))) {
        // Only the tilde is dropped: with home "/home/a", "~/x" becomes "/home/a/x" and "~"
        // becomes "/home/a".
        return home + path.mid(1);
    }
    return path;
}

QString expandingTilde(const QString& path)
{
    // The home is looked up only for a path that needs it.
    if (path == u"~" || path.startsWith(u"~/")) {
        return expandingTilde(path, homeFolder());
    }
    return path;
}

std::expected<QString, FileError> resolvedPath(const QString& path)
{
    if (!isAbsolute(path) || text::containsNul(path) || !QStringView(path).isValidUtf16()) {
        return realpathFailure(EINVAL);
    }
    // Given no buffer, realpath allocates the result with malloc, hence free as the deleter.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.toUtf8().constData(), nullptr),
                                                               &std::free);
    if (!resolved) {
        return realpathFailure(errno);
    }
    auto decoded = text::decodeUtf8Strictly(QByteArrayView(resolved.get()));
    if (!decoded) {
        return realpathFailure(EILSEQ);
    }
    return std::move(*decoded);
}

} // namespace scrivlet::paths
