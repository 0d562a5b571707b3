/*
 * Points the standard preset folder bases and the XDG data variables at one temporary folder for
 * the whole test run. A global test environment calls the setup before any test and deletes the
 * folder after all tests. Tests call usePrivateDataFolders again to restore the bases after
 * changing them.
 */
#include "tests/instrument/plugin/PrivateDataFolders.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "zpRTAS/zpQtGUI/zpStandardFolders.h"

namespace controllertest {
namespace {

std::unique_ptr<QTemporaryDir>& root() {
    // Held as a function-local static so the folder outlives every test until the environment's
    // TearDown resets it.
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

class PrivateDataFoldersEnvironment : public ::testing::Environment {
public:
    void SetUp() override { usePrivateDataFolders(); }
    void TearDown() override { root().reset(); }
};

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateDataFoldersEnvironment);

} // namespace

void usePrivateDataFolders() {
    if (!root()) {
        // The folder and environment variables are made only on the first call; later calls only
        // reset the two bases.
        root() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/rux-plugin-tests-XXXXXX"));
        ASSERT_TRUE(root()->isValid());
        qputenv("XDG_DATA_HOME", root()->filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_DATA_DIRS", root()->filePath(QStringLiteral("system")).toUtf8());
    }
    setStandardFolderBases(5, {});
    setStandardFolderBases(6, {root()->filePath(QStringLiteral("system"))});
}

} // namespace controllertest
