/*
 * Checks how a shortcut stored as a macOS key code and a modifier mask is displayed, recorded from
 * a key event, compared, hashed and carried through JSON. The display cases pass in a fake layout
 * whose callback supplies key names and logs the lookups, so the expected text follows from the
 * stored numbers and the names in the test, not from the keyboard of the machine. Larger cases are
 * tables of input and expected result, looped over with a trace that identifies the failing row.
 * The JSON cases cover the direct conversion, the decoder that answers nullopt for bad input, and
 * optional members of a larger object.
 */
#include "models/settings/HotkeyShortcut.h"

#include "support/Printers.h"

#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace scrivlet {

// GoogleTest finds this by argument-dependent lookup, so it has to stay directly in the namespace
// of HotkeyShortcut. Inside the unnamed namespace below it would not be found, because that lookup
// ignores using-directives.
void PrintTo(const HotkeyShortcut& shortcut, std::ostream* os)
{
    *os << "{keyCode: " << shortcut.keyCode << ", modifierFlags: " << shortcut.modifierFlags << '}';
}

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Json = nlohmann::json;

// Short names for the mask bits. kCommand is 256 and kOption is 2048, which together make the 2304
// that the cases below write as a literal.
constexpr std::uint32_t kCommand = HotkeyShortcut::kCommand;
constexpr std::uint32_t kShift = HotkeyShortcut::kShift;
constexpr std::uint32_t kOption = HotkeyShortcut::kOption;
constexpr std::uint32_t kControl = HotkeyShortcut::kControl;

// A stand-in for a keyboard layout: the name it types for each macOS key code.
class FakeLayout {
public:
    explicit FakeLayout(QHash<std::uint16_t, QString> names) : names_(std::move(names)) {}

    // Takes effect for operations that were already handed out, since their callback reads names_
    // at the time of the call.
    void setNames(QHash<std::uint16_t, QString> names) { names_ = std::move(names); }
    // Key codes in the order they were looked up, with repeats kept. Nothing clears the list, so a
    // case that checks it needs a fresh layout.
    const std::vector<std::uint16_t>& asked() const { return asked_; }

    // The returned callback holds a pointer to this object, so the layout must outlive the
    // operations and stay at the same address while they are in use.
    HotkeyShortcut::LayoutOperations operations()
    {
        return {.translatedKeyName = [this](std::uint16_t keyCode) -> std::optional<QString> {
            // Logged before the search, so a key without a name is counted as well.
            asked_.push_back(keyCode);
            if (const auto found = names_.find(keyCode); found != names_.end()) {
                return *found;
            }
            // A key that is not in the map gives nullopt, while a key mapped to an empty QString
            // gives a present but empty name. The fallback cases test both.
            return std::nullopt;
        }};
    }

private:
    QHash<std::uint16_t, QString> names_;
    std::vector<std::uint16_t> asked_;
};

// The US layout's names for the keys the cases below use.
QHash<std::uint16_t, QString> usNames()
{
    return {{0, QStringLiteral("a")},  {35, QStringLiteral("p")},  {9, QStringLiteral("v")},
            {18, QStringLiteral("1")}, {44, QStringLiteral("/")}, {50, QStringLiteral("`")},
            {36, QStringLiteral("\r")}, {48, QStringLiteral("\t")}, {49, QStringLiteral(" ")},
            {51, QStringLiteral("\b")}, {53, QStringLiteral("\u001B")}};
}

TEST(HotkeyShortcut, DefaultIsOptionCommandP)
{
    // Being constexpr, this line also stops compiling if defaultShortcut can no longer be
    // evaluated at compile time.
    constexpr HotkeyShortcut shortcut = HotkeyShortcut::defaultShortcut();
    EXPECT_EQ(shortcut.keyCode, 35);
    // 2304 is kOption (2048) plus kCommand (256). The display below reads Command as Ctrl and
    // Option as Alt, and upper-cases the layout's "p" for key 35.
    EXPECT_EQ(shortcut.modifierFlags, 2304u);
    EXPECT_EQ(shortcut.carbonModifiers(), 2304u);
    FakeLayout layout(usNames());
    EXPECT_EQ(shortcut.displayString(layout.operations()), QStringLiteral("Ctrl+Alt+P"));
}

