#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace scrivlet::test {

// Points HOME and the XDG folders at a fresh temporary folder for one test and
// puts the old values back afterwards, so nothing touches the real home.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();

    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const QString& path() const { return path_; }
    QString dataHome() const { return path_ + QStringLiteral("/.local/share"); }
    QString configHome() const { return path_ + QStringLiteral("/.config"); }
    QString runtimeDir() const { return path_ + QStringLiteral("/run"); }

private:
    QTemporaryDir dir_;
    QString path_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// A fixture whose every test runs in its own temporary home.
class TemporaryHomeTest : public ::testing::Test {
protected:
    TemporaryHome home;
};

} // namespace scrivlet::test
