/*
 * Words the model attribution of one improvement run from its execution metadata. A single pass in
 * of() fills a plain value: the requested and reported models, a spoken form of the same line, at
 * most one warning, and the project details of native runs. The two static helpers supply fixed
 * wording to go with it.
 */
#include "services/history/ImprovementModelAttributionContent.h"

namespace scrivlet {

ImprovementModelAttributionContent ImprovementModelAttributionContent::of(const ImprovementExecutionMetadata& metadata)
{
    ImprovementModelAttributionContent content;
    // An explicit selection still shows the model that was requested, not the selection's identifier.
    if (metadata.modelSelection && metadata.modelSelection->isNativeDefault()) {
        content.requestedLabel = QStringLiteral("Native default");
    } else {
        // Also reached when no selection was recorded.
        content.requestedLabel = metadata.requestedModel.value_or(QStringLiteral("Unknown"));
    }
    // With "m1" requested and nothing reported, this reads "Requested: m1 · Reported: Unknown (not
    // reported)".
    content.modelLine = QStringLiteral("Requested: ") + content.requestedLabel + QStringLiteral(" \u00B7 Reported: ") +
                        metadata.reportedModel.value_or(QStringLiteral("Unknown (not reported)"));
    // The same facts as full sentences, without the dot separator, for assistive technology.
    content.modelLineAccessibility = QStringLiteral("Requested model ") + content.requestedLabel +
                                     QStringLiteral(". Reported model ") +
                                     metadata.reportedModel.value_or(QStringLiteral("unknown, not reported")) +
                                     QStringLiteral(".");
    if (metadata.warningCodes && !metadata.warningCodes->isEmpty()) {
        // Only one warning is shown: the tool error code wins over other codes in the list, and
        // those share the general text.
        content.warning = metadata.warningCodes->contains(QStringLiteral("native_tool_errors"))
                              ? QStringLiteral("Native completion reported recoverable tool or item errors. Review "
                                               "the response and project.")
                              : QStringLiteral("Quirn returned warnings. Review the response and project.");
    }
    // In other modes both fields keep their defaults, even if the metadata names a project
    // directory.
    if (metadata.executionMode == QStringLiteral("native")) {
        content.projectDirectory = metadata.projectDirectory;
        content.showsNativeEffects = true;
    }
    return content;
}

QString ImprovementModelAttributionContent::nativeEffectsNote()
{
    return QStringLiteral("Native effects may have occurred. Fulfillment is not verified; permission visibility is "
                          "limited.");
}

QString ImprovementModelAttributionContent::projectLine(const QString& directory)
{
    return QStringLiteral("Project: ") + directory;
}

} // namespace scrivlet