// The order is fixed as Ctrl, Alt, Shift, Super, whatever the numeric order of the bits. Command
// reads as Ctrl and Control as Super, so kControl | kCommand gives "Ctrl+Super+P".
TEST(HotkeyShortcut, ModifiersReadInLinuxOrderWhateverTheMask)
{
    struct Case {
        std::uint32_t mask;
        QString display;
    };
    const std::vector<Case> cases = {
        {0, QStringLiteral("P")},
        {kCommand, QStringLiteral("Ctrl+P")},
        {kOption, QStringLiteral("Alt+P")},
        {kShift, QStringLiteral("Shift+P")},
        {kControl, QStringLiteral("Super+P")},
        {kControl | kCommand, QStringLiteral("Ctrl+Super+P")},
        {kShift | kOption, QStringLiteral("Alt+Shift+P")},
        {kCommand | kOption | kShift | kControl, QStringLiteral("Ctrl+Alt+Shift+Super+P")},
        // Bits this system never sets (Carbon's caps lock 0x400, the high bits) show nothing.
        {0x400 | 0x1 | 0x80000000u, QStringLiteral("P")},
        {kCommand | 0x400, QStringLiteral("Ctrl+P")},
    };
    FakeLayout layout(usNames());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        // The extra parentheses around the braced value are needed: the preprocessor would
        // otherwise split the macro arguments at the comma inside the braces.
        EXPECT_EQ((HotkeyShortcut{35, c.mask}.displayString(layout.operations())), c.display);
    }
}

// Keys such as Return, the arrows and F1 to F12 must ignore the layout. Each row is displayed with
// a layout that offers a wrong name and with one that offers none, and both must give the same
// fixed name.
TEST(HotkeyShortcut, SpecialKeysHaveFixedNamesOnEveryLayout)
{
    struct Case {
        std::uint16_t keyCode;
        QString name;
    };
    const std::vector<Case> cases = {
        {36, QStringLiteral("↩")}, {48, QStringLiteral("⇥")}, {49, QStringLiteral("Space")},
        {51, QStringLiteral("⌫")}, {53, QStringLiteral("⎋")}, {117, QStringLiteral("⌦")},
        {123, QStringLiteral("←")}, {124, QStringLiteral("→")}, {125, QStringLiteral("↓")},
        {126, QStringLiteral("↑")}, {122, QStringLiteral("F1")}, {120, QStringLiteral("F2")},
        {99, QStringLiteral("F3")}, {118, QStringLiteral("F4")}, {96, QStringLiteral("F5")},
        {97, QStringLiteral("F6")}, {98, QStringLiteral("F7")}, {100, QStringLiteral("F8")},
        {101, QStringLiteral("F9")}, {109, QStringLiteral("F10")}, {103, QStringLiteral("F11")},
        {111, QStringLiteral("F12")},
    };
    // A layout that names every key something else, and one that names nothing.
    QHash<std::uint16_t, QString> everything;
    // Codes 0 to 127 include the highest code in the table, 126, so each row has a competing "x"
    // that would show up if the layout were preferred.
    for (std::uint16_t keyCode = 0; keyCode < 128; ++keyCode) {
        everything.insert(keyCode, QStringLiteral("x"));
    }
    FakeLayout naming(everything);
    FakeLayout silent({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyCode);
        EXPECT_EQ((HotkeyShortcut{c.keyCode, 0}.displayString(naming.operations())), c.name);
        EXPECT_EQ((HotkeyShortcut{c.keyCode, 0}.displayString(silent.operations())), c.name);
        // A fixed name still takes the modifier prefix: key 36 with this mask reads
        // "Ctrl+Shift+↩".
        EXPECT_EQ((HotkeyShortcut{c.keyCode, kCommand | kShift}.displayString(silent.operations())),
                  QStringLiteral("Ctrl+Shift+") + c.name);
    }
}

