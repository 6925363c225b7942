/*
 * Decides by plain comparison whether a synthetic paste may go to the focused control. permits
 * first ties the proof to the captured process, then checks the proven program, then the shape of
 * the control and its window; one mismatch refuses.
 */
#include "services/launcher/LauncherTextEditPolicy.h"

namespace scrivlet {

const QString LauncherTextEditPolicy::kTextEditIdentifier = QStringLiteral("com.apple.TextEdit");

QString LauncherTextEditPolicy::textEditRequirement()
{
    // Built from the same constant that permits compares against, so the two cannot drift apart.
    return QStringLiteral("anchor apple and identifier \"%1\"").arg(kTextEditIdentifier);
}

bool LauncherTextEditPolicy::permits(const IdentityProof& proof, std::int32_t processID,
                                     const std::optional<Date>& launchDate,
                                     const std::optional<QString>& bundleIdentifier, const ControlProfile& control)
{
    // Having a subrole at all disqualifies the element, even when its role matches.
    const auto plain = [](const ElementProfile& element, QLatin1String role) {
        return element.role == role && element.subrole.isEmpty();
    };
    // Process IDs get reused, so the launch date must match too; a missing date or identifier
    // refuses.
    if (processID <= 0 || processID != proof.processID || !launchDate || *launchDate != proof.launchDate ||
        bundleIdentifier != kTextEditIdentifier) {
        return false;
    }
    // One pinned release: any other path, version or build is another program.
    if (proof.bundleIdentifier != kTextEditIdentifier || proof.signingIdentifier != kTextEditIdentifier ||
        proof.bundlePath != QLatin1String("/System/Applications/TextEdit.app") ||
        proof.executablePath != QLatin1String("/System/Applications/TextEdit.app/Contents/MacOS/TextEdit") ||
        proof.version != QLatin1String("1.20") || proof.build != QLatin1String("409") ||
        !proof.dynamicCodeValidated || !proof.appleRequirementSatisfied || proof.codeDirectoryHash.isEmpty()) {
        return false;
    }
    // The size test must come before front(), which is undefined on an empty list.
    return plain(ElementProfile{control.role, control.subrole}, QLatin1String("AXTextArea")) && control.enabled &&
           control.valueSettable && control.ancestry.size() == 1 &&
           plain(control.ancestry.front(), QLatin1String("AXScrollArea")) &&
           control.window.role == QLatin1String("AXWindow") &&
           control.window.subrole == QLatin1String("AXStandardWindow") && control.main && !control.modal;
}

} // namespace scrivlet
