#pragma once

#include "database/DatabaseError.h"
#include "database/SQLiteDatabase.h"
#include "foundation/Files.h"
#include "services/shell/SingleInstanceGuard.h"
#include "stores/HistoryStore.h"

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace scrivlet {

class AppDelegate;
class ClipboardBroker;
class ImprovementJobCoordinator;
class ImprovementService;
class PaletteSettingsNavigation;
class QuirnGenerationService;
class RecipeStore;
class SettingsStore;
class ToastCenter;

// The application object: on the main thread, before the event loop starts,
// it builds the stores and services that live for the whole process in a fixed
// order, keeps them, and hands them to the application delegate. A second copy
// of the application, or one that can take no single-instance lock, ends in
// the guard, before any of them.
class ScrivletApp {
public:
    using HistoryOpener = std::function<DatabaseResult<std::unique_ptr<HistoryStore>>()>;
    using DatabaseOpener = std::function<DatabaseResult<std::unique_ptr<SQLiteDatabase>>()>;

    // How each long-lived object is made; live() is the application's own.
    struct Operations {
        // The single-instance guard. The live one ends a second copy, and a
        // copy that cannot take the lock, here.
        std::function<SingleInstanceGuard::Outcome()> bootstrap;
        std::function<std::unique_ptr<SettingsStore>()> openSettings;
        std::function<std::unique_ptr<QuirnGenerationService>()> makeGenerationService;
        HistoryOpener openHistory;
        DatabaseOpener openMemoryDatabase;
        std::function<std::unique_ptr<RecipeStore>()> openRecipes;
        std::function<ClipboardBroker&()> clipboardBroker;
        // Why no store can write to disk this run (there is no data folder),
        // as a line for the person who started it; none when they can.
        // Empty: not asked.
        std::function<std::optional<QString>()> memoryOnlyReason = {};
        // Tells that line once, where the person who started it sees it.
        std::function<void(const QString& line)> notify = {};

        static Operations live();
    };

    explicit ScrivletApp(AppDelegate& delegate, Operations operations = Operations::live());
    ~ScrivletApp();

    ScrivletApp(const ScrivletApp&) = delete;
    ScrivletApp& operator=(const ScrivletApp&) = delete;

    // False when the guard found another copy, or no lock, and returned:
    // nothing was built.
    bool isPrimary() const { return primary_; }

    SettingsStore* settingsStore() const { return settingsStore_.get(); }
    HistoryStore* historyStore() const { return historyStore_.get(); }
    ImprovementService* claudeCodeService() const { return claudeCodeService_.get(); }
    ToastCenter* toastCenter() const { return toastCenter_.get(); }
    ImprovementJobCoordinator* improvementJobs() const { return improvementJobs_.get(); }
    RecipeStore* recipeStore() const { return recipeStore_.get(); }
    PaletteSettingsNavigation* settingsNavigation() const { return settingsNavigation_.get(); }

    // The store `openPersistent` gives; when it fails, whatever the error, a
    // store over an in-memory database that works for this run and reports
    // (open, databaseFailure) from its first moment. None only when even the
    // in-memory database cannot be had: the application then runs without
    // the palette's services rather than ending.
    static std::unique_ptr<HistoryStore> makeHistoryStore(const HistoryOpener& openPersistent = HistoryStore::makeDefault,
                                                          const DatabaseOpener& openMemory = openMemoryDatabase);
    static DatabaseResult<std::unique_ptr<SQLiteDatabase>> openMemoryDatabase();
    // The sentence that says this run keeps nothing, why and what to do, in
    // words: the data folder `folder` (empty when it has no name) could not
    // be had, or can be read but not written (`error` from
    // appfolders::readOnlyFolder), for `error`, whose code goes only to the
    // log.
    static QString memoryOnlyNotice(const QString& folder, const FileError& error);

    // The Settings window's content over these stores, every callback going
    // to the delegate while it exists; an empty widget once it is gone.
    static std::unique_ptr<QWidget> settingsContent(SettingsStore& settings, HistoryStore& history,
                                                    RecipeStore* recipes, PaletteSettingsNavigation* navigation,
                                                    AppDelegate* delegate);

private:
    bool primary_ = false;
    // Released in reverse: the services before the stores they use.
    std::unique_ptr<SettingsStore> settingsStore_;
    std::unique_ptr<HistoryStore> historyStore_;
    std::unique_ptr<ImprovementService> claudeCodeService_;
    std::unique_ptr<ToastCenter> toastCenter_;
    std::unique_ptr<RecipeStore> recipeStore_;
    std::unique_ptr<PaletteSettingsNavigation> settingsNavigation_;
    std::unique_ptr<ImprovementJobCoordinator> improvementJobs_;
};

} // namespace scrivlet
