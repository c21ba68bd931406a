// Compiled into every test: the paths that tests read from the environment, set before any
// test runs unless the caller already set them (a test run by hand from elsewhere).
#include <QByteArray>
#include <QtGlobal>

namespace {
const bool kEnvironmentReady = [] {
  const std::pair<const char*, const char*> values[] = {
      {"QV_SOURCE_DIR", QV_SOURCE_DIR_PATH},
      {"QV_FIXTURES", QV_FIXTURES_PATH},
      {"QV_QVPUBLISH", QV_QVPUBLISH_PATH},
  };
  for (const auto& [name, value] : values) {
    if (!qEnvironmentVariableIsSet(name)) qputenv(name, QByteArray(value));
  }
  return true;
}();
}  // namespace
