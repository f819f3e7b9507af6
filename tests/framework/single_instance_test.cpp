// Single-instance forwarding between real processes of a small program on
// the framework, and the launch message itself.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "framework/child_process.hpp"
#include "framework/gtk/single_instance.hpp"
#include "framework/test_support.hpp"

namespace qs::fw::test {
namespace {

using nlohmann::json;

// Starts the probe program as separate processes that share an identifier and a runtime folder,
// and so meet at one socket. The fixture's launch starts one, and its ready line tells that it is
// the running instance. expect_hand_over then starts another and reads from the first what
// arrived. Later tests call the folder choice and the launch encoding directly, and use the probe
// for a failing setup and for stored page data.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: a socket path has to fit in 108 bytes.
    static int next = 0;
    // The counter gives each test its own folder (rt0, rt1 and so on), so a socket left by one is
    // not met by the next.
    runtime_dir_ = test_root() / ("rt" + std::to_string(next++));
    // The folder is then made private with mode 0700: one that others can enter is passed over,
    // and the socket would not be at socket_path().
    std::filesystem::create_directories(runtime_dir_);
    ::chmod(runtime_dir_.c_str(), 0700);
    // Differs from the test's own working folder, so the cwd in a message must come from the
    // launched process.
    work_dir_ = test_root() / "elsewhere";
    std::filesystem::create_directories(work_dir_);
  }

  std::unique_ptr<ChildProcess> launch(std::vector<std::string> args) {
    // The first argument picks the probe's mode; it travels with the others and shows up again in
    // the message.
    args.insert(args.begin(), "instance");
    return std::make_unique<ChildProcess>(
        QS_FRAMEWORK_PROBE, args,
        std::vector<std::pair<std::string, std::string>>{{"QS_PROBE_ID", identifier_},
                                                          {"XDG_RUNTIME_DIR", runtime_dir_.string()}},
        work_dir_);
  }

  std::filesystem::path socket_path() const { return runtime_dir_ / (identifier_ + ".sock"); }

  // A socket file left behind by an instance that is gone.
  void leave_stale_socket() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies one byte less than the field holds; the zeroed struct then keeps the ending null.
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
    // Binding creates the file and closing does not remove it. As nothing listens on it, a
    // connection attempt is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(socket_path()));
  }

  // The second process hands over and ends with 0 without ever getting ready;
  // the first prints what it received.
  void expect_hand_over(ChildProcess& first, const std::vector<std::string>& args) {
    auto second = launch(args);
    EXPECT_EQ(second->wait(kPatience), 0) << second->standard_error();
    // No wait is needed, since the process has ended and can write nothing more.
    EXPECT_EQ(second->read_line(0ms), std::nullopt) << "the second process must not start up";
    const auto line = first.read_line(kPatience);
    ASSERT_TRUE(line && line->starts_with("launch ")) << (line ? *line : "nothing") << first.standard_error();
    // Skips the seven characters of "launch " to reach the JSON.
    const auto message = json::parse(line->substr(7));
    std::vector<std::string> expected{QS_FRAMEWORK_PROBE, "instance"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(message["args"], expected);
    // Compared in canonical form, because a process sees its working folder with symbolic links
    // resolved.
    EXPECT_EQ(message["cwd"], std::filesystem::canonical(work_dir_).string());
  }

  std::string identifier_ = "qs.fwtest.single";
  std::filesystem::path runtime_dir_;
  std::filesystem::path work_dir_;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsItsArgumentsToTheFirstAndEndsWithZero) {
  auto first = launch({});
  ASSERT_EQ(first->read_line(kPatience), "ready") << first->standard_error();

  // An argument with a space and an empty one show that the boundaries between arguments survive
  // the hand-over.
  expect_hand_over(*first, {"--background", "two words", ""});
  expect_hand_over(*first, {"--quit"});
  EXPECT_EQ(first->wait(kPatience), 0) << "the first instance quits when told";
}

TEST_F(SingleInstanceTest, StaleSocketOfAGoneInstanceIsReplaced) {
  leave_stale_socket();
  auto first = launch({});
  ASSERT_EQ(first->read_line(kPatience), "ready") << "a stale socket must not look like a running instance\n"
                                                  << first->standard_error();
  expect_hand_over(*first, {"--quit"});
  EXPECT_EQ(first->wait(kPatience), 0);
}

