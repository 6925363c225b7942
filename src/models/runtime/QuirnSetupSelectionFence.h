#pragma once

#include "foundation/Uuid.h"
#include "models/improve/ImprovementProjectReference.h"
#include "models/settings/ImprovementExecutionSettings.h"

namespace scrivlet {

// Guards a result that arrives after a slow setup step (a project grant): the
// caller captures the revision when the step starts and gives the fence a new
// one whenever what the step worked on stops being what the user sees. A
// result may only be shown while nothing of it has moved.
class QuirnSetupSelectionFence {
public:
    QuirnSetupSelectionFence() : revision_(Uuid::generate()) {}

    Uuid capture() const { return revision_; }
    void invalidate() { revision_ = Uuid::generate(); }

    // The revision is still the captured one, the settings are those the step
    // started from, the folder still leads where it did, and the settings may
    // be written.
    bool canPublish(const Uuid& revision, const ImprovementExecutionSettings& selected,
                    const ImprovementExecutionSettings& current, const ImprovementProjectReference& project,
                    bool settingsProtected) const
    {
        return revision == revision_ && current == selected && project.isCurrent() && !settingsProtected;
    }

private:
    Uuid revision_;
};

} // namespace scrivlet
