#pragma once

#include "foundation/Files.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>

#include <expected>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet::test {

// Passes when the file operation succeeded; otherwise says which step failed and how.
template <typename T>
::testing::AssertionResult succeeded(const std::expected<T, FileError>& result)
{
    if (result) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << result.error().operation.toStdString() << " failed with "
                                         << result.error().name().toStdString();
}

// The error, or an error no call reports when there was none.
template <typename T>
FileError failureOf(const std::expected<T, FileError>& result)
{
    return result ? FileError{0, QStringLiteral("<succeeded>")} : result.error();
}

inline FileError fileError(int code, const char* operation)
{
    return FileError{code, QString::fromLatin1(operation)};
}

inline QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// realpath(3) of the path; empty when it cannot be resolved.
inline QString canonical(const QString& path)
{
    char* resolved = ::realpath(native(path).constData(), nullptr);
    const QString result = resolved != nullptr ? QFile::decodeName(resolved) : QString();
    std::free(resolved);
    return result;
}

// A new folder with exactly `mode`, whatever the umask.
inline void makeFolder(const QString& path, mode_t mode = 0700)
{
    ASSERT_EQ(::mkdir(native(path).constData(), 0700), 0) << path.toStdString();
    ASSERT_EQ(::chmod(native(path).constData(), mode), 0);
}

// Sets the process's umask for one scope.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

// An empty folder whose name (`path`, as bytes) need not be UTF-8, removed
// again at the end of the scope: a temporary folder holding such a name
// cannot be removed through Qt, which has no text for it.
class RawNamedFolder {
public:
    explicit RawNamedFolder(QByteArray path) : path_(std::move(path))
    {
        made_ = ::mkdir(path_.constData(), 0700) == 0;
    }
    ~RawNamedFolder()
    {
        if (made_) {
            ::rmdir(path_.constData());
        }
    }
    RawNamedFolder(const RawNamedFolder&) = delete;
    RawNamedFolder& operator=(const RawNamedFolder&) = delete;

    bool made() const { return made_; }
    const QByteArray& path() const { return path_; }

private:
    QByteArray path_;
    bool made_ = false;
};

} // namespace scrivlet::test