TEST_F(SingleInstanceTest, CrashedInstanceIsReplacedByTheNextLaunch) {
  auto crashed = launch({});
  ASSERT_EQ(crashed->read_line(kPatience), "ready") << crashed->standard_error();
  crashed->kill_now();
  // The old process must be gone before the next launch, or it might still answer; how it ended
  // does not matter.
  ASSERT_TRUE(crashed->wait(kPatience));
  ASSERT_TRUE(std::filesystem::exists(socket_path())) << "the crash leaves its socket behind";

  auto next = launch({});
  ASSERT_EQ(next->read_line(kPatience), "ready") << next->standard_error();
  expect_hand_over(*next, {"--quit"});
  EXPECT_EQ(next->wait(kPatience), 0);
}

TEST(SingleInstanceFolder, IsAPrivateRuntimeFolderOrAPrivateFolderInTheTemporaryFolder) {
  const auto base = test_root() / "folders";
  const auto private_runtime = base / "run-private";
  const auto open_runtime = base / "run-open";
  const auto temp = base / "tmp";
  for (const auto& folder : {private_runtime, open_runtime, temp}) std::filesystem::create_directories(folder);
  ::chmod(private_runtime.c_str(), 0700);
  ::chmod(open_runtime.c_str(), 0755);
  // The user id in the name keeps users of one temporary folder apart.
  const auto fallback = temp / ("qs-single-instance-" + std::to_string(::getuid()));

  ScopedEnvironment scope;
  scope.set("TMPDIR", temp.c_str());
  scope.set("XDG_RUNTIME_DIR", private_runtime.c_str());
  EXPECT_EQ(gtk::single_instance_folder(), private_runtime);

  scope.set("XDG_RUNTIME_DIR", open_runtime.c_str());
  EXPECT_EQ(gtk::single_instance_folder(), fallback) << "a runtime folder others can enter is not used";
  struct stat info {};
  ASSERT_EQ(::stat(fallback.c_str(), &info), 0);
  // The mask removes the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  scope.set("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(gtk::single_instance_folder(), fallback);

  // Someone made the folder open to everybody: no launches go through it.
  ::chmod(fallback.c_str(), 0777);
  // The folder was made with 0700 by the calls above. Found with 0777 it yields no folder at all,
  // rather than being used or tightened.
  EXPECT_FALSE(gtk::single_instance_folder());
}

TEST(Setup, FailingSetupHookEndsTheProgramWithItsMessageAndAFailureStatus) {
  ChildProcess probe(QS_FRAMEWORK_PROBE, {"fail-setup"}, {{"QS_PROBE_ID", "qs.fwtest.setup"}});
  const auto code = probe.wait(kPatience);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_NE(probe.standard_error().find("Failed to setup app: no luck"), std::string::npos) << probe.standard_error();
}

TEST(Storage, LocalStorageOfThePagesSurvivesARestart) {
  std::vector<std::string> stored;
  // Both processes run under the same identifier, one after the other, and so share their stored
  // data. The probe prints what it found before its own value counts: null first, then "first".
  for (const char* value : {"first", "second"}) {
    ChildProcess probe(QS_FRAMEWORK_PROBE, {"storage", value}, {{"QS_PROBE_ID", "qs.fwtest.storage"}});
    const auto line = probe.read_line(kPatience);
    EXPECT_EQ(probe.wait(kPatience), 0) << probe.standard_error();
    stored.push_back(line.value_or("nothing"));
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"stored null", "stored \"first\""}));
}

TEST(LaunchMessage, CarriesEveryByteAndRefusesDamagedMessages) {
  // The explicit length lets the argument contain a null byte, which would otherwise end the
  // string.
  const gtk::Launch launch{{"/opt/program", "--quit", "", std::string("bytes\0\xff\n", 7), "ü"}, "/home/x y"};
  const auto encoded = gtk::encode_launch(launch);
  auto decoded = gtk::decode_launch(encoded);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->args, launch.args);
  EXPECT_EQ(decoded->cwd, launch.cwd);

  // Besides a wrong start, one byte too few and one too many are refused, so the decoder has to
  // account for the whole input.
  const std::string damaged[] = {
      "",
      "XXXX" + encoded.substr(4),
      encoded.substr(0, encoded.size() - 1),
      encoded + "x",
      std::string("QSL1\xff\xff\xff\xff", 8),
  };
  // PrintToString escapes unprintable bytes, so a failure stays readable.
  for (const auto& bytes : damaged) EXPECT_FALSE(gtk::decode_launch(bytes)) << testing::PrintToString(bytes);
}

}  // namespace
}  // namespace qs::fw::test
