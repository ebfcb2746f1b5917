// kzr view's refusals on the desktop: with no terminal on stderr (a file manager started it),
// each refusal also goes to the notification service, here a stand-in (notice_daemon.cpp) on a
// private session bus of the test's own; with a terminal, or no bus, or no service, only
// stderr says it; a hung service or bus costs no more than the notice's bound.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "display_harness.h"
#include "kzr_runner.h"
#include "xvfb_server.h"

namespace {

namespace fs = std::filesystem;

const char DBUS_DAEMON[] = "/usr/bin/dbus-daemon";

// A session bus with no service to start on demand, so that no notification service of the
// machine's is ever woken.
const char BUS_CONFIG[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>session</type><listen>unix:dir=@FOLDER@</listen><auth>EXTERNAL</auth>\n"
    "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>\n"
    "<allow own=\"*\"/></policy>\n"
    "</busconfig>\n";

std::string readAllOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void stop(harness::ChildProcess& child) {
  if (child.pid <= 0) return;
  kill(child.pid, SIGCONT);
  kill(child.pid, SIGTERM);
  harness::finishChild(child, 10);
  child.pid = -1;
}

class KzrViewNotice : public testing::Test {
 protected:
  void SetUp() override {
    if (access(DBUS_DAEMON, X_OK) != 0) GTEST_SKIP() << "no " << DBUS_DAEMON << " (dbus-daemon)";
    folder = harness::tempPath("notice-" + std::to_string(++count));
    fs::create_directories(folder);
    std::string config = BUS_CONFIG;
    config.replace(config.find("@FOLDER@"), 8, folder.string());
    std::ofstream(folder / "bus.conf") << config;
    bus = harness::startChild({DBUS_DAEMON, "--config-file=" + (folder / "bus.conf").string(),
                               "--nofork", "--print-address"});
    address = harness::readUpTo(bus.out, 1);
    while (!address.empty() && address.back() != '\n') {
      std::string more = harness::readUpTo(bus.out, 1);
      if (more.empty()) break;
      address += more;
    }
    ASSERT_FALSE(address.empty()) << "dbus-daemon gave no address";
    address.pop_back();
    archive = (folder / "level.kzr").string();
    fs::copy_file(KZR_DEMO_ARCHIVE, archive);
    std::ofstream(folder / "empty.kzr").flush();
  }

  void TearDown() override {
    stop(service);
    stop(bus);
  }

  void startService(std::vector<std::string> capabilities = {"body-markup"},
                    const std::string& mode = "answer") {
    stop(service);
    fs::remove(record());
    std::vector<std::string> argv = {KZR_NOTICE_DAEMON, record().string(), mode};
    argv.insert(argv.end(), capabilities.begin(), capabilities.end());
    harness::ChildOptions options;
    options.env = {"DBUS_SESSION_BUS_ADDRESS=" + address};
    service = harness::startChild(argv, options);
    ASSERT_EQ(harness::readUpTo(service.out, 6), "ready\n") << "the stand-in did not start";
  }

  fs::path record() const { return folder / "notices"; }

  // kzr view with `args`, its stderr a pipe, on the private bus (or on `busAddress`).
  harness::ChildResult view(const std::vector<std::string>& args, std::string busAddress = "") {
    std::vector<std::string> all = {"view"};
    all.insert(all.end(), args.begin(), args.end());
    if (busAddress.empty()) busAddress = address;
    harness::KzrOptions options = harness::through(
        {"/usr/bin/env", "-u", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS=" + busAddress});
    harness::ChildProcess kzr = harness::startKzr(all, options);
    return harness::finishChild(kzr, 20);
  }

  static std::string line(const std::string& err) {
    return err.empty() || err.back() != '\n' ? err : err.substr(0, err.size() - 1);
  }

  static inline int count = 0;
  fs::path folder;
  std::string address, archive;
  harness::ChildProcess bus, service;
};

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the folder
  int status;
  const char* summary;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class KzrViewRefusalNotice : public KzrViewNotice,
                             public testing::WithParamInterface<RefusalCase> {};

TEST_P(KzrViewRefusalNotice, IsTheLineOnStderr) {
  const RefusalCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startService());
  std::vector<std::string> args;
  for (std::string arg : c.args) {
    if (arg.rfind("@", 0) == 0) arg = folder.string() + arg.substr(1);
    args.push_back(arg);
  }
  harness::ChildResult result = view(args);
  EXPECT_EQ(result.exitCode, c.status) << result.err;
  ASSERT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(readAllOf(record()), std::string("kzr view\tkzr-view\t") + c.summary + "\t" +
                                     line(result.err) + "\tkzr-view\t1\t-1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, KzrViewRefusalNotice,
    testing::Values(
        RefusalCase{"EmptyArchive", {"@/empty.kzr"}, 1, "Not opened: empty.kzr"},
        RefusalCase{"MissingArchive", {"@/missing.kzr"}, 1, "Not opened: missing.kzr"},
        RefusalCase{"GlutOptionBeforePath", {"-display", ":1", "@/level.kzr"}, 1, "Not opened: :1"},
        RefusalCase{"WatchAfterPath", {"@/level.kzr", "--watch"}, 2, "Not opened: level.kzr"},
        RefusalCase{"NoPath", {}, 2, "The archive was not opened"},
        RefusalCase{"KeysWithoutKeys", {"--keys"}, 2, "The archive was not opened"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The body is plain text to a service that reads no markup, and escaped for one that does.
TEST_F(KzrViewNotice, MarkupInAPathIsEscapedOnlyForAServiceThatReadsMarkup) {
  std::string path = (folder / "a&<b>.kzr").string();
  const struct {
    std::vector<std::string> capabilities;
    std::string body;
  } services[] = {
      {{"actions", "body-markup"},
       "kzr: " + folder.string() + "/a&amp;&lt;b&gt;.kzr: No such file or directory"},
      {{"actions"}, "kzr: " + path + ": No such file or directory"},
  };
  for (const auto& s : services) {
    ASSERT_NO_FATAL_FAILURE(startService(s.capabilities));
    harness::ChildResult result = view({path});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(readAllOf(record()),
              "kzr view\tkzr-view\tNot opened: a&<b>.kzr\t" + s.body + "\tkzr-view\t1\t-1\n");
  }
}

// A name that is no UTF-8 (a file manager passes any bytes a name holds) still gets its notice,
// those bytes written as on the console's control characters.
TEST_F(KzrViewNotice, ANameThatIsNoUtf8IsShownWithItsBytesEscaped) {
  ASSERT_NO_FATAL_FAILURE(startService());
  harness::ChildResult result = view({(folder / "bad\xff.kzr").string()});
  EXPECT_EQ(result.err, "kzr: " + folder.string() + "/bad\xff.kzr: No such file or directory\n");
  EXPECT_EQ(readAllOf(record()),
            "kzr view\tkzr-view\tNot opened: bad\\xff.kzr\tkzr: " + folder.string() +
                "/bad\\xff.kzr: No such file or directory\tkzr-view\t1\t-1\n");
}

// A user at a terminal reads stderr: no notice for them.
TEST_F(KzrViewNotice, WithATerminalOnlyStderrSaysIt) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) to give kzr a terminal";
  ASSERT_NO_FATAL_FAILURE(startService());
  std::string missing = (folder / "missing.kzr").string();
  harness::KzrOptions options = harness::through(
      {"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + address, "/usr/bin/script", "-qec",
       std::string(harness::kzrPath()) + " view '" + missing + "'", "/dev/null"});
  harness::ChildResult atTerminal = harness::runChild(options.through);
  EXPECT_EQ(atTerminal.exitCode, 1) << atTerminal.out << atTerminal.err;
  EXPECT_NE(atTerminal.out.find("No such file or directory"), std::string::npos) << atTerminal.out;
  EXPECT_FALSE(fs::exists(record())) << readAllOf(record());
}

// Without a bus, or with no service on it, or one that never answers, or a bus that is stopped:
// the line on stderr, status 1, and kzr ends within the notice's bound.
TEST_F(KzrViewNotice, NoServiceOrAHungOneLeavesOnlyStderr) {
  std::string missing = (folder / "missing.kzr").string();
  std::string expected = "kzr: " + missing + ": No such file or directory\n";
  auto check = [&](const char* what, const std::string& busAddress = "") {
    harness::ChildResult result = view({missing}, busAddress);
    EXPECT_EQ(result.exitCode, 1) << what << ": status " << result.status;
    EXPECT_EQ(result.err, expected) << what;
  };
  check("no bus", "unix:path=" + (folder / "no-bus").string());
  check("no service on the bus");
  ASSERT_NO_FATAL_FAILURE(startService({"body-markup"}, "hang"));
  check("a service that never answers");
  stop(service);
  kill(bus.pid, SIGSTOP);
  check("a stopped bus");
  kill(bus.pid, SIGCONT);
}

// What users run: dunst, as Debian configures it (it reads markup in a body), on a virtual X
// server of the test's own. It must take the notice as the line on stderr, its markup read
// without fault.
TEST_F(KzrViewNotice, DunstTakesItAsTheLineOnStderr) {
  if (access("/usr/bin/dunst", X_OK) != 0) GTEST_SKIP() << "no dunst, a notification service";
  xvfb::Server x = xvfb::start((folder / "xvfb.log").string());
  ASSERT_FALSE(x.display.empty()) << readAllOf(folder / "xvfb.log");
  fs::create_directories(folder / "config");
  harness::ChildOptions options;
  options.env = {"DISPLAY=" + x.display, "DBUS_SESSION_BUS_ADDRESS=" + address,
                 "XDG_CONFIG_HOME=" + (folder / "config").string()};
  service = harness::startChild({"/usr/bin/dunst", "-print"}, options);
  bool owned = false;
  for (int i = 0; i < 100 && !owned; ++i) {
    harness::ChildResult asked = harness::runChild(
        {"/usr/bin/dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
         "string:org.freedesktop.Notifications"});
    owned = asked.out.find("boolean true") != std::string::npos;
    if (!owned) usleep(100'000);
  }
  std::string path = (folder / "a&<b>.kzr").string();
  harness::ChildResult result = owned ? view({path}) : harness::ChildResult{};
  kill(service.pid, SIGTERM);
  harness::ChildResult shown = harness::finishChild(service, 10);
  service.pid = -1;
  kill(x.pid, SIGTERM);
  ASSERT_TRUE(owned) << "dunst did not take the name: " << shown.err;
  EXPECT_EQ(result.exitCode, 1) << result.err;
  // The text it lays out is markup, which reads back as the line: the path's '&', '<' and '>'
  // come through as entities.
  ASSERT_EQ(line(result.err), "kzr: " + path + ": No such file or directory");
  std::string markup =
      "kzr: " + folder.string() + "/a&amp;&lt;b&gt;.kzr: No such file or directory";
  for (const std::string& field : std::vector<std::string>{
           "appname: 'kzr view'", "summary: 'Not opened: a&<b>.kzr'", "desktop_entry: 'kzr-view'",
           "urgency: NORMAL",
           "formatted: '<b>Not opened: a&amp;&lt;b&gt;.kzr</b>\n" + markup + "'"}) {
    EXPECT_NE(shown.out.find(field), std::string::npos) << field << " in\n" << shown.out;
  }
  EXPECT_EQ(shown.err.find("markup"), std::string::npos) << shown.err;
}

}  // namespace
