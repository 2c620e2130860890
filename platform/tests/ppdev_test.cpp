// The host's port through ppdev: the register mapping on a fake link, and the refusal of
// anything that is no ppdev device. A real port cannot be tried here.
#include "platform/devices/host_parallel_port.h"
#include "platform/host/ppdev.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace pcsim {
namespace {

// Calls as a log of short texts, and a port state to read back.
class FakeLink : public HostPortLink {
  public:
    explicit FakeLink(std::vector<std::string>& log) : log_(log) {}
    void writeData(uint8_t v) override { add("data", v); }
    uint8_t readData() override { return dataIn; }
    uint8_t readStatus() override { return 0x87; }
    void writeControl(uint8_t bits) override {
        add("control", bits);
        cable = bits;
    }
    uint8_t readControl() override { return cable; }
    void setDataInput(bool input) override { add("input", input); }
    uint8_t dataIn = 0x5E;
    uint8_t cable = 0x0C;

  private:
    void add(const char* what, unsigned v) {
        log_.push_back(what + std::string("=") + std::to_string(v));
    }
    std::vector<std::string>& log_;
};

TEST(HostParallelPort, PassesRegistersThroughAndTurnsTheDriversAroundTheRead) {
    std::vector<std::string> log;
    auto owned = std::make_unique<FakeLink>(log);
    FakeLink& link = *owned;
    HostParallelPort port(0x378, std::move(owned));
    // The tester's ReadByte: data 0, then 0x20, 0x21, the data read, 0x20, 0x04.
    port.write(0x378, 0x00, Width::Byte);
    port.write(0x37A, 0x20, Width::Byte);
    port.write(0x37A, 0x21, Width::Byte);
    EXPECT_EQ(port.read(0x378, Width::Byte), 0x5E);
    EXPECT_EQ(port.read(0x37A, Width::Byte), 0xE1); // the link's bits, direction, bits 6-7
    port.write(0x37A, 0x20, Width::Byte);
    port.write(0x37A, 0x04, Width::Byte);
    port.write(0x37A, 0x14, Width::Byte); // interrupt enable: kept, not passed on
    EXPECT_EQ(port.read(0x37A, Width::Byte), 0xD4);
    EXPECT_EQ(port.read(0x379, Width::Byte), 0x87);
    port.write(0x379, 0xAA, Width::Byte); // status is read-only
    const std::vector<std::string> expected = {"data=0",    "input=1",   "control=0", "control=1",
                                               "control=0", "control=4", "input=0",   "control=4"};
    EXPECT_EQ(log, expected);
    link.dataIn = 0x11;
    EXPECT_EQ(port.read(0x378, Width::Word), 0x8711); // data, then status
}

class PpdevOpenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("ppdev_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "folder");
        std::ofstream(dir / "file") << "not a port";
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(PpdevOpenTest, AnythingButAPpdevDeviceIsOneLineNamingIt) {
    struct Case {
        std::string device;
        const char* reason;
    };
    const Case cases[] = {
        {(dir / "missing").string(), "No such file or directory"},
        {(dir / "folder").string(), "Is a directory"},
        {(dir / "file").string(), "not a ppdev device"},
        {(dir / "fifo").string(), "not a ppdev device"}, // opened without waiting for a writer
        {"/dev/null", "not a ppdev device"},             // a character device of another kind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        std::string error;
        std::vector<std::string> notes;
        auto link = OpenPpdev(c.device, error, [&](const std::string& n) { notes.push_back(n); });
        EXPECT_FALSE(link);
        EXPECT_EQ(error.rfind("cannot use \"" + c.device + "\": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_TRUE(notes.empty());
    }
}

} // namespace
} // namespace pcsim
