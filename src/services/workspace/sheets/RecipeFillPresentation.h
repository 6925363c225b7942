#pragma once

#include "models/prompts/RecipeModels.h"
#include "services/workspace/sheets/RecipeFillForm.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

namespace scrivlet {

// Why a recipe fill cannot be rendered or opened, as the user reads it.
// `templateText` is the captured revision's template, which names the line
// and column of a parse issue.
QString recipeFillIssueGuidance(const RecipeFillForm::Issue& issue, std::optional<QStringView> templateText);

// What the recipe fill sheet shows and allows for one state of its form and
// of the recipe store, worked out without any widget. The preview renders
// the form each time it is read.
struct RecipeFillPresentation {
    static constexpr qsizetype kValueLimitBytes = RecipeTemplate::kMaxValueBytes;
    static constexpr qsizetype kRenderedLimitBytes = RecipeTemplate::kMaxRenderedBytes;
    static constexpr qsizetype kPreviewLimitBytes = 4'096;

    struct Variable {
        QString name;
        // "N / 65536 UTF-8 bytes" of the value typed so far (0 before any).
        QString byteCaption;
        bool operator==(const Variable&) const = default;
    };

    // `recipes` and `hasCommittedSnapshot` are the store's: a captured recipe
    // missing from a committed list was deleted from the library.
    static RecipeFillPresentation read(const RecipeFillForm& form, bool hasCommittedSnapshot,
                                       const std::vector<Recipe>& recipes);
    // The longest prefix of whole Unicode scalars of at most 4096 UTF-8 bytes.
    static QString previewPrefix(QStringView text);

    QString recipeName;
    // "Immutable revision N · inputs stay in this form until you open a session".
    QString revisionLine;
    QString revisionAccessibleName;
    bool isOrphaned = false;
    // A valid template without variables.
    bool showsNoVariables = false;
    QList<Variable> variables;
    bool valuesEditable = true;
    // The rendered text's header, prefix and cut note, when it renders.
    std::optional<QString> previewHeader;
    std::optional<QString> previewText;
    std::optional<QString> previewCutNote;
    // What still keeps it from rendering, while the form holds no issue of its own.
    std::optional<QString> previewIssue;
    // The form's own issue, in the warning colour.
    std::optional<QString> issue;
    // The variable that issue is about, when it names one of the template's:
    // its field is where the keys go after a refused open.
    std::optional<QString> issueVariable;
    bool openEnabled = false;

    bool operator==(const RecipeFillPresentation&) const = default;
};

} // namespace scrivlet
