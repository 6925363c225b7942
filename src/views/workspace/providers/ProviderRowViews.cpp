/*
 * Builds and paints the rows of the providers list, with the mark, badges and buttons inside them.
 * Both row views follow one plan: a painted frame fills the view, a wrapping layout in the frame
 * holds a lead of mark and info, and the buttons trail it. The row models are read once, in the
 * constructors, and a click goes out through the callback given there, so a view is replaced
 * rather than updated when its data changes. Colours are resolved while painting, against the
 * widget being painted. Widgets are mostly made without a parent and get one when a layout takes
 * them.
 */
#include "views/workspace/providers/ProviderRowViews.h"

#include "components/AccessibleInterfaces.h"
#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/StyledButton.h"
#include "components/WrappingRow.h"
#include "components/workspace/FocusKeeper.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPainter>

#include <cmath>
#include <memory>

namespace scrivlet {


namespace {

// Shared by the frame and the glyph square, so their corners match; the dashed border derives its
// own radius from it.
constexpr double kProviderRowRadius = 6;

// The switch has no default, so a compiler that checks enum switches can point out a tone added
// later. The return after it covers a value outside the enumerators and gives the tertiary colour.
AdaptiveColor providerBadgeColor(ProviderBadgeTone tone)
{
    switch (tone) {
    case ProviderBadgeTone::Success: return ScrivletTheme::Colors::success;
    case ProviderBadgeTone::Secondary: return WorkspaceColors::fg2;
    case ProviderBadgeTone::Tertiary: return WorkspaceColors::fg3;
    case ProviderBadgeTone::Error: return ScrivletTheme::Colors::error;
    }
    return WorkspaceColors::fg3;
}

// The frame's content: 13 points above and below, 16 at the sides, children
// centred and 12 points apart. The mark and the info take the row's width
// up to the actions; where the info's first line would not have its whole
// width beside them, the actions go on below it, at the row's end, so that
// no name is cut while a button keeps its room.
WrappingRowLayout* providerRowContentLayout(QWidget* frame)
{
    auto* layout = new WrappingRowLayout(frame, 12);
    layout->setContentsMargins(16, 13, 16, 13);
    // The caller still has to add the lead with addFillingWidget() and, if there are any, the
    // buttons with addTrailingWidget().
    return layout;
}

// The mark, and beside it the info, centred on it.
QWidget* providerRowLead(QWidget* glyph, QWidget* info)
{
    auto* lead = new QWidget;
    auto* layout = new QHBoxLayout(lead);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(glyph, 0, Qt::AlignVCenter);
    // The stretch of 1 against the mark's 0 gives the info all the width the mark leaves.
    layout->addWidget(info, 1, Qt::AlignVCenter);
    return lead;
}

// Makes a small text line in one of two ways: kept to one line and cut in the middle, so both ends
// of a path stay visible, or wrapped over as many lines as it needs.
KitText* providerMetaLine(const QString& text, AdaptiveColor color, bool oneLine)
{
    auto* line = new KitText(text, Font::lpMeta(), color);
    if (oneLine) {
        line->setElideMode(Qt::ElideMiddle);
        // Ignored drops the text's own width from the layout's sums. Without it a long path would
        // ask for its full width and push the row wider instead of being cut.
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The whole path stays readable when the line is cut.
        setPlainToolTip(*line, text);
    } else {
        line->setWordWrap(true);
    }
    return line;
}

// Hands back two things: the column widget as the result and its layout through the reference,
// which is overwritten whatever it held. The caller fills the layout and places the widget.
QWidget* providerVerticalStack(QVBoxLayout*& layout, int spacing)
{
    auto* column = new QWidget;
    layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return column;
}

} // namespace

// MARK: frame

ProviderRowFrame::ProviderRowFrame(AdaptiveColor fill, AdaptiveColor border, bool dashed, QWidget* parent)
    : QWidget(parent), fill_(fill), border_(border), dashed_(dashed)
{
}

// Paints the fill first and the line over it. The solid line is left to the kit; the dashed one is
// drawn here with a pen of its own.
void ProviderRowFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    kit::fillRoundedRect(painter, rect(), kProviderRowRadius, fill_.resolve(*this));
    if (!dashed_) {
        kit::strokeRoundedRect(painter, rect(), kProviderRowRadius, border_.resolve(*this), 1.0);
        return;
    }
    QPen pen(border_.resolve(*this), 1.0);
    // Dashes of 5 points and gaps of 4, in units of the 1-point line.
    pen.setDashPattern({5, 4});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The line's centre runs half a point inside the edge, so its radius is smaller by the same
    // half: 6 - 0.5 = 5.5.
    const double radius = kProviderRowRadius - 0.5;
    // A 1-point pen covers half a point on each side of its path. In a frame 100 wide the path
    // runs from 0.5 to 99.5 and the line covers 0 to 100, so nothing is clipped at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// MARK: glyph

ProviderGlyphSquare::Look ProviderGlyphSquare::installedLook(std::uint32_t colorHex)
{
    // One colour serves glyph, fill and border; only the opacities, 0.08 for the fill and 0.2 for
    // the border, set them apart. The values are given in the order Look declares its fields.
    const AdaptiveColor color = ScrivletWorkspaceTheme::providerColor(colorHex);
    return Look{color, color, 0.08, color, 0.2};
}

ProviderGlyphSquare::Look ProviderGlyphSquare::absentLook()
{
    return Look{WorkspaceColors::fg3, WorkspaceColors::fg3, 0.18, WorkspaceColors::fg4, 1};
}

// Differs from absentLook() only in the glyph, which takes fg2 instead of fg3; square and border
// are the same.
ProviderGlyphSquare::Look ProviderGlyphSquare::detectedLook()
{
    return Look{WorkspaceColors::fg2, WorkspaceColors::fg3, 0.18, WorkspaceColors::fg4, 1};
}

ProviderGlyphSquare::ProviderGlyphSquare(const QString& glyph, Look look, QWidget* parent)
    : QWidget(parent), glyph_(glyph), look_(look)
{
    setFont(Font::lpMeta());
    // Fixed both ways holds the widget at its 32 by 32 size hint, so a layout cannot stretch the
    // square.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The glyph is only painted, so the accessible name is what a screen reader has to read.
    setAccessibleName(glyph);
}

void ProviderGlyphSquare::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    kit::fillRoundedRect(painter, rect(), kProviderRowRadius,
                         kit::withOpacity(look_.fill.resolve(*this), look_.fillOpacity));
    kit::strokeRoundedRect(painter, rect(), kProviderRowRadius,
                           kit::withOpacity(look_.border.resolve(*this), look_.borderOpacity), 1.0);
    // The glyph is drawn at full strength; the look's opacities apply to the fill and the border
    // alone.
    painter.setPen(look_.glyph.resolve(*this));
    painter.setFont(font());
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, glyph_);
}

