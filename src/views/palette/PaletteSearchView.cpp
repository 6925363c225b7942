/*
 * Draws the palette's search mode as a fixed header with the search field over a scrolling list.
 * refresh() throws the list away and builds it anew from the controller when the query, the
 * prompts, the settings or other inputs change. It ends in applySelection(), which pairs the row
 * widgets with the controller's rows by index and tells each whether it is selected, accented or
 * loading. A change of selection or loading alone goes straight to applySelection(), so the
 * widgets and the scroll position survive it. Clicks and hovers change nothing here directly: they
 * call the controller, whose signals lead back to these two methods.
 */
#include "views/palette/PaletteSearchView.h"

#include "components/FocusRing.h"
#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/ScrivletTheme.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/editing/PaletteNativeEditor.h"
#include "views/palette/PaletteRowText.h"
#include "views/palette/PaletteViewElements.h"
#include "models/common/PlatformWording.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/palette/RepositoryQuestion.h"
#include "services/workspace/recipes/RecipeIssueGuidance.h"
#include "stores/SettingsStore.h"

#include <QHBoxLayout>
#include <QtMath>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace scrivlet {

namespace {

using Row = CommandPaletteController::SearchRow;

// How far the search text sits inside the box its focus ring outlines.
constexpr int kFieldInset = 8;

// A command chip: its title and, when given, the key, in a 5-point outline.
class Chip final : public QAbstractButton {
public:
    // The title is stored as the button's text, which sizeHint() and paintEvent() both read. Focus
    // comes by Tab alone, so clicking a chip does not take the keys from the search field.
    Chip(const QString& title, const QString& key, QWidget* parent = nullptr) : QAbstractButton(parent), key_(key)
    {
        setText(title);
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(title);
    }

    const QString& key() const { return key_; }

