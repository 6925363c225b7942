/*
 * Draws the Workspace's account of a result: which submission it came from, how it ended, and
 * which colour its provider takes. The provenance view starts with a revision line and a closed
 * disclosure; a click goes through setExpanded, which has buildDetails make the details on the
 * first opening and afterwards only shows or hides them. Long instruction and prompt texts sit in
 * height-limited scroll areas, so opening the details cannot stretch the view without bound. The
 * status view is filled once in its constructor and has no way to take another result.
 */
#include "views/workspace/WorkspaceResultViews.h"

#include "components/KitText.h"
#include "components/SelectableText.h"
#include "components/workspace/WorkspaceViews.h"
#include "models/providers/Provider.h"
#include "views/history/HistoryWidgets.h"

#include <QBoxLayout>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {


// A selectable text in a vertical scroll area as high as the text, up to a limit.
class FittedTextScroll final : public QScrollArea {
public:
    FittedTextScroll(const QString& text, int maximumHeight, const QString& accessibleName, QWidget* parent)
        : QScrollArea(parent), maximumHeight_(maximumHeight)
    {
        setFrameShape(QFrame::NoFrame);
        // The label takes the viewport's width, so long text wraps; with the sideways bar off,
        // nothing could scroll to a line that ran past the edge.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        auto* label = new SelectableText(text, WorkspaceFonts::bodySmall(), WorkspaceColors::fg2);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The name goes on the label, which holds the text, not on the scroll area around it.
        label->setAccessibleName(accessibleName);
        setWidget(label);
        // setWidget turns the fill on; the card should show through.
        label->setAutoFillBackground(false);
        setMaximumHeight(maximumHeight);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // The bar's width is taken off even when no bar shows, so its appearing cannot rewrap the text
    // past the measured height. With a limit of 100 and a bar 14 wide, a width of 320 measures the
    // text at 306: text 60 high gives 60, text 240 high gives 100 and scrolls. Empty text still
    // gets one line's height, and the limit wins over that floor.
    int heightForWidth(int width) const override
    {
        const int inner = std::max(1, width - verticalScrollBar()->sizeHint().width());
        return std::min(maximumHeight_, std::max(widget()->heightForWidth(inner), fontMetrics().height()));
    }
    QSize sizeHint() const override { return {320, heightForWidth(320)}; }
    // A layout may squeeze the area down to one line; the rest is then reached by scrolling.
    QSize minimumSizeHint() const override { return {60, std::min(maximumHeight_, fontMetrics().height())}; }

private:
    int maximumHeight_;
};

SelectableText* detailLine(const QString& text, const QFont& font, QWidget* parent)
{
    auto* line = new SelectableText(text, font, WorkspaceColors::fg2, parent);
    line->setWordWrap(true);
    return line;
}

KitText* wrappedText(const QString& text, const QFont& font, AdaptiveColor color, QWidget* parent)
{
    auto* label = new KitText(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
using namespace SCRIVLET_FILE_LOCAL;

AdaptiveColor WorkspaceResultPresentation::providerColor(const std::optional<SessionProviderSnapshot>& provider)
{
    if (!provider) {
        return WorkspaceColors::fg2;
    }
    // The colour is looked up by id in the catalogue, not read from the snapshot.
    const auto known = Provider::byID(provider->id);
    return known ? ScrivletWorkspaceTheme::providerColor(known->colorHex) : WorkspaceColors::fg2;
}

// ---- provenance ----

WorkspaceSubmissionProvenanceView::WorkspaceSubmissionProvenanceView(WorkspaceSubmissionProvenance provenance,
                                                                     QWidget* parent)
    : QWidget(parent), provenance_(std::move(provenance))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Reads the member, since the parameter has been moved from. Returning here leaves disclosure_
    // null, which makes setExpanded do nothing.
    if (!provenance_.submission) {
        column->addWidget(wrappedText(WorkspaceSubmissionProvenance::unavailableText(), WorkspaceFonts::bodySmall(),
                                      WorkspaceColors::fg2, this));
        return;
    }
    column->addWidget(
        wrappedText(provenance_.revisionLine(), WorkspaceFonts::labelMedium(), WorkspaceColors::fg2, this));

    auto* disclosure = new history::PlainRowButton(this);
    disclosure->setAccessibleName(WorkspaceSubmissionProvenance::disclosureTitle());
    auto* disclosureLine = new QHBoxLayout(disclosure);
    disclosureLine->setContentsMargins(0, 0, 0, 0);
    disclosureLine->setSpacing(5);
    auto* chevron = new history::Chevron(false, WorkspaceColors::fg2, disclosure);
    disclosureLine->addWidget(chevron);
    disclosureLine->addWidget(
        new KitText(WorkspaceSubmissionProvenance::disclosureTitle(), WorkspaceFonts::caption(),
                    WorkspaceColors::fg2, disclosure));
    disclosureLine->addStretch(1);
    column->addWidget(disclosure);
    disclosure_ = disclosure;
    // setExpanded casts this back to Chevron, so nothing of another type may be stored here.
    chevron_ = chevron;
    connect(disclosure, &QAbstractButton::clicked, this, [this] { setExpanded(!isExpanded()); });
}

void WorkspaceSubmissionProvenanceView::setExpanded(bool expanded)
{
    // Before the details exist isExpanded() is false, so a request to close ends here and details_
    // is non-null below.
    if (!disclosure_ || expanded == isExpanded()) {
        return;
    }
    if (expanded && !details_) {
        buildDetails();
    }
    details_->setVisible(expanded);
    static_cast<history::Chevron*>(chevron_)->setOpen(expanded);
}

void WorkspaceSubmissionProvenanceView::buildDetails()
{
    // Needs a submission: setExpanded calls this only when the disclosure exists, and the
    // constructor makes that only with one.
    const SessionSubmission& submission = *provenance_.submission;
    details_ = new QWidget(this);
    // Hidden while it is filled; setExpanded shows it once it is complete.
    details_->hide();
    auto* column = new QVBoxLayout(details_);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(8);
    column->addWidget(detailLine(provenance_.providerLine(), WorkspaceFonts::bodySmall(), details_));
    column->addWidget(detailLine(provenance_.taskLine(), WorkspaceFonts::bodySmall(), details_));
    column->addWidget(detailLine(provenance_.instructionLine(), WorkspaceFonts::bodySmall(), details_));
    // The instruction line above appears either way; only the text box depends on there being an
    // instruction.
    if (submission.instruction) {
        column->addWidget(new FittedTextScroll(submission.instruction->text, 100,
                                               QStringLiteral("Submitted instruction text"), details_));
    }
    column->addWidget(detailLine(provenance_.submittedPromptLine(), WorkspaceFonts::labelMedium(), details_));
    column->addWidget(
        new FittedTextScroll(submission.text, 160, QStringLiteral("Exact submitted prompt"), details_));
    // The constructor installed a QVBoxLayout, so the cast holds, and appending puts the details
    // under the disclosure.
    static_cast<QBoxLayout*>(layout())->addWidget(details_);
}

QStringList WorkspaceSubmissionProvenanceView::shownTexts() const
{
    // The qualification is needed: inside the class the plain name finds this member, which takes
    // no argument.
    return scrivlet::shownTexts(*this);
}

// ---- status ----

WorkspaceResultStatusView::WorkspaceResultStatusView(const SessionResult& result, QWidget* parent) : QWidget(parent)
{
    const WorkspaceResultStatus status{result};
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    status_ = new KitText(status.statusText(), WorkspaceFonts::caption(),
                          status.isWarning() ? WorkspaceColors::warning : WorkspaceColors::fg2, this);
    column->addWidget(status_);
    // Without a note truncation_ keeps its null default, which is how callers tell that the output
    // is whole.
    if (const auto note = status.truncationNote()) {
        truncation_ = new KitText(*note, WorkspaceFonts::caption(), WorkspaceColors::warning, this);
        column->addWidget(truncation_);
    }
}

} // namespace scrivlet
