// A device added through its declaration alone: its own files and one line of a board table
// give it a PCSIM_ variable with its messages, and a place on the board at its port.
#include "platform/run/board_table.h"
#include "platform/run/config.h"
#include "platform/tests/probe_card.h"
#include "platform/tests/session_fixture.h"

#include <gtest/gtest.h>

using namespace pcsim;
using toolkit_test::ProbeDeclaration;

namespace {

// The standard board and the probe's line, before the BIOS timer.
std::span<const BoardLine> ProbeBoard() {
    // Built once and kept for the life of the process, because the span returned below only points
    // at it; a local vector would leave the caller with a dangling view.
    static const std::vector<BoardLine> board = [] {
        std::vector<BoardLine> lines(StandardBoard().begin(), StandardBoard().end());
        // Inserts before the last line, so a board of A, B, timer becomes A, B, probe, timer. This
        // needs a board with at least one line.
        lines.insert(lines.end() - 1, Declared<ProbeDeclaration>());
        return lines;
    }();
    return board;
}

// Turns off the S/PDIF output and the sound card and adds one probe entry. The board parameter
// lets a caller read the same entry against a board without the probe.
std::optional<MachineConfig> Read(const std::string& probe, ConfigError& error,
                                  std::span<const BoardLine> board = ProbeBoard()) {
    return ReadConfig({"PCSIM_SPDIF=none", "PCSIM_SB=none", probe}, error, board);
}

uint16_t ReadPort(Session& session, uint16_t port) {
    return session.machine().in(port, Width::Byte);
}

// Follows one setting all the way: text to fields, fields to a device in a session, and the device
// to its port.
TEST(DeclaredDevice, ItsSettingIsReadAndTheDeviceIsOnTheBoard) {
    ConfigError error;
    const auto config = Read("PCSIM_PROBE=probe,port=2c0,answer=7e", error);
    ASSERT_TRUE(config) << error.line();
    const toolkit_test::ProbeSetting& probe = config->device<toolkit_test::ProbeSetting>();
    // Both options are hex without a prefix.
    EXPECT_EQ(probe.port, 0x2C0);
    EXPECT_EQ(probe.answer, 0x7E);

    auto session = toolkit_test::MakeSession(*config);
    ASSERT_TRUE(session);
    ASSERT_NE(session->declaredDevice("PCSIM_PROBE"), nullptr);
    EXPECT_STREQ(session->declaredDevice("PCSIM_PROBE")->name(), "probe");
    EXPECT_EQ(ReadPort(*session, 0x2C0), 0x7E);
    session->machine().out(0x2C0, 0x11, Width::Byte);
    // Before a write the port gives the configured answer, 0x7E; after it, the byte last written,
    // which shows that writes reach the same device.
    EXPECT_EQ(ReadPort(*session, 0x2C0), 0x11);
    // The rest of the board is the standard one.
    EXPECT_NE(session->card(), nullptr);
    EXPECT_EQ(session->soundBlaster(), nullptr);
}

TEST(DeclaredDevice, DefaultsAndNoneAsTheRecordSays) {
    ConfigError error;
    // The probe is not mentioned, so its defaults hold: port 0x2A0 answering 0x5A.
    auto config = ReadConfig({"PCSIM_SPDIF=none", "PCSIM_SB=none"}, error, ProbeBoard());
    ASSERT_TRUE(config) << error.line();
    auto session = toolkit_test::MakeSession(*config);
    ASSERT_TRUE(session);
    EXPECT_EQ(ReadPort(*session, 0x2A0), 0x5A);

    config = Read("PCSIM_PROBE=none", error);
    ASSERT_TRUE(config) << error.line();
    // Ends the old session first; the assignment alone would build the new one while the old one
    // still existed.
    session.reset();
    session = toolkit_test::MakeSession(*config);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->declaredDevice("PCSIM_PROBE"), nullptr);
    // What an empty port gives is left open; it just may not be the probe's answer.
    EXPECT_NE(ReadPort(*session, 0x2A0), 0x5A);
}

TEST(DeclaredDevice, BadValuesAreOneLineEach) {
    const struct {
        const char* entry;
        const char* message;
    } cases[] = {
        {"PCSIM_PROBE=probe,port=2c1", "port=2c1: expected 200 to 3f0 (hex), a multiple of 10"},
        {"PCSIM_PROBE=probe,port=400", "port=400: expected 200 to 3f0 (hex), a multiple of 10"},
        {"PCSIM_PROBE=probe,answer=100", "answer=100: expected 00 to ff (hex)"},
        {"PCSIM_PROBE=probe,colour=1",
         "unknown option 'colour=1' (expected port=HEX or answer=HEX)"},
        {"PCSIM_PROBE=probe,port=2c0,port=2d0", "option 'port' given twice"},
        {"PCSIM_PROBE=card", "expected none or probe[,OPTION...], not \"card\""},
        {"PCSIM_PROBE=none,port=2c0", "none takes no options"},
    };
    for (const auto& c : cases) {
        ConfigError error;
        EXPECT_FALSE(Read(c.entry, error)) << c.entry;
        // Compares the whole line, so the variable, the colon and the full message, list of
        // options included, are all fixed.
        EXPECT_EQ(error.line(), std::string("PCSIM_PROBE: ") + c.message) << c.entry;
    }
    // Without its line the variable means nothing.
    ConfigError error;
    EXPECT_FALSE(Read("PCSIM_PROBE=probe", error, StandardBoard()));
    EXPECT_EQ(error.line(), "PCSIM_PROBE: no such setting");
}

} // namespace
