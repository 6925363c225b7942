// The application installs its accessible readings before it makes a window
// (app/main.cpp); the UI tests do too, before their first test. Installed
// later, a reading Qt made in the meantime stays cached for its widget, and
// what a test reads would depend on the tests that ran before it.
#include "components/AccessibleInterfaces.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

class AccessibleReadings final : public ::testing::Environment {
public:
    void SetUp() override { installAccessibleInterfaces(); }
};

[[maybe_unused]] ::testing::Environment* const kReadings =
    ::testing::AddGlobalTestEnvironment(new AccessibleReadings);

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
