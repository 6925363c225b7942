/*
 * Runs the palette's repository mode, in which a question is asked about a folder picked from a
 * filtered list or a folder chooser. The question's text is held by RepositoryQuestion: the editor
 * session writes edits to it, and opening the mode loads it back into the editor. Both ways of
 * picking a folder look at folder() afterwards and close the list only if one is set. Key routing
 * reads libraryOpen_ and choosingRepository_, so both have to match what is on screen.
 */
#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "services/editing/PaletteTextSession.h"
#include "services/palette/CommandPaletteController.h"
#include "services/palette/RepositoryQuestion.h"

namespace scrivlet {

PaletteTextSession& CommandPaletteController::questionEditor()
{
    requireMainThread();
    if (!questionEditor_) {
        // The session is a child of this controller. The guarded pointer makes its callbacks do
        // nothing, or answer false, once the controller is gone.
        const QPointer self(this);
        questionEditor_ = new PaletteTextSession(
            QString(), QStringLiteral("Repository question"), false,
            [self](const QString& text) {
                if (self) {
                    self->repositoryQuestion_->setQuestion(text);
                }
            },
            [self](const QString& selector) { return self && self->routeTextCommand(selector); },
            // Refused without a message: the field simply keeps its text.
            [self](const QString& text) {
                return self && text::utf8ByteCount(text) <= RepositoryQuestion::kMaximumQuestionBytes &&
                       !text::containsNul(text);
            },
            clock(), this);
    }
    return *questionEditor_;
}

void CommandPaletteController::setLibraryOpen(bool open)
{
    requireMainThread();
    assign(libraryOpen_, open, &CommandPaletteController::libraryOpenChanged);
}

void CommandPaletteController::setRepositoryFilter(const QString& filter)
{
    requireMainThread();
    assign(repositoryFilter_, filter, &CommandPaletteController::repositoryFilterChanged);
}

void CommandPaletteController::openRepositoryQuestion(bool startNew)
{
    requireMainThread();
    abandonSavedSelection();
    RepositoryQuestion& question = *repositoryQuestion_;
    // Begins anew only if asked to, if a query was typed, or if there is neither an agent nor a
    // text to return to. Otherwise, and while a question runs, the present one is reopened.
    if (!question.running() &&
        (startNew || !query_.isEmpty() || (!question.agentID() && question.question().isEmpty()))) {
        // Typing the start of the command's name asks for an empty question.
        static const QString command = QStringLiteral("ask a repository");
        // "ask" has three graphemes and starts the command, so the question begins empty. "as" is
        // too short and "ask why" is no start of it, so both become the question's text.
        const bool namesCommand = text::graphemeCount(query_) >= 3 && command.startsWith(query_.toLower());
        question.begin(startNew || namesCommand ? QString() : query_);
    }
    setLibraryOpen(false);
    setMode(PaletteMode::repository());
    // Read back from the question and not from query_, so a question that was kept or is still
    // running shows its own text.
    questionEditor().replace(question.question(), Uuid::generate());
    resize();
    focusEditor();
}

void CommandPaletteController::openRepositoryLibrary()
{
    requireMainThread();
    // The folder list stays shut while a question runs and while an answer is shown.
    if (mode_.kind() != PaletteMode::Kind::Repository || repositoryQuestion_->running() ||
        repositoryQuestion_->answer()) {
        return;
    }
    setRepositoryFilter(QString());
    setLibraryOpen(true);
}

void CommandPaletteController::selectRepository(const QString& path)
{
    requireMainThread();
    repositoryQuestion_->selectEntry(path);
    // A folder that moved keeps the list open; the question says why.
    if (repositoryQuestion_->folder()) {
        closeRepositoryLibrary();
    }
}

void CommandPaletteController::acceptRepositoryFilter()
{
    requireMainThread();
    const auto matches = repositoryQuestion_->library().matching(repositoryFilter_);
    // Only a single match is accepted; with none or several, nothing happens and the list stays as
    // it is.
    if (matches.size() == 1) {
        selectRepository(matches.front().path);
    }
}

void CommandPaletteController::closeRepositoryLibrary()
{
    requireMainThread();
    setLibraryOpen(false);
    focusEditor();
}

void CommandPaletteController::browseRepository()
{
    requireMainThread();
    if (!panelExists() || !panel_.chooseFolder || choosingRepository_ || repositoryQuestion_->running()) {
        return;
    }
    // Set before the chooser is called, in case it answers at once. While it is set, handleKey
    // passes every key on and a second chooser is refused.
    choosingRepository_ = true;
    panel_.chooseFolder([self = QPointer(this)](std::optional<QString> path) {
        if (!self) {
            return;
        }
        // Cleared before the path is looked at, so a cancelled choice also gives the keys back to
        // the palette.
        self->choosingRepository_ = false;
        if (path) {
            self->repositoryQuestion_->chooseFolder(*path);
            if (self->repositoryQuestion_->folder()) {
                self->setLibraryOpen(false);
            }
        }
        // The palette may have been hidden while the chooser was open.
        if (self->isVisible()) {
            self->focusEditor();
        }
    });
}

} // namespace scrivlet
