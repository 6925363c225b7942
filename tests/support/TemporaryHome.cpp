#include "support/TemporaryHome.h"

#include <QDir>
#include <QThreadPool>

#include <cstdlib>
#include <sys/stat.h>

namespace scrivlet::test {

namespace {
constexpr const char* kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                      "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};

// setenv may free the environment a pooled provider scan is reading (an earlier
// test's scan can still be running), so let those scans end first.
void awaitPooledWork()
{
    QThreadPool::globalInstance()->waitForDone();
}
}

TemporaryHome::TemporaryHome()
{
    // The data folder is resolved with realpath; resolve ours too so paths compare.
    path_ = QDir(dir_.path()).canonicalPath();
    for (const char* name : kVariables) {
        const char* value = std::getenv(name);
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    awaitPooledWork();
    const auto set = [](const char* name, const QString& value) { setenv(name, value.toUtf8().constData(), 1); };
    set("HOME", path_);
    set("XDG_DATA_HOME", dataHome());
    set("XDG_CONFIG_HOME", configHome());
    set("XDG_CACHE_HOME", path_ + QStringLiteral("/.cache"));
    set("XDG_STATE_HOME", path_ + QStringLiteral("/.local/state"));
    set("XDG_RUNTIME_DIR", runtimeDir());
    set("TMPDIR", path_ + QStringLiteral("/tmp"));
    QDir().mkpath(configHome());
    QDir().mkpath(path_ + QStringLiteral("/tmp"));
    mkdir(runtimeDir().toUtf8().constData(), 0700);
}

TemporaryHome::~TemporaryHome()
{
    awaitPooledWork();
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

} // namespace scrivlet::test
