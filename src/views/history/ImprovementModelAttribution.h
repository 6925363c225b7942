#pragma once

#include "models/improve/ImprovementExecutionMetadata.h"
#include "services/history/ImprovementModelAttributionContent.h"

#include <QWidget>

class QLabel;

namespace scrivlet {

// The caption block under an Improve result: requested and reported model,
// the run's warnings and, for a native run, its project and the effects note.
// Plain, selectable text; no actions and no state beyond its metadata.
class ImprovementModelAttribution final : public QWidget {
    Q_OBJECT

public:
    explicit ImprovementModelAttribution(const ImprovementExecutionMetadata& metadata, QWidget* parent = nullptr);

    const ImprovementModelAttributionContent& content() const { return content_; }
    QLabel* modelLabel() const { return model_; }
    // Each none when its row is not shown.
    QLabel* warningLabel() const { return warning_; }
    QLabel* projectLabel() const { return project_; }
    QLabel* nativeEffectsLabel() const { return nativeEffects_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    ImprovementModelAttributionContent content_;
    QLabel* model_;
    QLabel* warning_ = nullptr;
    QLabel* project_ = nullptr;
    QLabel* nativeEffects_ = nullptr;
};

} // namespace scrivlet