// MARK: title run

ProviderTitleRun::ProviderTitleRun(const QString& name, const QString& note, QWidget* parent)
    : QWidget(parent), name_(name), note_(note)
{
    // Both strings are painted by hand in paintEvent(), so the role and the joined text are set
    // here for assistive tools.
    readAs(*this, QAccessible::StaticText);
    setAccessibleName(text());
    // The height stays at sizeHint(), while the width may shrink down to minimumSizeHint(), where
    // paintEvent() cuts the text.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The widths add up, but the height takes the larger ascent and the larger descent, since both
// parts stand on one baseline. With ascents 12 and 10 and descents 3 and 4 the height is 12 + 4 =
// 16, more than either font needs alone. Rounding up keeps a fraction of a point from cutting the
// text.
QSize ProviderTitleRun::sizeHint() const
{
    const QFontMetricsF name(Font::lpRowStrong());
    const QFontMetricsF note(Font::lpLabel());
    const double width = name.horizontalAdvance(name_) + note.horizontalAdvance(note_);
    const double ascent = std::max(name.ascent(), note.ascent());
    const double descent = std::max(name.descent(), note.descent());
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(ascent + descent)));
}

// Lets a long run shrink to 40 points without forcing a short one up to it: a run 200 wide may go
// down to 40, one 30 wide keeps 30.
QSize ProviderTitleRun::minimumSizeHint() const
{
    return QSize(std::min(sizeHint().width(), 40), sizeHint().height());
}

void ProviderTitleRun::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFontMetricsF nameMetrics(Font::lpRowStrong());
    const QFontMetricsF noteMetrics(Font::lpLabel());
    // The same larger ascent that sizeHint() counts, so the text fits the height asked for there.
    const double baseline = std::max(nameMetrics.ascent(), noteMetrics.ascent());
    // A narrow row cuts the note first, then the name.
    const double available = width();
    const QString name = nameMetrics.elidedText(name_, Qt::ElideRight, available);
    const double nameWidth = nameMetrics.horizontalAdvance(name);
    painter.setFont(Font::lpRowStrong());
    painter.setPen(WorkspaceColors::fg1.resolve(*this));
    painter.drawText(QPointF(0, baseline), name);
    // What the name leaves is the note's room. In a width of 100 a name of 80 leaves 20 for the
    // note; a name of 120 is cut itself, and the comparison below then drops the note altogether.
    const double left = available - nameWidth;
    if (name == name_ && left > 0) {
        painter.setFont(Font::lpLabel());
        painter.setPen(WorkspaceColors::fg3.resolve(*this));
        painter.drawText(QPointF(nameWidth, baseline), noteMetrics.elidedText(note_, Qt::ElideRight, left));
    }
}