TEST(HotkeyShortcut, LayoutNamesAreUpperCasedOrFallBackToThePhysicalKey)
{
    struct Case {
        const char* name;
        // nullopt means the layout has no entry for the key; an empty QString means it has an
        // entry with an empty name. Both must end in the same fallback.
        std::optional<QString> layoutName;
        QString display;
    };
    const std::vector<Case> cases = {
        {"lower-case letter", QStringLiteral("p"), QStringLiteral("Ctrl+P")},
        {"upper-case letter", QStringLiteral("P"), QStringLiteral("Ctrl+P")},
        {"digit", QStringLiteral("1"), QStringLiteral("Ctrl+1")},
        {"punctuation", QStringLiteral("/"), QStringLiteral("Ctrl+/")},
        {"accented letter", QStringLiteral("é"), QStringLiteral("Ctrl+É")},
        {"Cyrillic letter", QStringLiteral("з"), QStringLiteral("Ctrl+З")},
        {"sharp s upper-cases in full", QStringLiteral("ß"), QStringLiteral("Ctrl+SS")},
        {"two characters", QStringLiteral("ab"), QStringLiteral("Ctrl+AB")},
        {"a character outside the BMP", QStringLiteral("𝒶"), QStringLiteral("Ctrl+𝒶")},
        {"a modifier glyph stays a key name", QStringLiteral("⌘"), QStringLiteral("Ctrl+⌘")},
        {"no name", std::nullopt, QStringLiteral("Ctrl+Physical key 35")},
        {"empty name", QString(), QStringLiteral("Ctrl+Physical key 35")},
        {"NUL", QStringLiteral("\u0000"), QStringLiteral("Ctrl+Physical key 35")},
        {"a control character after a letter", QStringLiteral("p\u0001"), QStringLiteral("Ctrl+Physical key 35")},
        {"DEL", QStringLiteral("\u007F"), QStringLiteral("Ctrl+Physical key 35")},
        {"C1 control", QStringLiteral("\u0085"), QStringLiteral("Ctrl+Physical key 35")},
        {"carriage return", QStringLiteral("\r"), QStringLiteral("Ctrl+Physical key 35")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new layout for each row keeps the lookup log checked below down to a single display
        // call.
        FakeLayout layout(c.layoutName ? QHash<std::uint16_t, QString>{{35, *c.layoutName}}
                                       : QHash<std::uint16_t, QString>{});
        EXPECT_EQ((HotkeyShortcut{35, kCommand}.displayString(layout.operations())), c.display);
        EXPECT_EQ(layout.asked(), std::vector<std::uint16_t>{35}) << "asked once, for the stored key code";
    }

    // No layout record at all, and the largest key code.
    EXPECT_EQ((HotkeyShortcut{35, 0}.displayString(HotkeyShortcut::LayoutOperations{})),
              QStringLiteral("Physical key 35"));
    // An empty key-name function on its own must lead to the same fallback as an empty record.
    // 65535 is the largest value 16 bits hold and must print in full, without turning negative.
    EXPECT_EQ((HotkeyShortcut{65535, kOption}.displayString(HotkeyShortcut::KeyNameFunction{})),
              QStringLiteral("Alt+Physical key 65535"));
}

TEST(HotkeyShortcut, TheSameShortcutFollowsTheCurrentLayout)
{
    const HotkeyShortcut shortcut{16, kCommand};  // the key a US layout types as y
    FakeLayout layout({{16, QStringLiteral("y")}});
    // Taken once, before the names change. The second display must pick up the new name through
    // the same operations, which fails if the text or the name is cached in the shortcut.
    const auto operations = layout.operations();
    EXPECT_EQ(shortcut.displayString(operations), QStringLiteral("Ctrl+Y"));
    layout.setNames({{16, QStringLiteral("z")}});  // German
    EXPECT_EQ(shortcut.displayString(operations), QStringLiteral("Ctrl+Z"));
    EXPECT_EQ(shortcut, (HotkeyShortcut{16, kCommand}));
}

// One of the two bits is enough, alone or with others. Option and Shift do not qualify even
// together, and neither does the caps lock bit 0x400.
TEST(HotkeyShortcut, AGlobalShortcutNeedsCommandOrControl)
{
    struct Case {
        std::uint32_t mask;
        bool required;
    };
    const std::vector<Case> cases = {
        {0, false},
        {kOption, false},
        {kShift, false},
        {kOption | kShift, false},
        {0x400, false},
        {kCommand, true},
        {kControl, true},
        {kCommand | kOption, true},
        {kControl | kShift, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ((HotkeyShortcut{35, c.mask}.hasRequiredModifier()), c.required);
    }
}

TEST(HotkeyShortcut, KeyEventsRecordLinuxModifiersAsTheirMacCounterparts)
{
    struct Case {
        Qt::KeyboardModifiers modifiers;
        std::uint32_t mask;
    };
    // ControlModifier is recorded as kCommand and MetaModifier as kControl, the reverse of the
    // mapping used for display, so a recorded Ctrl press is shown as Ctrl again. Ctrl with Alt
    // gives 256 + 2048 = 2304, the mask of the default shortcut.
    const std::vector<Case> cases = {
        {Qt::NoModifier, 0},
        {Qt::ControlModifier, kCommand},
        {Qt::AltModifier, kOption},
        {Qt::MetaModifier, kControl},
        {Qt::ShiftModifier, kShift},
        {Qt::ControlModifier | Qt::AltModifier, 2304},
        {Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier,
         kCommand | kOption | kShift | kControl},
        // Keypad and layout-group flags never reach the mask.
        {Qt::KeypadModifier, 0},
        {Qt::GroupSwitchModifier | Qt::ControlModifier, kCommand},
        {Qt::KeypadModifier | Qt::ShiftModifier, kShift},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modifiers.toInt());
        EXPECT_EQ(HotkeyShortcut::fromKeyEvent(35, c.modifiers), (HotkeyShortcut{35, c.mask}));
    }
    EXPECT_EQ(HotkeyShortcut::fromKeyEvent(35, Qt::ControlModifier | Qt::AltModifier),
              HotkeyShortcut::defaultShortcut());
    // A key code other than the default's 35 shows that the argument is really passed through.
    EXPECT_EQ(HotkeyShortcut::fromKeyEvent(9, Qt::ControlModifier).keyCode, 9);
}

TEST(HotkeyShortcut, EqualityAndHashingUseBothFields)
{
    const HotkeyShortcut shortcut{35, 2304};
    EXPECT_EQ(shortcut, HotkeyShortcut::defaultShortcut());
    // 2305 only adds bit 0x1, which the display leaves out. Two shortcuts can therefore read the
    // same and still be unequal, because the raw mask is compared.
    EXPECT_NE(shortcut, (HotkeyShortcut{35, 2305}));
    EXPECT_NE(shortcut, (HotkeyShortcut{34, 2304}));
    EXPECT_EQ(qHash(shortcut), qHash(HotkeyShortcut::defaultShortcut()));
    EXPECT_EQ(std::hash<HotkeyShortcut>()(shortcut), std::hash<HotkeyShortcut>()(HotkeyShortcut::defaultShortcut()));
    // The first two entries are equal and collapse into one, leaving three. {2304, 35} swaps the
    // two numbers and must stay distinct from {35, 2304}.
    const QSet<HotkeyShortcut> set = {shortcut, HotkeyShortcut::defaultShortcut(), {2304, 35}, {35, 0}};
    EXPECT_EQ(set.size(), 3);
}

TEST(HotkeyShortcut, JsonHasTheTwoNumbers)
{
    // The text can be compared exactly because nlohmann::json keeps object keys sorted by default.
    EXPECT_EQ(Json(HotkeyShortcut::defaultShortcut()).dump(), R"({"keyCode":35,"modifierFlags":2304})");
    EXPECT_EQ(Json::parse(R"({"keyCode": 35, "modifierFlags": 2304})").get<HotkeyShortcut>(),
              HotkeyShortcut::defaultShortcut());

    // Covers both ends of the ranges, 0 and the 16-bit and 32-bit maximums, plus an ordinary
    // value. Each goes through text, so the number formatting is tested too.
    for (const HotkeyShortcut value : {HotkeyShortcut{0, 0}, HotkeyShortcut{65535, 4294967295u},
                                       HotkeyShortcut{9, kCommand | kShift}}) {
        SCOPED_TRACE(testing::PrintToString(value));
        EXPECT_EQ(Json::parse(Json(value).dump()).get<HotkeyShortcut>(), value);
    }
}

TEST(HotkeyShortcut, JsonNumbersMustBeWholeAndFit)
{
    struct Case {
        const char* text;
        std::optional<HotkeyShortcut> read;
    };
    // A number counts by its value, not its spelling: 0.35e2 is 35 and is accepted, 35.5 is
    // refused. Out-of-range numbers must be refused instead of wrapped; 65536 cut to 16 bits would
    // read as key 0, and 70000 as 4464. Strings, booleans and nulls are not converted.
    const std::vector<Case> cases = {
        {R"({"keyCode": 35.0, "modifierFlags": 2304})", HotkeyShortcut{35, 2304}},
        {R"({"keyCode": 0.35e2, "modifierFlags": 2.304E3})", HotkeyShortcut{35, 2304}},
        {R"({"keyCode": -0, "modifierFlags": 0})", HotkeyShortcut{0, 0}},
        {R"({"keyCode": 65535, "modifierFlags": 4294967295})", HotkeyShortcut{65535, 4294967295u}},
        {R"({"keyCode": 65536, "modifierFlags": 0})", std::nullopt},
        {R"({"keyCode": 70000, "modifierFlags": 2304})", std::nullopt},
        {R"({"keyCode": 35, "modifierFlags": 4294967296})", std::nullopt},
        {R"({"keyCode": -1, "modifierFlags": 2304})", std::nullopt},
        {R"({"keyCode": 35, "modifierFlags": -256})", std::nullopt},
        {R"({"keyCode": 35.5, "modifierFlags": 2304})", std::nullopt},
        {R"({"keyCode": 35, "modifierFlags": 2304.25})", std::nullopt},
        {R"({"keyCode": "35", "modifierFlags": 2304})", std::nullopt},
        {R"({"keyCode": true, "modifierFlags": 2304})", std::nullopt},
        {R"({"keyCode": null, "modifierFlags": 2304})", std::nullopt},
        {R"({"keyCode": 35, "modifierFlags": null})", std::nullopt},
        {R"({"modifierFlags": 2304})", std::nullopt},
        {R"({"keyCode": 35})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([35, 2304])", std::nullopt},
        {R"("Ctrl+Alt+P")", std::nullopt},
        // Other keys are ignored.
        {R"({"keyCode": 35, "modifierFlags": 2304, "characters": "p", "keyCode2": "x"})", HotkeyShortcut{35, 2304}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each text is well-formed JSON, since parse would throw otherwise. A nullopt here
        // therefore comes from the decoding step.
        EXPECT_EQ(decodeJson<HotkeyShortcut>(Json::parse(c.text)), c.read);
    }
}

TEST(HotkeyShortcut, AsAnOptionalMemberNullAndMissingAreAbsent)
{
    const Json document = Json::parse(R"({"globalHotkey": {"keyCode": 35, "modifierFlags": 2304},
        "launcherShortcut": null})");
    // Comparing an optional with a plain value is false when the optional is empty, so this also
    // checks that something was read.
    EXPECT_EQ(readOptional<HotkeyShortcut>(document, "globalHotkey"), HotkeyShortcut::defaultShortcut());
    EXPECT_EQ(readOptional<HotkeyShortcut>(document, "launcherShortcut"), std::nullopt);
    EXPECT_EQ(readOptional<HotkeyShortcut>(document, "other"), std::nullopt);

    Json written = Json::object();
    writeOptional(written, "globalHotkey", std::optional(HotkeyShortcut{9, kCommand}));
    // An absent value adds no key at all, not even a null one, which is why the text below has a
    // single member.
    writeOptional(written, "launcherShortcut", std::optional<HotkeyShortcut>());
    EXPECT_EQ(written.dump(), R"({"globalHotkey":{"keyCode":9,"modifierFlags":256}})");
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