    QSize sizeHint() const override
    {
        // These sums must match the offsets in paintEvent(): 9 points on each side and 6 between
        // title and key. A title 50 wide with a key 20 wide gives 50 + 6 + 20 + 18 = 94; without a
        // key it is 68.
        const QFontMetricsF title(Font::lpLabel());
        double width = title.horizontalAdvance(text());
        double height = title.height();
        if (!key_.isEmpty()) {
            const QFontMetricsF meta(Font::lpMeta());
            width += 6 + meta.horizontalAdvance(key_);
            height = std::max(height, meta.height());
        }
        // Rounded up, since text widths are fractional and rounding down would cut the last
        // letter.
        return QSize(qCeil(width + 18), qCeil(height + 10));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        kit::strokeRoundedRect(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5,
                          ScrivletTheme::Colors::border.resolve(*this), 1);
        const QFontMetricsF title(Font::lpLabel());
        painter.setFont(Font::lpLabel());
        painter.setPen(ScrivletTheme::Colors::textPrimary.resolve(*this));
        const double titleWidth = title.horizontalAdvance(text());
        painter.drawText(QRectF(9, 0, titleWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        if (!key_.isEmpty()) {
            painter.setFont(Font::lpMeta());
            painter.setPen(ScrivletTheme::Colors::textSecondary.resolve(*this));
            // The rectangle runs past the right edge on purpose. The key is left-aligned, so only
            // its start matters, and sizeHint() has already made room for it.
            painter.drawText(QRectF(9 + titleWidth + 6, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
                             key_);
        }
        // Drawn last so that the ring lies over the thin outline.
        if (hasFocus()) {
            kit::strokeRoundedRect(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 5,
                              ScrivletTheme::Colors::focusRing.resolve(*this), 2);
        }
    }

private:
    QString key_;
};

} // namespace

// ---- PaletteSearchRow ----

PaletteSearchRow::PaletteSearchRow(QString rowID, QString key, QString title, QString preview, QString meta,
                                   int height, bool strongTitle, QWidget* parent)
    : QAbstractButton(parent), rowID_(std::move(rowID)), key_(std::move(key)), title_(std::move(title)),
      preview_(std::move(preview)), meta_(std::move(meta)), height_(height), strongTitle_(strongTitle)
{
    // The height comes from the caller and is fixed, so the list's layout can stretch a row in
    // width but never in height.
    setFixedHeight(height_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Rows never take the keyboard focus, which leaves typing in the search field. The selected
    // row is a matter of the controller's state, not of Qt's focus.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(title_ + QStringLiteral(". ") + preview_);
}

void PaletteSearchRow::setState(bool selected, bool accented, bool loading)
{
    // applySelection() calls this for each row whenever the selection moves, so without this test
    // the whole list would repaint instead of the rows that changed.
    if (selected == selected_ && accented == accented_ && loading == loading_) {
        return;
    }
    selected_ = selected;
    accented_ = accented;
    loading_ = loading;
    update();
}

QSize PaletteSearchRow::sizeHint() const
{
    // The 400 is a mere starting width, since the size policy lets the row expand.
    return QSize(400, height_);
}

void PaletteSearchRow::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    // applySelection() disables the rows while a prompt loads, and this test then keeps the
    // pointer from moving the highlight.
    if (hover_ && isEnabled()) {
        hover_();
    }
}

// Paints from left to right with x as the running edge, while the meta text is fixed at the right
// end. The title takes its room first and the preview gets what remains. In a row 600 wide with a
// 28-point key and a meta text 40 wide, x starts at 26 and the title at 66, and the meta text
// begins at 534. A title 200 wide then leaves the preview from 278 to 522, which is 244 points.
void PaletteSearchRow::paintEvent(QPaintEvent*)
{
    using namespace ScrivletTheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The highlight is inset 8 points from the list's edges.
    const QRectF label = QRectF(rect()).adjusted(8, 0, -8, 0);
    // Accented wins over selected. applySelection() sets it only together with selected, so the
    // amber fill replaces the wash and the text turns to the inverse colour to stay readable.
    if (accented_) {
        kit::fillRoundedRect(painter, label, 6, Colors::amber.resolve(*this));
    } else if (selected_) {
        kit::fillRoundedRect(painter, label, 6, Colors::selectionWash.resolve(*this));
    }
    const QColor foreground = (accented_ ? Colors::textInverse : Colors::textPrimary).resolve(*this);
    double x = label.left() + 18;
    const double right = label.right() - 18;

    QFont keyFont = Font::system(12, true, true);
    painter.setFont(keyFont);
    painter.setPen((accented_ ? Colors::textInverse : Colors::amberInk).resolve(*this));
    // At least 28 points; Linux key names ("Ctrl+B") are wider than the glyphs.
    const double keyWidth = std::max(28.0, QFontMetricsF(keyFont).horizontalAdvance(key_));
    painter.drawText(QRectF(x, 0, keyWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, key_);
    x += keyWidth + 12;

    // The meta text (or the loading sign) keeps its natural width at the end.
    QString meta = meta_;
    QFont metaFont = Font::lpMeta();
    // The sign takes the place of the meta text, so text and font are both swapped before the
    // width is measured. Measuring first would put the sign at the wrong distance from the right
    // edge.
    if (loading_) {
        meta = PaletteElements::symbol(QStringLiteral("hourglass"));
        metaFont = Font::lpLabel();
    }
    const double metaWidth = meta.isEmpty() ? 0 : QFontMetricsF(metaFont).horizontalAdvance(meta);
    const double metaLeft = right - metaWidth;

    QFont titleFont = strongTitle_ ? Font::lpRowStrong() : Font::lpRow();
    // The weight has to be set before the metrics are made, or the title would be shortened to the
    // width of a different font than the one drawn.
    if (!strongTitle_) {
        titleFont.setWeight(QFont::Medium);
    }
    const QFontMetricsF titleMetrics(titleFont);
    // Kept at zero or more, because in a narrow row the key and the meta text can use up the width
    // and the difference turns negative.
    const double titleRoom = std::max(0.0, metaLeft - 12 - x);
    const QString title = titleMetrics.elidedText(title_, Qt::ElideRight, titleRoom);
    painter.setFont(titleFont);
    painter.setPen(foreground);
    // Measured after shortening, so that the preview follows the title as shown and not its full
    // length.
    const double titleWidth = titleMetrics.horizontalAdvance(title);
    painter.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    x += titleWidth + 12;

    const QFontMetricsF previewMetrics(Font::lpBody());
    const double previewRoom = std::max(0.0, metaLeft - 12 - x);
    QColor previewColor = accented_ ? kit::withOpacity(Colors::textInverse.resolve(*this), 0.72)
                                    : Colors::textSecondary.resolve(*this);
    painter.setFont(Font::lpBody());
    painter.setPen(previewColor);
    QString preview = preview_;
    // drawText() would break the line at a newline and push part of a multi-line prompt out of the
    // row, so the preview is flattened to one line first.
    preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
    painter.drawText(QRectF(x, 0, previewRoom, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     previewMetrics.elidedText(preview, Qt::ElideRight, previewRoom));

    if (!meta.isEmpty()) {
        painter.setFont(metaFont);
        painter.setPen(loading_ ? Colors::amberInk.resolve(*this) : foreground);
        painter.drawText(QRectF(metaLeft, 0, metaWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, meta);
    }
}

// ---- PaletteSearchView ----

PaletteSearchView::PaletteSearchView(CommandPaletteController& palette, SettingsStore& settings,
                                     ImprovementJobCoordinator& jobs, QWidget* parent)
    : QWidget(parent), palette_(palette), settings_(settings), jobs_(jobs)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    header->setFixedHeight(56);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(18, 0, 18, 0);
    headerLayout->setSpacing(12);
    headerLayout->addWidget(PaletteElements::glyph());

    auto* fieldBox = new QWidget;
    fieldBox->setFixedHeight(32);
    fieldBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The field edits the controller's own search editor, so the text is not copied to and fro
    // here. The callback reaches setSearchFocused(), which uses ring_, and ring_ is made further
    // down: the field must not gain the focus before then.
    field_ = PaletteNativeEditor::attach(fieldBox, palette_.searchEditor(), [this](bool focused) {
        setSearchFocused(focused);
    });
    field_->setFont(Font::lpPaletteInput());
    // The text keeps clear of the focus ring around the box.
    fieldBox->layout()->setContentsMargins(kFieldInset, 0, kFieldInset, 0);
    placeholder_ = new KitText(QStringLiteral("Search saved prompts, or type a prompt to improve"),
                               Font::lpPaletteInput(), ScrivletTheme::Colors::textSecondary, fieldBox);
    // The placeholder lies over the field. Without this it would swallow the clicks meant to put
    // the cursor there.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->setAccessibleName(QString());
    placeholder_->setObjectName(QStringLiteral("searchPlaceholder"));
    headerLayout->addWidget(fieldBox, 1);
    // Around the field's box, which leaves the ring room in the header.
    fieldBox->setFocusProxy(field_);
    ring_ = rizidezaFocusRing(fieldBox, 6);
    // Matches searchFocused_, which starts false. setSearchFocused() drops a value equal to the
    // one it holds, so a ring that started lit would stay lit until the field had gained and lost
    // the focus.
    ring_->setFocused(false);
    headerLayout->addWidget(PaletteElements::badge(QStringLiteral("SEARCH"), false));
    layout->addWidget(header);
    layout->addWidget(PaletteElements::separator());

    scroll_ = PaletteElements::scrollingBody();
    layout->addWidget(scroll_, 1);

    // For signals that can change which rows and blocks exist or what they say. Anything new that
    // refresh() reads needs its signal connected here too, or the list goes stale.
    const auto rebuild = [this] { refresh(); };
    for (auto signal : {&CommandPaletteController::queryChanged, &CommandPaletteController::isSearchingChanged,
                        &CommandPaletteController::savedPromptsChanged,
                        &CommandPaletteController::searchIssueChanged, &CommandPaletteController::guidanceChanged,
                        &CommandPaletteController::recoveryChanged,
                        &CommandPaletteController::displayedResultChanged,
                        &CommandPaletteController::selectedInstructionIDChanged}) {
        connect(&palette_, signal, this, rebuild);
    }
    // Loading alters only how the rows look and whether they respond, so they are updated in place
    // and the list does not scroll.
    connect(&palette_, &CommandPaletteController::isLoadingPromptChanged, this, [this] { applySelection(false); });
    // Scrolls to the new row only when there is an id. When the selection is cleared, the list
    // stays where the user left it.
    connect(&palette_, &CommandPaletteController::selectedRowIDChanged, this, [this] {
        applySelection(palette_.selectedRowID().has_value());
    });
    connect(&jobs_, &ImprovementJobCoordinator::lastResultChanged, this, rebuild);
    connect(&settings_, &SettingsStore::settingsChanged, this, rebuild);
    // The signals report later changes only, so the first list is built by hand.
    refresh();
}

QWidget* PaletteSearchView::keysOnShow() const
{
    return field_;
}

bool PaletteSearchView::placeholderShown() const
{
    // Asks whether refresh() has hidden the placeholder itself. isVisible() would also answer
    // false whenever the view or a parent of it is off screen.
    return !placeholder_->isHidden();
}

// The attached editor's callback ends here. Repeated values are dropped, so searchFocusChanged
// goes out once for each real change, after the ring has been updated.
void PaletteSearchView::setSearchFocused(bool focused)
{
    if (searchFocused_ == focused) {
        return;
    }
    searchFocused_ = focused;
    ring_->setFocused(focused);
    Q_EMIT searchFocusChanged(focused);
}

void PaletteSearchView::setReduceMotion(bool on)
{
    reduceMotion_ = on;
}

// Replaces the list's content as a whole, so pointers taken earlier from rows() or listContent()
// must not be kept across a call. The blocks are added in the order they are seen: search status,
// rows, pin hint, issue, guidance, agent link, commands.
void PaletteSearchView::refresh()
{
    placeholder_->setVisible(palette_.query().isEmpty());
    // Where the field's own text starts.
    const int textLeft = kFieldInset + qRound(field_->document()->documentMargin());
    // The placeholder is a child of the field's box but not in its layout, so it is placed by
    // hand. With a document margin of 4 the text starts at 8 + 4 = 12, and a box 500 wide leaves
    // it 488.
    placeholder_->setGeometry(textLeft, 0, std::max(0, placeholder_->parentWidget()->width() - textLeft), 32);
    placeholder_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // The old list may hold the row whose click led here: it goes later.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        // takeWidget() hands ownership to the caller, so the old content would leak without this.
        old->deleteLater();
    }
    // These pointers lead into the old content, so they go at once and applySelection() can never
    // reach a row that is about to be deleted.
    rows_.clear();
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(0, 6, 0, 6);
    list->setSpacing(0);

    if (palette_.isSearching()) {
        list->addWidget(PaletteElements::statusLine(QStringLiteral("Searching saved prompts\u2026"),
                                                    QStringLiteral("magnifyingglass")));
    }
    const auto rows = palette_.rows();
    // A widget is appended to rows_ for each controller row in the same order. applySelection()
    // relies on that, so a row must not be skipped here; headings go into the layout alone.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (PaletteRows::headsPinnedBlock(row, palette_)) {
            list->addWidget(PaletteElements::sectionLabel(QStringLiteral("PINNED")));
        }
        const PaletteRowText text = PaletteRows::text(row, palette_, settings_, jobs_);
        auto* button = new PaletteSearchRow(row.id(), text.key, text.title, text.preview, text.meta, text.height,
                                            row.kind == Row::Kind::Improve);
        // Both handlers keep their own copy of the row, because they run long after the local list
        // of rows is gone.
        connect(button, &QAbstractButton::clicked, this, [this, row] { palette_.activate(row, false); });
        button->setOnHover([this, row] { palette_.highlight(row); });
        list->addWidget(button);
        rows_.push_back(button);
    }
    // A prompt counts as pinned when it has a binding. The hint waits until no search is running,
    // so it does not stand beside the searching line while results are still to come.
    const bool anyPinned = std::ranges::any_of(palette_.savedPrompts(), [](const auto& p) { return p.binding.has_value(); });
    if (palette_.query().isEmpty() && !palette_.isSearching() && !anyPinned) {
        list->addWidget(PaletteElements::statusLine(QStringLiteral("No pinned prompts. Add one in Saved Prompts."),
                                                    QStringLiteral("pin")));
    }
    // An issue is added below the rows and does not replace them, so what was found stays usable.
    // Retry hands the controller the query it already has.
    if (const auto& issue = palette_.searchIssue()) {
        auto* block = new QWidget;
        block->setObjectName(QStringLiteral("searchIssue"));
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(26, 8, 26, 8);
        blockLayout->setSpacing(5);
        auto* message = new KitText(recipeEditorIssueGuidance(*issue), Font::lpLabel(),
                                    ScrivletTheme::Colors::error);
        message->setWordWrap(true);
        blockLayout->addWidget(message);
        auto* retry = new PalettePlainButton(QStringLiteral("Retry Search"), Font::lpLabel(), ScrivletTheme::Colors::amberInk);
        retry->setObjectName(QStringLiteral("retrySearch"));
        connect(retry, &QAbstractButton::clicked, this, [this] { palette_.setQuery(palette_.query()); });
        blockLayout->addWidget(retry, 0, Qt::AlignLeft);
        list->addWidget(block);
    }
    if (const auto& guidance = palette_.guidance()) {
        // The list has no side padding of its own: the line keeps to the
        // rows' text, as the search issue above does.
        auto* block = new QWidget;
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(26, 0, 26, 0);
        blockLayout->addWidget(PaletteElements::guidanceText(*guidance));
        list->addWidget(block);
    }
    // This condition is read only during a rebuild, so a change in it shows once one of the
    // connected signals arrives. The link's wording depends on the recovery state.
    if (palette_.offersAgentSetup()) {
        const auto [linkTitle, linkName] = PaletteRows::agentLink(palette_.recovery());
        auto* link = new PalettePlainButton(linkTitle, Font::lpLabel(), ScrivletTheme::Colors::amberInk);
        link->setObjectName(QStringLiteral("agentLink"));
        link->setAccessibleName(linkName);
        connect(link, &QAbstractButton::clicked, this, [this] { palette_.openRecovery(std::nullopt); });
        list->addWidget(link, 0, Qt::AlignHCenter);
    }
    if (palette_.query().isEmpty()) {
        list->addWidget(commands());
    }
    // Takes up the spare height, so a short list keeps to the top instead of spreading its rows
    // over the view.
    list->addStretch(1);
    content_ = content;
    scroll_->setWidget(content);
    // Repeated because setWidget() turns the fill on again.
    content->setAutoFillBackground(false);
    // New rows start without any state, so the selection must be applied to them. They are not
    // scrolled to, which keeps a rebuild from moving the list by itself.
    applySelection(false);
}

// Brings the existing row widgets in line with the controller. The loop stops at the shorter of
// the two lists, since the controller's rows may have changed since the widgets were made.
void PaletteSearchView::applySelection(bool scroll)
{
    const auto rows = palette_.rows();
    PaletteSearchRow* selectedRow = nullptr;
    for (std::size_t i = 0; i < rows_.size() && i < rows.size(); ++i) {
        const bool selected = PaletteRows::isSelected(rows[i], i, palette_.selectedRowID());
        const bool accented = selected && rows[i].kind == Row::Kind::Improve;
        rows_[i]->setState(selected, accented, selected && palette_.isLoadingPrompt());
        // While a prompt loads, each row is disabled and not just the selected one, so a second
        // click cannot activate another prompt meanwhile.
        rows_[i]->setEnabled(!palette_.isLoadingPrompt());
        if (selected) {
            selectedRow = rows_[i];
        }
    }
    if (scroll && selectedRow) {
        // Half of the height left over, asked for above and below the row, puts it in the middle:
        // a view of 400 and a row of 40 give 180 on either side. A row taller than the view gives
        // 0 instead of a negative margin. Near the ends of the list the scroll range limits the
        // effect.
        const int margin = std::max(0, (scroll_->viewport()->height() - selectedRow->height()) / 2);
        scroll_->ensureWidgetVisible(selectedRow, 0, margin);
    }
}

// Makes one chip without a parent; the layout it is added to takes it over. The key is a label
// only, converted from its Mac glyphs for display: the chip itself binds no shortcut.
QWidget* PaletteSearchView::command(const QString& title, const QString& key, std::function<void()> action)
{
    auto* chip = new Chip(title, linuxKeyGlyphs(key));
    chip->setObjectName(QStringLiteral("command"));
    connect(chip, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    return chip;
}

// Builds the block anew for each list with an empty query, so nothing here may hold state that has
// to outlive a refresh().
QWidget* PaletteSearchView::commands()
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("commands"));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(7);
    layout->addWidget(PaletteElements::sectionLabel(QStringLiteral("COMMANDS")));
    using Section = PaletteSettingsSection;
    // Sets chips side by side at their own widths, with the stretch keeping them to the left. The
    // sideways area lets a row that is too wide scroll instead of forcing the palette wider.
    const auto chips = [this](std::vector<QWidget*> chips) {
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(26, 0, 26, 0);
        rowLayout->setSpacing(6);
        for (QWidget* chip : chips) {
            rowLayout->addWidget(chip);
        }
        rowLayout->addStretch(1);
        return PaletteElements::sideways(row, 32);
    };
    layout->addWidget(chips({
        command(QStringLiteral("Compare"), QStringLiteral("\u2318L"), [this] { palette_.openCompare(); }),
        command(QStringLiteral("Workspace"), {}, [this] { palette_.openWorkspace(); }),
        command(QStringLiteral("Saved Prompts"), {}, [this] { palette_.openSettings(Section::SavedPrompts); }),
    }));
    layout->addWidget(chips({
        command(QStringLiteral("Providers"), {}, [this] { palette_.openSettings(Section::Providers); }),
        command(QStringLiteral("History"), {}, [this] { palette_.openSettings(Section::History); }),
        command(QStringLiteral("Instructions"), {}, [this] { palette_.openSettings(Section::Instructions); }),
        command(QStringLiteral("Settings"), QStringLiteral("\u2318,"), [this] { palette_.openSettings(Section::General); }),
    }));
    return block;
}

} // namespace scrivlet
