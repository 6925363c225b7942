/*
 * Checks the small value types behind the palette: the appearance and settings section names, the
 * mode with its message, the navigation object and the saved-prompt row. The enumerations are
 * tested by turning each value into text and back, and by refusing near misses. Modes are tested
 * for equality and hashing together, since a set relies on both. The navigation tests attach
 * counters to its change signals first and then call the setters, so each count shows whether a
 * call really changed something. The row tests compare the identity strings built from prompt,
 * revision and binding.
 */
#include "models/palette/PaletteModels.h"

#include "support/Printers.h"

#include <QSet>

#include <gtest/gtest.h>

#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Json = nlohmann::json;

// Sets only the first and last byte, so the printed form is predictable: tag 0xAB gives
// BE000000-0000-0000-0000-0000000000AB. Equal tags give equal ids, which the row tests rely on.
Uuid uuid(std::uint8_t tag)
{
    Uuid::Bytes bytes{};
    bytes[0] = 0xBE;
    bytes[15] = tag;
    return Uuid(bytes);
}

// ---- appearance -----------------------------------------------------------

TEST(PaletteModelsAppearance, RawValuesTitlesAndOrder)
{
    std::vector<QString> raw;
    std::vector<QString> titles;
    // Reads the values in the order of the list, so the two comparisons after the loop pin down
    // the order as well as the texts.
    for (const auto appearance : PaletteAppearances::all) {
        raw.push_back(PaletteAppearances::rawValue(appearance));
        titles.push_back(PaletteAppearances::title(appearance));
        EXPECT_EQ(PaletteAppearances::fromRawValue(raw.back()), appearance);
    }
    EXPECT_EQ(raw, (std::vector<QString>{QStringLiteral("system"), QStringLiteral("dark"), QStringLiteral("light")}));
    EXPECT_EQ(titles, (std::vector<QString>{QStringLiteral("System"), QStringLiteral("Dark"), QStringLiteral("Light")}));
}

TEST(PaletteModelsAppearance, OnlyExactRawValuesAreRead)
{
    // The literals have different lengths, so the list holds plain pointers and each view runs up
    // to the terminating zero. Neither case nor surrounding spaces are forgiven.
    for (const auto text : {u"Dark", u"DARK", u" dark", u"dark ", u"", u"auto", u"System"}) {
        EXPECT_FALSE(PaletteAppearances::fromRawValue(QStringView(text))) << QString::fromUtf16(text).toStdString();
    }
    // The length of 5 is given by hand to take the zero character into the view. Without it the
    // view would end after "dark", which is a valid value.
    EXPECT_FALSE(PaletteAppearances::fromRawValue(QStringView(u"dark\0", 5)));
}

TEST(PaletteModelsAppearance, Json)
{
    EXPECT_EQ(Json(PaletteAppearance::Dark), "dark");
    EXPECT_EQ(Json(PaletteAppearance::System).dump(), R"("system")");
    for (const auto appearance : PaletteAppearances::all) {
        EXPECT_EQ(Json(appearance).get<PaletteAppearance>(), appearance);
    }

    // As the settings document reads its optional key.
    const auto read = [](const char* document) {
        return readOptional<PaletteAppearance>(Json::parse(document), "paletteAppearance");
    };
    EXPECT_EQ(read(R"({"paletteAppearance": "dark"})"), PaletteAppearance::Dark);
    EXPECT_EQ(read(R"({})"), std::nullopt);
    EXPECT_THROW(read(R"({"paletteAppearance": "Dark"})"), Json::exception);
    EXPECT_THROW(read(R"({"paletteAppearance": 1})"), Json::exception);
    EXPECT_THROW(read(R"({"paletteAppearance": ["dark"]})"), Json::exception);
    EXPECT_FALSE(decodeJson<PaletteAppearance>(Json(0)));  // never the enumeration's number
}

// ---- modes ----------------------------------------------------------------

PaletteHUD hud(QString detail, PaletteHUD::Tone tone = PaletteHUD::Tone::Success, bool staysOpen = false)
{
    // The title is fixed, so two messages from this helper can differ only in tone, detail and
    // whether they stay open. The equality test below varies these one at a time.
    return PaletteHUD{tone, QStringLiteral("Copied"), std::move(detail), staysOpen};
}

TEST(PaletteModelsMode, HudDefaultsToClosingAfterTheMessage)
{
    EXPECT_FALSE(PaletteHUD{}.staysOpen);
}

