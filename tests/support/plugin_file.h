#pragma once
// The plugin file this tree builds, loaded as a host loads it (through
// host/), once for a whole test suite.
#include <gtest/gtest.h>

#include <string>

#include "host/plugin_session.h"

namespace testsupport {

// The path of the built plugin file.
const char* pluginPath();

// A suite fixture over `Base` (::testing::Test, or GLTest for instances):
// `session` holds the loaded, initialised plugin and its parameter table.
template <class Base>
class PluginFileTest : public Base {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(openPluginSession(session, pluginPath(), nullptr, &error)) << error;
  }
  static void TearDownTestSuite() { closePluginSession(session); }

  static inline PluginSession session;
  static inline const LoadedPlugin& plugin = session.plugin;
};

}  // namespace testsupport
