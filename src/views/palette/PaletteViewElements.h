#pragma once

#include "components/FocusRing.h"
#include "components/ScrivletTheme.h"

#include <QAbstractButton>
#include <QFont>
#include <QString>

#include <vector>

class QBoxLayout;
class QHBoxLayout;
class QScrollArea;
class QWidget;

namespace scrivlet {

// A button without chrome whose label is plain text in one kit font.
class PalettePlainButton final : public QAbstractButton {
    Q_OBJECT

public:
    PalettePlainButton(const QString& title, const QFont& font, AdaptiveColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont font_;
    AdaptiveColor color_;
};

// The palette's small shared pieces. Each returns a new widget, owned by the
// caller's layout; every text is plain text.
namespace PaletteElements {

// How far a focus ring reaches outside its control: the room a row leaves
// around its controls so that no ring is cut.
inline constexpr int kFocusRingRoom = FocusRing::kRoom;

// The text that stands for a named symbol ("magnifyingglass", "pin",
// "pin.fill", "pin.slash", "hourglass", "checkmark", "diamond.fill",
// "exclamationmark.circle", "info.circle", "minus.circle"), drawn in a font
// the desktop always has.
QString symbol(const QString& name);

// "‹/›" in amber ink.
QWidget* glyph();
// A short eyebrow tag; accented ones are amber on the selection wash.
QWidget* badge(const QString& text, bool accented);
// An eyebrow heading such as "PINNED" across the list.
QWidget* sectionLabel(const QString& title);
// A symbol and a secondary line across the list.
QWidget* statusLine(const QString& text, const QString& symbolName);
// The controller's one guidance line, without side padding.
QWidget* guidanceText(const QString& text);
// A 1-point rule in the border colour.
QWidget* separator();
// The job coordinator's storage status on the selection wash, selectable.
QWidget* storageBanner(const QString& text);
// A row of widgets that scrolls sideways without a scroll bar, the card
// showing through.
QScrollArea* sideways(QWidget* row, int height);
// A view's body that scrolls up and down when it holds more than the panel
// shows, the card showing through; give it its content with setWidget. A
// line of text its edges cut is not painted.
// Neither scroll area is a Tab stop of its own: the controls in it are.
QScrollArea* scrollingBody();
// The 44-point header row at the top of a palette view, added to `column`;
// the caller fills the returned row.
QHBoxLayout* headerRow(QBoxLayout* column, int spacing);
// Does now what the event loop would do next for the layouts under `root`:
// shows the widgets just added and passes every show, hide and removal up
// through the layouts above it, so that their sizes are current.
void settleLayouts(QWidget* root);
// The height `content` takes laid out at `width`: what a scroll area holding
// it needs to show it whole. Measures the layouts as they stand: settle them
// first.
int laidOutHeight(QWidget* content, int width);

} // namespace PaletteElements

} // namespace scrivlet