TEST(PaletteModelsMode, EqualityByKindAndMessage)
{
    EXPECT_EQ(PaletteMode::hidden(), PaletteMode::hidden());
    EXPECT_NE(PaletteMode::hidden(), PaletteMode::search());
    EXPECT_EQ(PaletteMode::hud(hud(QStringLiteral("a"))), PaletteMode::hud(hud(QStringLiteral("a"))));
    EXPECT_NE(PaletteMode::hud(hud(QStringLiteral("a"))), PaletteMode::hud(hud(QStringLiteral("b"))));
    EXPECT_NE(PaletteMode::hud(hud(QStringLiteral("a"))),
              PaletteMode::hud(hud(QStringLiteral("a"), PaletteHUD::Tone::Error)));
    EXPECT_NE(PaletteMode::hud(hud(QStringLiteral("a"))), PaletteMode::hud(hud(QStringLiteral("a"), {}, true)));
    // A message with nothing but defaults still makes a HUD mode; the kind decides before the
    // message does.
    EXPECT_NE(PaletteMode::hud(PaletteHUD{}), PaletteMode::hidden());

    // Modes other than the HUD carry no message, so the accessor has to answer with an empty
    // optional.
    EXPECT_EQ(PaletteMode::result().hudMessage(), std::nullopt);
    EXPECT_EQ(PaletteMode::hud(hud(QStringLiteral("a"))).hudMessage(), hud(QStringLiteral("a")));
}

TEST(PaletteModelsMode, EqualModesHashAlike)
{
    const std::vector<PaletteMode> modes = {
        PaletteMode::hud(hud(QStringLiteral("a"))), PaletteMode::hud(hud(QStringLiteral("b"))),
        PaletteMode::hidden(), PaletteMode::search(), PaletteMode::improve(), PaletteMode::repository(),
        PaletteMode::running(), PaletteMode::result()};
    QSet<PaletteMode> set;
    for (const auto& mode : modes) {
        // A copy must hash like its source under the same seed, otherwise a lookup in the set
        // could miss an equal mode.
        EXPECT_EQ(qHash(mode, 7), qHash(PaletteMode(mode), 7));
        set.insert(mode);
        // The second insert must find the first one. Eight modes inserted twice leave eight
        // entries: fewer would mean that two different modes compare equal, more that a mode was
        // not recognised.
        set.insert(mode);
    }
    EXPECT_EQ(set.size(), qsizetype(modes.size()));
}

// ---- sections -------------------------------------------------------------

TEST(PaletteModelsSection, RawValuesAreTitlesAndIdentities)
{
    std::vector<QString> raw;
    for (const auto section : PaletteSettingsSections::all) {
        raw.push_back(PaletteSettingsSections::rawValue(section));
        // The id is the same text as the raw value, so changing a section's wording changes its
        // identity too.
        EXPECT_EQ(PaletteSettingsSections::id(section), raw.back());
        EXPECT_EQ(PaletteSettingsSections::fromRawValue(raw.back()), section);
    }
    EXPECT_EQ(raw, (std::vector<QString>{QStringLiteral("Instructions"), QStringLiteral("Providers"),
                                         QStringLiteral("Saved Prompts"), QStringLiteral("History"),
                                         QStringLiteral("General")}));
}

TEST(PaletteModelsSection, CreationTakesOnlyTheExactText)
{
    EXPECT_EQ(PaletteSettingsSections::fromRawValue(u"Saved Prompts"), PaletteSettingsSection::SavedPrompts);
    // Covers case, a missing space, a doubled space, a leading space and a no-break space. The
    // text is compared as it stands, without trimming or folding.
    for (const auto text : {u"saved prompts", u"SAVED PROMPTS", u"SavedPrompts", u"savedPrompts", u"Saved  Prompts",
                            u" Saved Prompts", u"Saved\u00A0Prompts", u"instructions", u"general", u""}) {
        EXPECT_FALSE(PaletteSettingsSections::fromRawValue(QStringView(text)))
            << QString::fromUtf16(text).toStdString();
    }
}

// ---- navigation -----------------------------------------------------------

struct Counts {
    int section = 0;
    int recovery = 0;
};

// The lambdas run directly inside the setter that emits, so the counts can be read right after the
// call. They hold a reference to counts, which must stay alive as long as setters are called on
// the navigation object.
void count(PaletteSettingsNavigation& navigation, Counts& counts)
{
    QObject::connect(&navigation, &PaletteSettingsNavigation::sectionChanged, [&counts] { ++counts.section; });
    QObject::connect(&navigation, &PaletteSettingsNavigation::agentRecoveryChanged, [&counts] { ++counts.recovery; });
}

// Only the message varies. Two recoveries built from the same message are separate objects with
// equal content, which is what the change test needs.
ImprovementRecovery recovery(QString message)
{
    return ImprovementRecovery{ImprovementRecovery::Reason::AuthenticationRequired, QStringLiteral("claude"),
                               std::move(message), ImprovementRecovery::Action::NativeAuthentication};
}

TEST(PaletteModelsNavigation, StartsAtInstructionsWithoutRecovery)
{
    PaletteSettingsNavigation navigation;
    EXPECT_EQ(navigation.section(), PaletteSettingsSection::Instructions);
    EXPECT_EQ(navigation.agentRecovery(), std::nullopt);
}