// MARK: scanning face

ProvidersScanningFace::ProvidersScanningFace(const QString& label, QWidget* parent)
    : QWidget(parent), spinner_(new NeonSpinner), label_(new KitText(label, Font::lpLabel(), WorkspaceColors::fg1))
{
    const SurfaceButtonStyle style;
    const QMarginsF padding = style.padding();
    auto* layout = new QHBoxLayout(this);
    // The button style's padding is reused so the face takes the button's shape; the casts drop
    // any fraction of a point.
    layout->setContentsMargins(static_cast<int>(padding.left()), static_cast<int>(padding.top()),
                               static_cast<int>(padding.right()), static_cast<int>(padding.bottom()));
    layout->setSpacing(8);
    layout->addWidget(spinner_, 0, Qt::AlignVCenter);
    layout->addWidget(label_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
    // A disabled button: it takes no clicks and reads as one that cannot be pressed.
    setEnabled(false);
    // An opacity effect covers the widget together with its children, so the spinner and the label
    // dim with the face. Opacity set on the painter in paintEvent() would reach only the face.
    auto* dim = new QGraphicsOpacityEffect(this);
    const ButtonState disabled{false, false, false};
    dim->setOpacity(style.look(disabled, ScrivletTheme::appearanceOf(*this), palette()).opacity);
    setGraphicsEffect(dim);
}

// Paints only the fill and border of the button; the spinner and label are child widgets and draw
// themselves over it. The look's opacity is not used here, because the graphics effect already
// applies it and a second time would dim the face twice.
void ProvidersScanningFace::paintEvent(QPaintEvent*)
{
    const SurfaceButtonStyle style;
    const ButtonState disabled{false, false, false};
    const ButtonLook look = style.look(disabled, ScrivletTheme::appearanceOf(*this), palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    kit::fillRoundedRect(painter, rect(), style.cornerRadius(), look.fill);
    kit::strokeRoundedRect(painter, rect(), style.cornerRadius(), look.border, 1.0);
}

// MARK: provider row

ProviderRowView::ProviderRowView(const ProviderRow& row, std::function<void(ProviderRowAction)> onAction,
                                 QWidget* parent)
    : QWidget(parent), row_(row),
      frame_(new ProviderRowFrame(row.needsAuthentication ? ScrivletTheme::Colors::errorBg
                                                          : ScrivletTheme::Colors::elevated,
                                  row.needsAuthentication ? ScrivletTheme::Colors::errorLine
                                                          : ScrivletTheme::Colors::borderSubtle,
                                  false))
{
    // The id in the name tells the rows apart when one is looked up by object name.
    setObjectName(QStringLiteral("providerRow-") + row.id);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame_);
    WrappingRowLayout* layout = providerRowContentLayout(frame_);

    const ProviderGlyphSquare::Look glyphLook =
        row.installed ? ProviderGlyphSquare::installedLook(row.colorHex) : ProviderGlyphSquare::absentLook();

    QVBoxLayout* infoLayout = nullptr;
    QWidget* info = providerVerticalStack(infoLayout, 3);
    // The badges go on below the name before the name is cut.
    auto* title = new QWidget;
    title->setObjectName(QStringLiteral("providerTitleLine"));
    auto* titleLine = new WrappingRowLayout(title, 8);
    auto* name = new KitText(row.name, Font::lpRowStrong(), WorkspaceColors::fg1);
    name->setObjectName(QStringLiteral("providerName"));
    name->setElideMode(Qt::ElideRight);
    titleLine->addWidget(name);
    auto* badge = new PillBadge(row.badgeText, providerBadgeColor(row.badgeTone));
    badge->setObjectName(QStringLiteral("providerStatusBadge"));
    titleLine->addWidget(badge);
    if (row.isDefault) {
        auto* mark = new PillBadge(ProviderScreenText::defaultBadge(), ScrivletTheme::Colors::amberInk);
        mark->setObjectName(QStringLiteral("providerDefaultBadge"));
        titleLine->addWidget(mark);
    }
    infoLayout->addWidget(title);
    // A caption is kept to one line and cut; other detail is a message and wraps, so it can be
    // read whole. Without detail no line is added, so no gap is left either.
    if (row.detail) {
        KitText* detail = row.detailIsCaption ? providerMetaLine(*row.detail, WorkspaceColors::fg3, true)
                                              : providerMetaLine(*row.detail, WorkspaceColors::fg2, false);
        detail->setObjectName(QStringLiteral("providerDetail"));
        infoLayout->addWidget(detail);
    }
    if (row.authenticationDetail) {
        KitText* detail = providerMetaLine(*row.authenticationDetail, WorkspaceColors::fg2, false);
        detail->setObjectName(QStringLiteral("providerAuthenticationDetail"));
        infoLayout->addWidget(detail);
    }
    layout->addFillingWidget(providerRowLead(new ProviderGlyphSquare(row.glyph, glyphLook), info));

    // Makes one button, wires it and records it in buttons_ for actionButton(). It captures the
    // constructor's locals by reference, so it must not be kept beyond the constructor.
    const auto makeButton = [&](ProviderRowAction action) {
        std::unique_ptr<ButtonStyle> style;
        if (action == ProviderRowAction::CopyLoginCommand) {
            style = std::make_unique<SurfaceButtonStyle>();
        } else {
            style = std::make_unique<GhostButtonStyle>();
        }
        auto* button = new StyledButton(ProviderScreenText::actionTitle(action), std::move(style));
        // Every row has its copy of these: read with the provider they act on.
        button->setAccessibleName(row.name + QStringLiteral(": ") + ProviderScreenText::actionTitle(action));
        // This inner lambda copies the callback and the action, since it outlives the constructor.
        // The callback must not be empty: calling an empty std::function throws.
        connect(button, &QAbstractButton::clicked, this, [onAction, action] { onAction(action); });
        // Each decides at once or replaces the clipboard: the keys never land
        // on it after another row's action.
        markConsequential(*button);
        buttons_.append({action, button});
        return button;
    };
    // Leaving before the container is made keeps an empty trailing widget out of the layout.
    // buttons_ then stays empty and actionButton() finds nothing.
    if (row.actions.isEmpty()) {
        return;
    }
    auto* actions = new QWidget;
    actions->setObjectName(QStringLiteral("providerActions"));
    QBoxLayout* actionsLayout = nullptr;
    // A row that needs a sign-in stacks its buttons at the right, 6 points apart; other rows set
    // them side by side, 12 apart.
    if (row.needsAuthentication) {
        actionsLayout = new QVBoxLayout(actions);
        actionsLayout->setSpacing(6);
    } else {
        actionsLayout = new QHBoxLayout(actions);
        actionsLayout->setSpacing(12);
    }
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    for (const ProviderRowAction action : row.actions) {
        actionsLayout->addWidget(makeButton(action), 0,
                                 row.needsAuthentication ? Qt::AlignRight : Qt::AlignVCenter);
    }
    layout->addTrailingWidget(actions);
}

// Walks the few recorded pairs and gives the first button of that action, or null when the row
// does not offer it, so callers have to check.
StyledButton* ProviderRowView::actionButton(ProviderRowAction action) const
{
    for (const auto& [offered, button] : buttons_) {
        if (offered == action) {
            return button;
        }
    }
    return nullptr;
}

// MARK: detected row

DetectedProviderRowView::DetectedProviderRowView(const DetectedProviderRow& row, std::function<void()> onAdd,
                                                 QWidget* parent)
    : QWidget(parent), row_(row),
      frame_(new ProviderRowFrame(ScrivletTheme::Colors::elevated, ScrivletTheme::Colors::border, true)),
      add_(new StyledButton(ProviderScreenText::add(), std::make_unique<SurfaceButtonStyle>()))
{
    // A prefix of its own keeps this view's name distinct from that of a ProviderRowView with the
    // same id.
    setObjectName(QStringLiteral("detectedProviderRow-") + row.id);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame_);
    WrappingRowLayout* layout = providerRowContentLayout(frame_);

    QVBoxLayout* infoLayout = nullptr;
    QWidget* info = providerVerticalStack(infoLayout, 3);
    // Name and suffix are one painted run here, so a narrow row cuts the text, whereas
    // ProviderRowView moves its badges to the next line.
    infoLayout->addWidget(new ProviderTitleRun(row.name, ProviderScreenText::detectedSuffix()));
    KitText* caption = providerMetaLine(row.caption, WorkspaceColors::fg3, true);
    caption->setObjectName(QStringLiteral("providerDetail"));
    infoLayout->addWidget(caption);
    layout->addFillingWidget(
        providerRowLead(new ProviderGlyphSquare(row.glyph, ProviderGlyphSquare::detectedLook()), info));
    // The connection keeps its own copy of onAdd, which must not be empty, and ends with this
    // view.
    connect(add_, &QAbstractButton::clicked, this, [onAdd] { onAdd(); });
    markConsequential(*add_);
    layout->addTrailingWidget(add_);
}

} // namespace scrivlet
