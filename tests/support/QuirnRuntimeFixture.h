#pragma once

#include "foundation/ChildProcess.h"
#include "services/runtime/QuirnInvocation.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <string>
#include <sys/types.h>

// What tests need to lay out a bundled runtime on disk.
namespace scrivlet::test {

// A valid runtime manifest for this machine, of schema 1 or 2.
nlohmann::json quirnManifest(int schema = 2);
// Its parts: an agent family's entry, and an admission that is not verified.
nlohmann::json quirnFamily(const std::string& id, const std::string& displayName, int schema, const std::string& kind,
                           const nlohmann::json& selection);
nlohmann::json unverifiedAdmission();

// The path with every link resolved; empty when it does not exist.
QString realPath(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0644);
// An old modification time, so any later write moves it whatever the
// granularity of the file system's clock.
void backdate(const QString& path);
void makeLink(const QString& target, const QString& link);

// `environment` with a check of the tool's version as long as a loaded
// machine needs: the fake agent's answer starts an interpreter, which a
// crowded machine can hold past the runtime's own 3 s. A request's deadline
// still cuts the check short.
Environment withPatientVersionCheck(Environment environment);
// The environment the application gives the bundled runtime, patient.
Environment patientBundledEnvironment();
// The Improve service's generation options as the application makes them,
// with the patient bundled environment.
QuirnGenerationServiceOptions patientGenerationOptions();

} // namespace scrivlet::test