TEST(PaletteModelsNavigation, SectionNotifiesOnlyWhenItChanges)
{
    PaletteSettingsNavigation navigation;
    Counts counts;
    count(navigation, counts);

    // Instructions is already the starting section, so setting it must stay silent.
    navigation.setSection(PaletteSettingsSection::Instructions);
    EXPECT_EQ(counts.section, 0);
    navigation.setSection(PaletteSettingsSection::Providers);
    EXPECT_EQ(counts.section, 1);
    EXPECT_EQ(navigation.section(), PaletteSettingsSection::Providers);
    navigation.setSection(PaletteSettingsSection::Providers);
    EXPECT_EQ(counts.section, 1);
    EXPECT_EQ(counts.recovery, 0);
}

TEST(PaletteModelsNavigation, RecoveryNotifiesOnlyWhenItChanges)
{
    PaletteSettingsNavigation navigation;
    Counts counts;
    count(navigation, counts);

    navigation.setAgentRecovery(std::nullopt);
    EXPECT_EQ(counts.recovery, 0);
    navigation.setAgentRecovery(recovery(QStringLiteral("Sign in to Claude Code.")));
    EXPECT_EQ(counts.recovery, 1);
    // A newly built recovery with the same content does not count as a change: the comparison is
    // by value, and the counter stays at 1.
    navigation.setAgentRecovery(recovery(QStringLiteral("Sign in to Claude Code.")));
    EXPECT_EQ(counts.recovery, 1);
    navigation.setAgentRecovery(recovery(QStringLiteral("Sign in again.")));  // only the sentence differs
    EXPECT_EQ(counts.recovery, 2);
    EXPECT_EQ(navigation.agentRecovery(), recovery(QStringLiteral("Sign in again.")));
    // Clearing a recovery that was set is a change as well, so the counter goes from 2 to 3.
    navigation.setAgentRecovery(std::nullopt);
    EXPECT_EQ(counts.recovery, 3);
    EXPECT_EQ(counts.section, 0);
}

TEST(PaletteModelsNavigation, ObserversSeeTheNewValue)
{
    // The shell assigns the recovery first, then the section: by the time the
    // section's observer runs, the recovery is already in place.
    PaletteSettingsNavigation navigation;
    std::optional<ImprovementRecovery> seen;
    QObject::connect(&navigation, &PaletteSettingsNavigation::sectionChanged,
                     [&] { seen = navigation.agentRecovery(); });
    // With these two calls swapped, the observer would run before the recovery is set and store an
    // empty optional.
    navigation.setAgentRecovery(recovery(QStringLiteral("x")));
    navigation.setSection(PaletteSettingsSection::Providers);
    EXPECT_EQ(seen, recovery(QStringLiteral("x")));
}

// ---- saved-prompt rows ----------------------------------------------------

PaletteSavedPrompt row()
{
    // The ids 1 and 2 come back as the first two parts of the row identity, and the pinned tests
    // use the same pair in their bindings.
    PaletteSavedPrompt row;
    row.id = uuid(1);
    row.revisionID = uuid(2);
    row.name = QStringLiteral("Release notes");
    row.preview = QStringLiteral("Summarise the changes since");
    row.score = 3.0;
    return row;
}

TEST(PaletteModelsSavedPrompt, UnpinnedRowIdentity)
{
    const auto value = row();
    // The identity is prompt id, revision id and a third part, joined by colons. Without a binding
    // the third part is the fixed word "unpinned".
    EXPECT_EQ(value.rowIdentity(),
              QStringLiteral("BE000000-0000-0000-0000-000000000001:BE000000-0000-0000-0000-000000000002:unpinned"));
    EXPECT_EQ(value.slot(), std::nullopt);
}

TEST(PaletteModelsSavedPrompt, PinnedRowsDifferByBinding)
{
    const auto unpinned = row();
    auto pinnedA = row();
    // The slot is dereferenced without a check, so the text must be one that fromRawValue accepts.
    // The binding's own id, here ending in AB, becomes the third part of the row identity.
    pinnedA.binding = RecipeSlotBinding{uuid(0xAB), *RecipeSlot::fromRawValue(u"A"), uuid(1), uuid(2)};
    auto pinnedB = row();
    pinnedB.binding = RecipeSlotBinding{uuid(0xCD), *RecipeSlot::fromRawValue(u"7"), uuid(1), uuid(2)};

    EXPECT_EQ(pinnedA.rowIdentity(),
              QStringLiteral("BE000000-0000-0000-0000-000000000001:BE000000-0000-0000-0000-000000000002:"
                             "BE000000-0000-0000-0000-0000000000AB"));
    EXPECT_EQ(pinnedA.slot(), *RecipeSlot::fromRawValue(u"A"));
    EXPECT_EQ(pinnedB.slot(), *RecipeSlot::fromRawValue(u"7"));
    // All three rows show the same prompt and revision. Only the third part of the identity tells
    // them apart, so one prompt can be listed several times without its rows being confused.
    const QSet<QString> identities{unpinned.rowIdentity(), pinnedA.rowIdentity(), pinnedB.rowIdentity()};
    EXPECT_EQ(identities.size(), 3);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
