#pragma once

#include "models/palette/RepositoryLibrary.h"

#include <QList>
#include <QString>

#include <optional>

namespace scrivlet {

class CommandPaletteController;

// What the palette's repository section shows, worked out afresh from the
// palette and its repository question at every redraw: the face, the header,
// the folder controls, when Ask can be pressed, and the library list.
struct PaletteRepositoryContent {
    // The library while it is open; else the question form until a question
    // runs or an answer is held, then the answer.
    enum class Face { Library, Question, Answer };

    static const QString& placeholder();
    static const QString& note();

    Face face = Face::Question;
    // "Repository Library" or "Ask a Repository".
    QString title;

    // The question's folder path, when it has one.
    std::optional<QString> folderPath;
    // The folder is the library's pinned path.
    bool folderIsDefault = false;
    // The pin (and every forget) control stands only while the library can
    // be written; the pin also needs a folder.
    bool showsPin = false;
    bool showsForget = false;
    QString pinTitle;
    // The named symbol beside the pin title.
    QString pinSymbol;
    // Shown under the folder line for a folder that is the root, the home
    // folder or one above it.
    std::optional<QString> scopeWarning;
    bool agentsMissing = false;
    bool askEnabled = false;
    // The question is the empty string (white space alone hides it).
    bool placeholderShown = false;

    // The library entries whose names match the filter, in library order,
    // and the line that stands in for an empty list.
    QList<RepositoryLibrary::Entry> matches;
    std::optional<QString> emptyListText;
    std::optional<QString> pinnedPath;

    bool isDefault(const RepositoryLibrary::Entry& entry) const { return pinnedPath == entry.path; }

    // `homeDirectory` is the user's home folder, for the scope warning.
    static PaletteRepositoryContent of(const CommandPaletteController& palette, const QString& homeDirectory);
};

} // namespace scrivlet
