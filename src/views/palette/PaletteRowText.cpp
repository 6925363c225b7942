/*
 * Builds the strings a palette search row shows, along with its height, selected state, pinned
 * heading and the agent link's wording. The functions hold no state: each call reads the
 * controller, the settings and the job coordinator afresh, so a changed state shows once the
 * caller asks again. text() branches on the row's kind and takes the longer previews from small
 * helpers, while the other functions answer one question each and can be called in any order.
 */
#include "views/palette/PaletteRowText.h"

#include "services/jobs/ImprovementJobCoordinator.h"
#include "models/common/PlatformWording.h"
#include "services/palette/RepositoryQuestion.h"
#include "stores/SettingsStore.h"

#include <QTextBoundaryFinder>

namespace scrivlet::PaletteRows {

using Row = CommandPaletteController::SearchRow;

// Counts grapheme clusters rather than code units, so an accent or a multi-part emoji is not split
// from its base. For "e" plus a combining accent plus "a" with a count of 1, the first boundary
// lies at 2 and both units of the accented letter are kept. A count of zero or less gives an empty
// text.
QString prefixCharacters(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        // The finder answers -1 once it is past the end: "ab" with a count of 3 meets boundaries 1
        // and 2, then -1, and comes back whole.
        if (next < 0) {
            return text;
        }
        end = next;
        ++taken;
    }
    return text.left(end);
}

namespace {

QString instructionName(const CommandPaletteController& palette)
{
    const auto instruction = palette.instruction();
    return instruction ? instruction->name : QStringLiteral("Choose an instruction");
}

QString resultPreview(const CommandPaletteController& palette, const ImprovementJobCoordinator& jobs)
{
    // The coordinator's last result wins; the one the palette displays is only the fallback.
    const std::optional<LastResultRecord>& record = jobs.lastResult() ? jobs.lastResult() : palette.displayedResult();
    if (!record) {
        return {};
    }
    const auto output = record->selectedOutput();
    return output ? prefixCharacters(output->text, 100) : QString();
}

QString repositoryPreview(const CommandPaletteController& palette)
{
    const RepositoryQuestion* question = palette.repositoryQuestion();
    // Tested first, so a running question hides an earlier answer, whatever has been typed.
    if (question && question->running()) {
        return QStringLiteral("Question in progress");
    }
    if (palette.query().isEmpty() && question && question->answer()) {
        return QStringLiteral("View your last repository answer");
    }
    return QStringLiteral("Choose a local folder and ask an agent");
}

} // namespace

PaletteRowText text(const Row& row, const CommandPaletteController& palette, const SettingsStore& settings,
                    const ImprovementJobCoordinator& jobs)
{
    PaletteRowText out;
    switch (row.kind) {
    case Row::Kind::Saved: {
        // A Saved row must carry its prompt: it is dereferenced here without a test.
        const PaletteSavedPrompt& prompt = *row.prompt;
        const auto slot = prompt.slot();
        out.key = PaletteKeyboardRule::label(slot);
        out.title = prompt.name;
        out.preview = prompt.topic ? *prompt.topic + QStringLiteral(" \u00B7 ") + prompt.preview : prompt.preview;
        out.meta = slot ? QStringLiteral("slot ") + slot->rawValue() : QStringLiteral("unpinned");
        out.height = palette.query().isEmpty() ? 36 : 38;
        break;
    }
    case Row::Kind::Result:
        // The braces leave out the height, so it falls back to the struct's default of 38.
        out = {QStringLiteral("\u2713"), QStringLiteral("Result ready"), resultPreview(palette, jobs),
               QStringLiteral("open")};
        break;
    case Row::Kind::Draft: {
        const auto& pending = settings.settings().pendingDraft;
        out = {QStringLiteral("\u21B3"), QStringLiteral("Continue draft"),
               pending ? prefixCharacters(pending->text, 100) : QString(), linuxKeyGlyphs(u"\u2318D")};
        break;
    }
    case Row::Kind::Improve:
        out = {QStringLiteral("\u2726"), QStringLiteral("Improve as new prompt"),
               instructionName(palette) + QStringLiteral(" \u00B7 ") + palette.targetLabel(),
               linuxKeyGlyphs(u"\u2318\u23CE")};
        break;
    case Row::Kind::Repository:
        out = {QStringLiteral("?"), QStringLiteral("Ask a Repository\u2026"), repositoryPreview(palette), QString()};
        break;
    }
    return out;
}

bool isSelected(const Row& row, std::size_t index, const std::optional<QString>& selectedRowID)
{
    // A selection that matches no listed row leaves every row unselected; the first row stands in
    // only when there is no selection at all.
    return selectedRowID ? *selectedRowID == row.id() : index == 0;
}

bool headsPinnedBlock(const Row& row, const CommandPaletteController& palette)
{
    if (row.kind != Row::Kind::Saved || !palette.query().isEmpty()) {
        return false;
    }
    // The loop ends at the first prompt with a binding. With A unbound and B and C bound, the
    // heading stands before B alone; with none bound it stands nowhere.
    for (const PaletteSavedPrompt& prompt : palette.savedPrompts()) {
        if (prompt.binding) {
            return prompt.rowIdentity() == row.prompt->rowIdentity();
        }
    }
    return false;
}

std::pair<QString, QString> agentLink(const std::optional<ImprovementRecovery>& recovery)
{
    if (!recovery) {
        return {QStringLiteral("Set Up Agents"), QStringLiteral("Set up agents for Improve")};
    }
    QString title;
    switch (recovery->action) {
    case ImprovementRecovery::Action::Setup:
        title = QStringLiteral("Set Up Agents");
        break;
    case ImprovementRecovery::Action::Settings:
        title = QStringLiteral("Open Agent Settings");
        break;
    case ImprovementRecovery::Action::NativeAuthentication:
        title = QStringLiteral("Review Sign-In");
        break;
    case ImprovementRecovery::Action::InspectProject:
        title = QStringLiteral("Review Project Access");
        break;
    }
    return {title, title};
}

} // namespace scrivlet::PaletteRows
