// The wrapper program as the importer and a user start it: registration at
// launch, and quitting when the importer's session bus name goes away, on a
// private session bus of the test's own.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <thread>

#include "qt_application.h"
#include "velm/installation/bundle_layout.h"
#include "velm/testing/files.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"

namespace velm::wrapper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velm::testing::BackgroundProgram;
using velm::testing::RunResult;

const fs::path kProgram = VELM_WRAPPER_PROGRAM;
// Derived from kProgram, which is initialized first because it stands earlier in the same file.
// The links are expected to point into the folder that holds the program.
const fs::path kWrapperFolder = kProgram.parent_path();

// The length is passed along because a string_view need not end in a null character.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Waits up to `timeout` for `condition`.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 10s) {
  // A steady clock keeps the wait unaffected by changes to the system time. The condition is
  // tested before the deadline, so it runs at least once even with a zero timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Gives the program a home and a data folder inside a temporary folder, so the links it makes at
// launch land there and not in the account of whoever runs the tests.
class WrapperProgramTest : public ::testing::Test {
 protected:
  fs::path home() const { return temp_.path() / "home"; }
  fs::path moduleLink() const { return home() / ".frei0r-1/lib/velm_route_overlay.so"; }
  fs::path generatorLink() const { return temp_.path() / "data/kdenlive/generators/velm_route_overlay.xml"; }

  // Only the bus address differs between tests, so it is the one parameter; the offscreen platform
  // lets the window open without a display.
  std::map<std::string, std::string> environment(const std::string& busAddress) const {
    return {{"HOME", home().string()},
            {"XDG_DATA_HOME", (temp_.path() / "data").string()},
            {"DBUS_SESSION_BUS_ADDRESS", busAddress},
            {"QT_QPA_PLATFORM", "offscreen"}};
  }

  velm::testing::TempFolder temp_;
};

TEST_F(WrapperProgramTest, QuitsWhenTheImporterQuitsAndNotForOtherNames) {
  VELM_REQUIRE_PROGRAM(daemon, "dbus-daemon");
  wrapper::testing::application();
  const fs::path socket = temp_.path() / "bus";
  const std::string address = "unix:path=" + socket.string();
  // With --nofork the daemon stays in the process started here instead of moving to a child that
  // this object would not know.
  BackgroundProgram bus({daemon.string(), "--session", "--nofork", "--address=" + address});
  // The socket file appears once the daemon listens, so connecting earlier could fail.
  ASSERT_TRUE(eventually([&] { return fs::exists(socket); })) << "the session bus did not start";

  QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(address), "velm-test-bus");
  ASSERT_TRUE(connection.isConnected()) << connection.lastError().message().toStdString();
  QDBusConnectionInterface* names = connection.interface();
  const QString importer = qt(installation::kImporterIdentifier);
  const QString other = QStringLiteral("org.velmwalk.SomeOtherApplication");
  // The test's own connection plays the importer. Both names are taken before the wrapper starts,
  // so that each can later go away while it runs.
  ASSERT_TRUE(names->registerService(importer).isValid());
  ASSERT_TRUE(names->registerService(other).isValid());

  BackgroundProgram wrapper({kProgram.string()}, {.environment = environment(address)});
  // The wrapper's own name on the bus serves as the sign that it is ready. Releasing the
  // importer's name before this point could go unnoticed and make the test depend on timing.
  ASSERT_TRUE(eventually([&] { return names->isServiceRegistered(qt(installation::kWrapperIdentifier)).value(); }))
      << "the wrapper never watched the bus";
  // Registered at launch.
  EXPECT_EQ(fs::read_symlink(moduleLink()), kWrapperFolder / installation::kPluginPath);
  EXPECT_EQ(fs::read_symlink(generatorLink()), kWrapperFolder / installation::kKdenliveGeneratorPath);

  // The unrelated name goes first, while the wrapper must still be running; an empty result from
  // waitFor means it hasn't ended within the second.
  ASSERT_TRUE(names->unregisterService(other).value());
  EXPECT_FALSE(wrapper.waitFor(1s)) << "the wrapper quit when another name went away";

  ASSERT_TRUE(names->unregisterService(importer).value());
  const std::optional<RunResult> ended = wrapper.waitFor(10s);
  ASSERT_TRUE(ended) << "the wrapper kept running after the importer quit";
  EXPECT_EQ(ended->status, 0) << ended->err;
  QDBusConnection::disconnectFromBus("velm-test-bus");
}

TEST_F(WrapperProgramTest, RunsWithoutASessionBus) {
  // The address names a socket that nothing listens on, so connecting to the bus fails.
  BackgroundProgram wrapper({kProgram.string()},
                            {.environment = environment("unix:path=" + (temp_.path() / "no-bus").string())});
  // The loop waits for the generator's link only; the module's link is expected to be there by
  // then.
  ASSERT_TRUE(eventually([&] { return fs::is_symlink(generatorLink()); })) << "no registration at launch";
  EXPECT_TRUE(fs::is_symlink(moduleLink()));
  // The program must stay open without a bus. The message after << is evaluated only on failure,
  // when the program has ended and waitFor has a result to read.
  EXPECT_FALSE(wrapper.waitFor(500ms)) << wrapper.waitFor(0ms)->err;
}

TEST_F(WrapperProgramTest, RegistersWithoutAWindow) {
  // A regular file in the way of the module's link is reported and kept.
  fs::create_directories(moduleLink().parent_path());
  velm::testing::writeFile(moduleLink(), "mine");
  // Without a window the program ends by itself, so run can collect its status and output. One
  // blocked link is enough for status 1, though the generator is still linked: the block is
  // reported on stderr, the success on stdout.
  RunResult run = velm::testing::run({kProgram.string(), "--no-window"}, {.environment = environment("")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(moduleLink().string() + " is a file Velm Walk did not make"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find(generatorLink().string() + " now points to"), std::string::npos) << run.out;
  EXPECT_EQ(velm::testing::readFile(moduleLink()), "mine");

  // With the obstacle gone the same command succeeds, which shows that the earlier failure left
  // nothing that hinders a later run.
  fs::remove(moduleLink());
  run = velm::testing::run({kProgram.string(), "--no-window"}, {.environment = environment("")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fs::read_symlink(moduleLink()), kWrapperFolder / installation::kPluginPath);
}

TEST(WrapperProgram, HelpVersionAndUsage) {
  // Both display variables are removed, so the help text has to work where no window could open.
  RunResult run = velm::testing::run({kProgram.string(), "--help"}, {.unset = {"DISPLAY", "WAYLAND_DISPLAY"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Exit status: 0"), std::string::npos);
  run = velm::testing::run({kProgram.string(), "--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("velm-route-overlay ")) << run.out;
  run = velm::testing::run({kProgram.string(), "--frobnicate"});
  // Status 2 marks a usage error, distinct from the 1 that a blocked registration gives.
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("unknown argument '--frobnicate'"), std::string::npos);
}

}  // namespace
}  // namespace velm::wrapper
