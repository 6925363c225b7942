/*
 * Derives the repository section's display values from the palette controller and its repository
 * question. of() reads both in one pass and changes neither, so a result is a snapshot that later
 * changes do not reach. The controller supplies whether the library is open and the filter text;
 * the question supplies the folder, agents, text and library.
 */
#include "services/palette/PaletteRepositoryContent.h"

#include "foundation/Text.h"
#include "services/runtime/QuirnProjectPermission.h"
#include "services/palette/CommandPaletteController.h"
#include "services/palette/RepositoryQuestion.h"

namespace scrivlet {

const QString& PaletteRepositoryContent::placeholder()
{
    static const QString text = QStringLiteral("What would you like to know about this repository?");
    return text;
}

const QString& PaletteRepositoryContent::note()
{
    static const QString text = QStringLiteral(
        "Ask uses this folder for one question. The agent is asked to read and cite files and retains its native "
        "permissions.");
    return text;
}

PaletteRepositoryContent PaletteRepositoryContent::of(const CommandPaletteController& palette,
                                                      const QString& homeDirectory)
{
    // The palette must hold a repository question by now, as the result is dereferenced without a
    // check.
    const RepositoryQuestion& question = *palette.repositoryQuestion();
    PaletteRepositoryContent content;
    // An open library wins even while a question runs, so the answer face returns once it closes.
    if (palette.libraryOpen()) {
        content.face = Face::Library;
    } else if (question.running() || question.answer()) {
        content.face = Face::Answer;
    }
    content.title = palette.libraryOpen() ? QStringLiteral("Repository Library") : QStringLiteral("Ask a Repository");

    const RepositoryLibrary& library = question.library();
    const auto& folder = question.folder();
    content.pinnedPath = library.pinnedPath;
    if (folder) {
        content.folderPath = folder->path;
        // Without a pin the optional is empty and equals no path, so this stays false.
        content.folderIsDefault = library.pinnedPath == folder->path;
        content.scopeWarning = QuirnProjectPermission::projectScopeWarning(*folder, homeDirectory);
    }
    content.showsForget = !RepositoryLibrary::keepsStored(question.libraryIssue());
    content.showsPin = folder && content.showsForget;
    content.pinTitle = content.folderIsDefault ? QStringLiteral("Unpin Default") : QStringLiteral("Pin as Default");
    content.pinSymbol = content.folderIsDefault ? QStringLiteral("pin.slash") : QStringLiteral("pin");

    const bool agentChosen = question.agentID().has_value();
    // Also true when agents are offered but none is chosen.
    content.agentsMissing = question.agents().isEmpty() || !agentChosen;
    // The question's length is ask()'s to refuse, with a message.
    content.askEnabled = folder && agentChosen && !text::trimmed(question.question()).isEmpty();
    // This tests the untrimmed text: for a question of two spaces the placeholder is hidden, yet
    // Ask stays disabled.
    content.placeholderShown = question.question().isEmpty();

    content.matches = library.matching(palette.repositoryFilter());
    // An empty result has two causes: a library with no entries asks the user to browse, while one
    // whose entries all fail the filter says so.
    if (content.matches.isEmpty()) {
        content.emptyListText = library.entries.isEmpty() ? QStringLiteral("Browse for a repository to add it here.")
                                                          : QStringLiteral("No matching repositories.");
    }
    return content;
}

} // namespace scrivlet
