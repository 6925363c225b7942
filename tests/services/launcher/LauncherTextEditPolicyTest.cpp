/*
 * Checks the rule that decides which application and control may receive a paste, as one permitted
 * case and a table of departures from it. Candidate starts with values the policy permits, a row
 * changes them, and permitted() passes them all to LauncherTextEditPolicy::permits. Since the
 * untouched starting point passes in the first test, a refusal in the table can be put down to the
 * row's change.
 */
#include "services/launcher/LauncherTextEditPolicy.h"

#include "LauncherTesting.h"

#include <gtest/gtest.h>

#include <functional>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Proof = LauncherTextEditPolicy::IdentityProof;
using Profile = LauncherTextEditPolicy::ControlProfile;

// The defaults have to be acceptable as a whole. If one of them were wrong, the rows of the table
// would be refused for that reason and prove nothing.
struct Candidate {
    // Carries its own process, launch date and bundle identifier beside the fields below, so a row
    // can make the two sides disagree.
    Proof proof = test::textEditProof();
    std::int32_t processID = test::kTextEditPID;
    std::optional<Date> launchDate = test::kTextEditLaunch;
    std::optional<QString> bundleIdentifier = QStringLiteral("com.apple.TextEdit");
    Profile control = test::textAreaProfile();

    bool permitted() const
    {
        return LauncherTextEditPolicy::permits(proof, processID, launchDate, bundleIdentifier, control);
    }
};

TEST(LauncherTextEditPolicyTest, PermitsThePinnedTextEditReleaseInAPlainTextArea)
{
    EXPECT_TRUE(Candidate{}.permitted());
    EXPECT_EQ(LauncherTextEditPolicy::textEditRequirement(),
              QStringLiteral("anchor apple and identifier \"com.apple.TextEdit\""));
}

// Text has to match exactly: 1.2 is not 1.20, a trailing space counts, and so does the case in
// com.apple.textedit. Process 0 and -1 are set on both sides, so the numbers agree and only their
// not being positive can cause the refusal.
TEST(LauncherTextEditPolicyTest, RefusesAnyDepartureFromTheRule)
{
    const struct {
        const char* name;
        std::function<void(Candidate&)> change;
    } cases[] = {
        {"process 0 on both sides", [](Candidate& c) { c.processID = 0, c.proof.processID = 0; }},
        {"negative process", [](Candidate& c) { c.processID = -1, c.proof.processID = -1; }},
        {"control of another process", [](Candidate& c) { c.processID = test::kTextEditPID + 1; }},
        {"no launch date", [](Candidate& c) { c.launchDate.reset(); }},
        {"another launch date", [](Candidate& c) { c.launchDate = Date(1.0); }},
        {"no bundle identifier", [](Candidate& c) { c.bundleIdentifier.reset(); }},
        {"another application", [](Candidate& c) { c.bundleIdentifier = QStringLiteral("com.apple.Notes"); }},
        {"proof of another bundle",
         [](Candidate& c) { c.proof.bundleIdentifier = QStringLiteral("com.apple.textedit"); }},
        {"signed as another", [](Candidate& c) { c.proof.signingIdentifier = QStringLiteral("com.example.TextEdit"); }},
        {"copied bundle", [](Candidate& c) { c.proof.bundlePath = QStringLiteral("/Applications/TextEdit.app"); }},
        {"other executable", [](Candidate& c) { c.proof.executablePath += QLatin1Char('2'); }},
        {"version 1.2", [](Candidate& c) { c.proof.version = QStringLiteral("1.2"); }},
        {"version 1.20 with a space", [](Candidate& c) { c.proof.version = QStringLiteral("1.20 "); }},
        {"build 410", [](Candidate& c) { c.proof.build = QStringLiteral("410"); }},
        {"code not validated", [](Candidate& c) { c.proof.dynamicCodeValidated = false; }},
        {"requirement unmet", [](Candidate& c) { c.proof.appleRequirementSatisfied = false; }},
        {"empty code directory hash", [](Candidate& c) { c.proof.codeDirectoryHash.clear(); }},
        {"a text field", [](Candidate& c) { c.control.role = QStringLiteral("AXTextField"); }},
        {"a text area with a subrole", [](Candidate& c) { c.control.subrole = QStringLiteral("AXSearchField"); }},
        {"disabled", [](Candidate& c) { c.control.enabled = false; }},
        {"read-only", [](Candidate& c) { c.control.valueSettable = false; }},
        {"no ancestor", [](Candidate& c) { c.control.ancestry.clear(); }},
        {"two ancestors",
         [](Candidate& c) { c.control.ancestry.append({QStringLiteral("AXGroup"), QString()}); }},
        {"ancestor not a scroll area", [](Candidate& c) { c.control.ancestry[0].role = QStringLiteral("AXGroup"); }},
        {"scroll area with a subrole", [](Candidate& c) { c.control.ancestry[0].subrole = QStringLiteral("AXX"); }},
        {"a sheet", [](Candidate& c) { c.control.window.role = QStringLiteral("AXSheet"); }},
        {"a dialog window", [](Candidate& c) { c.control.window.subrole = QStringLiteral("AXDialog"); }},
        {"not the main window", [](Candidate& c) { c.control.main = false; }},
        {"modal window", [](Candidate& c) { c.control.modal = true; }},
    };
    for (const auto& entry : cases) {
        // New for each row, so that changes don't add up.
        Candidate candidate;
        entry.change(candidate);
        EXPECT_FALSE(candidate.permitted()) << entry.name;
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
