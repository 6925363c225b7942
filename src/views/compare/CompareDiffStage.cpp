// The diff stage: two pickers over the complete results, the legend, the
// paragraph rows side by side, the summary and the two copy buttons.
#include "components/DeferredRefresh.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/PopUpPicker.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/workspace/FocusKeeper.h"
#include "views/compare/CompareViewParts.h"
#include "models/compare/ParagraphDiff.h"
#include "services/compare/CompareWindowController.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace scrivlet::compareview {

namespace Colors = ScrivletTheme::Colors;

namespace {

using DiffKind = ParagraphDiff::Kind;

// What lookOf() hands to block() for one kind of block. A missing edge makes EdgedSurface draw no
// line, while a missing background is passed to setFill() as it is.
struct BlockLook {
    QString marker;
    AdaptiveColor markerColor;
    std::optional<AdaptiveColor> background;
    std::optional<AdaptiveColor> edge;
};

// Shared leaves the switch and takes the last return, so it differs from Placeholder only in its
// marker. The colours agree with the toolbar's legend: OnlyLeft uses the error colour, as "only in
// left" does, and OnlyRight the success colour. Change both together.
BlockLook lookOf(DiffKind kind)
{
    switch (kind) {
    case DiffKind::Shared:
        break;
    case DiffKind::OnlyLeft:
        return {QStringLiteral("\u2212"), Colors::error, Colors::errorBg, Colors::errorLine};
    case DiffKind::OnlyRight:
        return {QStringLiteral("+"), Colors::success, Colors::successBg, Colors::successLine};
    case DiffKind::Placeholder:
        return {QStringLiteral("\u22EF"), Colors::textSecondary, std::nullopt, std::nullopt};
    }
    return {QStringLiteral(" "), Colors::textSecondary, std::nullopt, std::nullopt};
}

// A diff block's surface with a 1-point line down its leading edge.
class EdgedSurface final : public RoundedSurface {
public:
    EdgedSurface(std::optional<AdaptiveColor> edge, QWidget* parent) : RoundedSurface(parent), edge_(edge) {}

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The base paints first, so the line lies on top of the fill and is not covered by it.
        RoundedSurface::paintEvent(event);
        if (edge_) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // The colour is resolved against this widget at each paint and not stored, so a
            // repaint picks up whatever the widget resolves to then.
            painter.fillRect(QRectF(0, 0, 1, height()), edge_->resolve(*this));
        }
    }

private:
    std::optional<AdaptiveColor> edge_;
};

// The widgets here keep no choice of their own. A click only calls the controller, the
// controller's signals schedule a rebuild, and rebuild() throws the whole content away and reads
// the controller again. Anything that must outlast a choice or a swap therefore belongs in the
// controller, not in a child widget.
class DiffStage final : public QWidget {
public:
    explicit DiffStage(CompareWindowController& controller) : controller_(controller)
    {
        setObjectName(QStringLiteral("compareDiffStage"));
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
        const auto later = [this] { scheduleRebuild(); };
        // The loop takes one type for all four pointers, so a signal with a different signature
        // cannot join this list and needs its own connect().
        for (const auto signal :
             {&CompareWindowController::comparisonChanged, &CompareWindowController::diffLeftIDChanged,
              &CompareWindowController::diffRightIDChanged, &CompareWindowController::historicalResponsesChanged}) {
            connect(&controller_, signal, this, later);
        }
        // The stage is built anew on each choice or swap: the control that had the keys has them again.
        new FocusKeeper(*this, [] { return nullptr; });
        rebuild();
    }

private:
    // The controller's signals may arrive while a picker's or the swap button's handler is still
    // running. Calling rebuild() straight from them would delete the very widget that is emitting.
    void scheduleRebuild() { rebuildLater_.schedule(); }

