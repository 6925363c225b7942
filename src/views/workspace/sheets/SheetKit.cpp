/*
 * Builds and styles the shared parts of the Workspace's sheets: wrapped text lines, columns,
 * wells, the form's scroll area, and the window base class that paints the background. layOutSheet
 * gives a sheet its title and single column, and scrollForm places its form. The look is set in
 * the constructor for a dark sheet and in followLook for one that copies the Workspace. Helpers
 * that refill text compare before they write, so a repeated call with the same text changes
 * nothing.
 */
#include "views/workspace/sheets/SheetKit.h"

#include "components/DialogPlacement.h"
#include "components/FocusRing.h"
#include "components/KitText.h"
#include "components/RoundedSurface.h"
#include "components/SelectableText.h"
#include "components/TabOrder.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace scrivlet {

namespace {

// Both showSheetLine overloads end here. With no text the line is hidden and its text emptied, so
// no old words stay behind; a text that is present but empty still shows the line.
template <typename Line>
void showSheetLineText(Line& line, const std::optional<QString>& text, const std::optional<QString>& accessiblePrefix)
{
    line.setVisible(text.has_value());
    if (const QString shown = text.value_or(QString()); line.text() != shown) {
        line.setText(shown);
    }
    // A prefix "Issue: " and a text "Name missing" give the name "Issue: Name missing". Without
    // either one the name is left as it is.
    if (text && accessiblePrefix) {
        line.setAccessibleName(*accessiblePrefix + *text);
    }
}

} // namespace

KitText* sheetText(const QString& text, const QFont& font, AdaptiveColor color, QWidget* parent)
{
    auto* line = new KitText(text, font, color, parent);
    line->setWordWrap(true);
    return line;
}

SelectableText* sheetSelectableText(const QFont& font, AdaptiveColor color, QWidget* parent)
{
    auto* line = new SelectableText(QString(), font, color, parent);
    line->setWordWrap(true);
    return line;
}

QVBoxLayout* sheetColumn(QWidget* owner, int spacing, int top)
{
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, top, 0, 0);
    column->setSpacing(spacing);
    return column;
}

RoundedSurface* sheetWell(QWidget* content, int padding, bool outlined)
{
    auto* well = new RoundedSurface(ScrivletWorkspaceTheme::Colors::depth, 6);
    if (outlined) {
        well->setOutline(ScrivletWorkspaceTheme::Colors::fg4);
    }
    // The layout makes the content a child of the well. The well itself has no parent yet, so the
    // caller must place it.
    auto* layout = new QVBoxLayout(well);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(content);
    return well;
}

void holdLiteralEditor(QWidget& well, RecipeLiteralTextEditor& editor)
{
    well.setFocusProxy(editor.textView());
    editor.textView()->setFont(ScrivletWorkspaceTheme::Fonts::codeLarge());
    editor.textView()->setColors(ScrivletWorkspaceTheme::editorColors);
    editor.textView()->showLeaveKeysHint();
    rizidezaFocusRing(&well, 6);
}

void showFieldText(QLineEdit& field, const QString& text)
{
    if (field.text() != text) {
        field.setText(text);
    }
}

void showSheetLine(KitText& line, const std::optional<QString>& text, const std::optional<QString>& accessiblePrefix)
{
    showSheetLineText(line, text, accessiblePrefix);
}

void showSheetLine(SelectableText& line, const std::optional<QString>& text,
                   const std::optional<QString>& accessiblePrefix)
{
    showSheetLineText(line, text, accessiblePrefix);
}

QScrollArea* sheetScrollArea(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    // The viewport is a widget with a background fill of its own, so turning off the area's fill
    // alone would not be enough.
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

WorkspaceSheet::WorkspaceSheet(SheetLook look, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), look_(look)
{
    // A dark sheet needs no window to copy, so its look is set at once; the Workspace look waits
    // for followLook.
    if (look_ == SheetLook::Dark) {
        ScrivletTheme::applyToWindow(*this, Appearance::Dark);
    }
}

void WorkspaceSheet::followLook(QWidget& workspace)
{
    if (look_ == SheetLook::Workspace) {
        ScrivletTheme::followOwnersLook(*this, workspace);
    }
}

QStringList WorkspaceSheet::shownTexts() const
{
    return scrivlet::shownTexts(*this);
}

QVBoxLayout* WorkspaceSheet::layOutSheet(const QString& title, int margin)
{
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(14);
    return column;
}

void WorkspaceSheet::scrollForm(QScrollArea& scroll, QWidget* form)
{
    // setWidget turns the form's background fill on, so the fill must be switched off after this
    // call, not before it.
    scroll.setWidget(form);
    keepFocusInView(*this, 16);
    // The sheet's own background shows through.
    form->setAutoFillBackground(false);
}

bool WorkspaceSheet::event(QEvent* event)
{
    // Here rather than in showEvent, which a sheet may take over; the size is
    // settled by now and the window not yet mapped.
    if (event->type() == QEvent::Show) {
        keepOnScreen(*this);
    }
    return QWidget::event(event);
}

void WorkspaceSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ScrivletWorkspaceTheme::Colors::abyss.resolve(*this));
}

void closeSheetAsCancel(QCloseEvent& event, const std::function<void()>& cancel)
{
    // A close from the window system is spontaneous. That event is ignored first, so the window
    // stays up, and cancel then decides what follows.
    if (!event.spontaneous()) {
        event.accept();
        return;
    }
    event.ignore();
    cancel();
}

} // namespace scrivlet
