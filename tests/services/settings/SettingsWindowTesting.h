#pragma once

// A Settings window state over real settings and history stores in a
// temporary folder, for the tests of the sections built on it.
#include "database/SQLiteDatabase.h"
#include "services/settings/SettingsWindowState.h"
#include "stores/HistoryStore.h"
#include "stores/SettingsStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace scrivlet::test {

struct SettingsWindowStores {
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<SettingsWindowState> window;

    QString settingsPath;

    // `files` replaces the live file operations when given.
    void open(const QString& folder, Scheduler& scheduler, const Clock& clock, SettingsWindowState::Inputs inputs,
              std::optional<SettingsStore::FileOperations> files = std::nullopt)
    {
        using namespace std::chrono_literals;
        settingsPath = folder + QStringLiteral("/settings.json");
        settings = std::make_unique<SettingsStore>(settingsPath, files.value_or(SettingsStore::FileOperations::live()),
                                                   500ms, &scheduler);
        auto db = SQLiteDatabase::open(folder + QStringLiteral("/history.sqlite"));
        ASSERT_TRUE(db.has_value());
        history = std::make_unique<HistoryStore>(std::move(*db), StorageHealth::Mode::Persistent, std::nullopt, clock);
        inputs.settingsStore = settings.get();
        inputs.historyStore = history.get();
        inputs.clock = &clock;
        window = std::make_unique<SettingsWindowState>(std::move(inputs));
    }

    void close()
    {
        window.reset();
        history.reset();
        settings.reset();
    }
};

} // namespace scrivlet::test
