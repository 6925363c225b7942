#include "app/AppDelegate.h"
#include "app/ScrivletApp.h"
#include "foundation/ChildProcess.h"
#include "platform/SystemClipboard.h"
#include "services/ClipboardBroker.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/PromptSessionStore.h"
#include "stores/RecipeStore.h"

#include <QApplication>

int main(int argc, char** argv)
{
    scrivlet::ignoreBrokenPipeSignal();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Scrivlet"));
    QApplication::setOrganizationName(QStringLiteral("Scrivlet"));
    QApplication::setOrganizationDomain(QStringLiteral("scrivlet.org"));
    QApplication::setDesktopFileName(QStringLiteral("org.scrivlet.Scrivlet"));
    // A tray application: closing a window never ends it, only Quit does.
    QApplication::setQuitOnLastWindowClosed(false);

    // settings.json in the data folder; without a usable folder the store
    // keeps working in memory and says so in its health.
    scrivlet::SettingsStore settings(std::nullopt, scrivlet::SettingsStore::FileOperations::live(),
                                     std::chrono::milliseconds(500));

    // The only writer of the clipboard, over the desktop's clipboard.
    scrivlet::ClipboardBroker::installShared(std::make_unique<scrivlet::ClipboardBroker>(
        std::make_unique<scrivlet::SystemClipboardPasteboard>(),
        std::make_unique<scrivlet::SystemClipboardSnapshotMaterializer>()));

    // history.sqlite in the data folder, or history in memory for this run.
    const auto history = scrivlet::ScrivletApp::makeHistoryStore();
    // recipes.sqlite in the data folder; a library that cannot be opened
    // reports why and refuses its operations.
    const auto recipes = scrivlet::RecipeStore::makeDefault();
    // current-session.json and local-prompt-draft.json in the data folder.
    const auto session = scrivlet::PromptSessionStore::makeDefault();
    const auto localDraft = scrivlet::LocalPromptDraftStore::makeDefault();

    scrivlet::AppDelegate delegate;
    delegate.setSettingsStore(&settings);
    delegate.setHistoryStore(history.get());
    delegate.setRecipeStore(recipes.get());
    delegate.setSessionStore(session.get());
    delegate.setLocalDraftStore(localDraft.get());
    delegate.setClipboardBroker(&scrivlet::ClipboardBroker::shared());
    delegate.applicationDidFinishLaunching();
    const int status = QApplication::exec();
    // Before the application object goes: the broker's timers and posted calls need it.
    scrivlet::ClipboardBroker::releaseShared();
    return status;
}
