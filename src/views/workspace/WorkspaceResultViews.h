#pragma once

#include "components/ScrivletTheme.h"
#include "models/workspace/WorkspaceResults.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

namespace scrivlet {

class KitText;

namespace WorkspaceResultPresentation {
// The catalogue colour of the snapshot's provider as the Workspace draws it;
// fg2 without a snapshot or for a provider outside the catalogue.
AdaptiveColor providerColor(const std::optional<SessionProviderSnapshot>& provider);
} // namespace WorkspaceResultPresentation

// What was submitted and who answered: the revision line, then a collapsed
// disclosure with the provider, task and instruction lines and the exact
// submitted prompt. Without a submission, only the sentence saying so.
class WorkspaceSubmissionProvenanceView final : public QWidget {
    Q_OBJECT

public:
    explicit WorkspaceSubmissionProvenanceView(WorkspaceSubmissionProvenance provenance, QWidget* parent = nullptr);

    const WorkspaceSubmissionProvenance& provenance() const { return provenance_; }
    // None without a submission.
    QAbstractButton* disclosureButton() const { return disclosure_; }
    bool isExpanded() const { return details_ != nullptr && !details_->isHidden(); }
    void setExpanded(bool expanded);
    // The texts shown now, top to bottom, the expanded details included.
    QStringList shownTexts() const;

private:
    // Built on first opening: a long prompt costs nothing while collapsed.
    void buildDetails();

    WorkspaceSubmissionProvenance provenance_;
    QAbstractButton* disclosure_ = nullptr;
    QWidget* chevron_ = nullptr;
    QWidget* details_ = nullptr;
};

// One result's status line, with the truncation note under it when its output was cut.
class WorkspaceResultStatusView final : public QWidget {
    Q_OBJECT

public:
    explicit WorkspaceResultStatusView(const SessionResult& result, QWidget* parent = nullptr);

    KitText* statusLabel() const { return status_; }
    // None for a full output.
    KitText* truncationLabel() const { return truncation_; }

private:
    KitText* status_;
    KitText* truncation_ = nullptr;
};

} // namespace scrivlet