    void rebuild()
    {
        // takeAt() hands over the layout item, and deleting an item does not delete its widget, so
        // both are deleted. Index 0 is taken each time because the rest move down, and the null
        // result of an empty layout ends the loop, at once on the first build.
        while (QLayoutItem* item = layout_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        layout_->addWidget(toolbar());
        layout_->addWidget(divider(Qt::Horizontal, this));
        const std::optional<ParagraphDiff::Comparison>& comparison = controller_.comparison();
        // The toolbar is already in place, so the pickers and Back remain usable here. The early
        // return leaves out the rows and the footer, and with them the copy buttons.
        if (!comparison) {
            auto* gone = text(QStringLiteral("These results are no longer available. Return to results to select two "
                                             "complete outputs."),
                              Font::lpLabel(), Colors::textSecondary, this);
            gone->setObjectName(QStringLiteral("compareDiffUnavailable"));
            gone->setWordWrap(true);
            gone->setAlignment(Qt::AlignCenter);
            gone->setContentsMargins(16, 16, 16, 16);
            layout_->addWidget(gone, 1);
            return;
        }
        auto* header = new QWidget(this);
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(14, 7, 14, 7);
        auto* method = text(comparison->method(), Font::lpLabel(), Colors::textSecondary, header);
        method->setObjectName(QStringLiteral("compareDiffMethod"));
        headerRow->addWidget(method);
        headerRow->addStretch(1);
        layout_->addWidget(header);
        // The stretch of 1 gives the rows all spare height, while the header and footer stay at
        // their own.
        layout_->addWidget(rows(*comparison), 1);
        layout_->addWidget(divider(Qt::Horizontal, this));
        layout_->addWidget(footer(*comparison));
    }

    // Items show the model's label but carry the result's id as data, so two results with the same
    // label remain distinct choices.
    QComboBox* picker(bool left, QWidget* parent)
    {
        auto* choice = new PopUpPicker(parent);
        choice->setObjectName(left ? QStringLiteral("compareDiffLeft") : QStringLiteral("compareDiffRight"));
        choice->setFont(Font::lpChip());
        choice->setMaximumWidth(185);
        choice->setAccessibleName(left ? QStringLiteral("Left compared result")
                                       : QStringLiteral("Right compared result"));
        for (const PaletteRetainedOutput& output : controller_.completeOutputs()) {
            choice->addItem(output.modelLabel(), output.id.upperText());
        }
        const std::optional<Uuid>& chosen = left ? controller_.diffLeftID() : controller_.diffRightID();
        // findData() compares the stored text exactly, so items and lookup must both use
        // upperText(). With no id chosen, or one that is not among the complete outputs, the index
        // is -1 and the picker shows no selection.
        choice->setCurrentIndex(chosen ? choice->findData(chosen->upperText()) : -1);
        // activated comes only from the user's choice, not from setCurrentIndex(), so filling the
        // picker during a rebuild cannot call back into the controller.
        connect(choice, &QComboBox::activated, this, [this, choice, left](int index) {
            const std::optional<Uuid> id = Uuid::parse(choice->itemData(index).toString());
            if (!id) {
                return;
            }
            if (left) {
                controller_.chooseDiffLeft(*id);
            } else {
                controller_.chooseDiffRight(*id);
            }
        });
        return choice;
    }

    QWidget* toolbar()
    {
        auto* bar = new QWidget(this);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(14, 9, 14, 9);
        row->setSpacing(9);
        row->addWidget(picker(true, bar));
        auto* swap = plainButton(QStringLiteral("\u21C4"), Colors::textPrimary, Font::lpLabel(), bar);
        swap->setObjectName(QStringLiteral("compareDiffSwap"));
        swap->setAccessibleName(QStringLiteral("Swap compared results"));
        // The pickers are not exchanged here; they show the new order when a rebuild reads the two
        // ids again.
        connect(swap, &QAbstractButton::clicked, this, [this] { controller_.swapDiff(); });
        row->addWidget(swap);
        row->addWidget(picker(false, bar));
        row->addStretch(1);
        row->addWidget(text(QStringLiteral("\u25A0 only in left"), Font::lpMeta(), Colors::error, bar));
        row->addWidget(text(QStringLiteral("\u25A0 only in right"), Font::lpMeta(), Colors::success, bar));
        auto* back = borderedButton(QStringLiteral("Back \u238B"), bar);
        connect(back, &QAbstractButton::clicked, this, [this] { controller_.escape(); });
        row->addWidget(back);
        return bar;
    }

    // A placeholder ignores block.text and uses the fixed wording both as its body and as its
    // accessible name.
    QWidget* block(const ParagraphDiff::Block& block, QWidget* parent)
    {
        const BlockLook look = lookOf(block.kind);
        auto* box = new EdgedSurface(look.edge, parent);
        box->setObjectName(QStringLiteral("compareDiffBlock"));
        box->setFill(look.background);
        box->setAccessibleName(block.kind == DiffKind::Placeholder ? QStringLiteral("no equivalent paragraph")
                                                               : block.text);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(14, 4, 14, 4);
        row->setSpacing(10);
        auto* marker = text(look.marker, Font::lpChip(), look.markerColor, box);
        // The fixed width starts every body at the same x, also for a shared block, whose marker
        // is a space.
        marker->setFixedWidth(10);
        row->addWidget(marker, 0, Qt::AlignTop);
        const bool placeholder = block.kind == DiffKind::Placeholder;
        auto* body = new SelectableText(placeholder ? QStringLiteral("no equivalent paragraph") : block.text,
                                        Font::lpBody(), placeholder ? Colors::textSecondary : Colors::textPrimary, box);
        body->setWordWrap(true);
        body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(body, 1);
        return box;
    }

    // Each row is one widget holding both sides, so a pair shares its height: if the left
    // paragraph wraps to three lines and the right needs one, both blocks are three lines tall and
    // the next pair starts level.
    QWidget* rows(const ParagraphDiff::Comparison& comparison)
    {
        // Made without a parent because setWidget() below takes ownership.
        auto* content = new QWidget();
        content->setAutoFillBackground(false);
        auto* stack = new QVBoxLayout(content);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        for (const ParagraphDiff::Row& row : comparison.rows) {
            auto* line = new QWidget(content);
            auto* sides = new QHBoxLayout(line);
            sides->setContentsMargins(0, 0, 0, 0);
            sides->setSpacing(0);
            sides->addWidget(block(row.left, line), 1);
            sides->addWidget(divider(Qt::Vertical, line));
            sides->addWidget(block(row.right, line), 1);
            stack->addWidget(line);
        }
        // Takes the height left over when the rows are few, so they stay at the top and are not
        // spread out.
        stack->addStretch(1);
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // With the content resized to the viewport, long paragraphs wrap to the width there is, so
        // scrolling is vertical only.
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setWidget(content);
        return scroll;
    }

    QWidget* footer(const ParagraphDiff::Comparison& comparison)
    {
        auto* bar = new RoundedSurface(this);
        bar->setFill(Colors::sidebar);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(14, 9, 14, 9);
        row->setSpacing(8);
        auto* summary = text(comparison.summary, Font::lpMeta(), Colors::textSecondary, bar);
        summary->setObjectName(QStringLiteral("compareDiffSummary"));
        setPlainToolTip(*summary, comparison.summary);
        // Ignored keeps a long summary from forcing the window wider. The label may then be cut
        // short, which is why the tooltip carries the full text.
        summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(summary, 1);
        auto* copyLeft = borderedButton(QStringLiteral("Copy left"), bar);
        connect(copyLeft, &QAbstractButton::clicked, this, [this] { copyDiff(true); });
        row->addWidget(copyLeft);
        auto* copyRight = amberButton(QStringLiteral("Copy right"), bar);
        copyRight->setObjectName(QStringLiteral("compareDiffCopyRight"));
        connect(copyRight, &QAbstractButton::clicked, this, [this] { copyDiff(false); });
        row->addWidget(copyRight);
        return bar;
    }

    // The whole result of one side, kept when its column can be kept.
    void copyDiff(bool left)
    {
        // An empty id equals no output's id, so with no side chosen the loop finds nothing and
        // nothing is copied.
        const std::optional<Uuid>& id = left ? controller_.diffLeftID() : controller_.diffRightID();
        // The search goes through the columns and not completeOutputs() because canKeep() belongs
        // to the column. The ids are read at the click, and the first match ends the search.
        for (const CompareWindowController::Column& column : controller_.columns()) {
            const std::optional<PaletteRetainedOutput> output = column.output();
            if (output && output->id == id) {
                controller_.copy(*output, column.canKeep());
                return;
            }
        }
    }

    // Not owned: the controller must outlive the stage, whose handlers call it at any click.
    CompareWindowController& controller_;
    QVBoxLayout* layout_ = nullptr;
    // Declared last, so it is built after the members rebuild() uses and destroyed before them.
    DeferredRefresh rebuildLater_{*this, [this] { rebuild(); }};
};

} // namespace

// The stage is returned without a parent, so the caller must place it in a layout or otherwise own
// it.
QWidget* diffStage(CompareWindowController& controller)
{
    return new DiffStage(controller);
}

} // namespace scrivlet::compareview
