#pragma once

#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCloseEvent;
class QFont;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace scrivlet {

class KitText;
class RecipeLiteralTextEditor;
class RoundedSurface;
class SelectableText;

// The pieces the Workspace's sheets are built from.

// How a sheet is drawn: dark whatever the Workspace shows (the sheets that
// edit a saved prompt's text: Edit a Copy, Fill Recipe, the recipe editor),
// or in the Workspace's own look.
enum class SheetLook { Dark, Workspace };

// A Workspace sheet: drawn on the Workspace's background, laid out as one
// column inside its margins. On a screen shorter than it, it is shown inside
// the screen's free area and its scroll area gives up the difference, so its
// title bar and buttons stay in reach.
class WorkspaceSheet : public QWidget {
    Q_OBJECT

public:
    // The lines of text a user reads now, in order (not the controls' titles).
    QStringList shownTexts() const;

    // Takes the look of `workspace`, the window it is shown on, now and each
    // time that window's look changes; a dark sheet stays dark.
    void followLook(QWidget& workspace);

    // Where the keys go when the control that had them goes and nothing
    // beside it may take them; none leaves them on the sheet.
    virtual QWidget* keysFallback() const { return nullptr; }

protected:
    explicit WorkspaceSheet(SheetLook look, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // Titles the window and lays a column over it, `margin` points inside its edges.
    QVBoxLayout* layOutSheet(const QString& title, int margin);
    // Puts the sheet's form in its scroll area. Tab wraps round from the
    // buttons below to a field scrolled out of view.
    void scrollForm(QScrollArea& scroll, QWidget* form);

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    SheetLook look_;
};

// Word-wrapped text: a fixed line, or one the sheet fills in as it shows.
KitText* sheetText(const QString& text, const QFont& font, AdaptiveColor color, QWidget* parent = nullptr);
SelectableText* sheetSelectableText(const QFont& font, AdaptiveColor color, QWidget* parent = nullptr);

// A column over the whole of `owner`, `top` points below its top edge.
QVBoxLayout* sheetColumn(QWidget* owner, int spacing, int top = 0);

template <typename Style, typename... Arguments>
StyledButton* sheetButton(const QString& title, Arguments... arguments)
{
    return new StyledButton(title, std::make_unique<Style>(arguments...));
}

// A rounded well in the depth colour, `padding` points round `content`, with
// an optional hairline inside it.
RoundedSurface* sheetWell(QWidget* content, int padding, bool outlined);
// The well holding a literal text editor takes the editor's focus and shows
// its ring; the editor gets the sheets' code font and editor colours.
void holdLiteralEditor(QWidget& well, RecipeLiteralTextEditor& editor);

// Sets a field's text only when it differs, so the caret stays put while typing.
void showFieldText(QLineEdit& field, const QString& text);

// A line that stands only while it has a text. Given `accessiblePrefix`, it
// is named by the prefix and the text.
void showSheetLine(KitText& line, const std::optional<QString>& text,
                   const std::optional<QString>& accessiblePrefix = std::nullopt);
void showSheetLine(SelectableText& line, const std::optional<QString>& text,
                   const std::optional<QString>& accessiblePrefix = std::nullopt);

// The scroll area round a sheet's form: its fields and buttons are the stops,
// the area shows no focus and no frame, never scrolls sideways, and lets the
// sheet's background show through.
QScrollArea* sheetScrollArea(QWidget* parent = nullptr);

// The window manager's close button is `cancel`, and the sheet stays until
// its host takes it down; the close the application sends as it quits goes
// through, as quitting is never refused.
void closeSheetAsCancel(QCloseEvent& event, const std::function<void()>& cancel);

} // namespace scrivlet
