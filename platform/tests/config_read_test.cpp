// ReadConfig: a bad value names its variable; the scripted keys.
#include "platform/tests/session_fixture.h"

#include "platform/run/config.h"

namespace {

// HOME=/root stands beside each entry and must pass, since it has no PCSIM_ prefix, while the
// misspelt PCSIM_SPEDD has the prefix and is refused under its own name. In "3:,,4:ctrl-c" the
// first comma is the key and the second separates; a trailing comma, as in "1:a,", leaves an empty
// item and is refused.
TEST(Config, BadValuesNameTheirVariable) {
    struct Case {
        const char* entry;
        const char* variable; // nullptr: accepted
    } cases[] = {
        {"PCSIM_SPEED=fast", nullptr},
        {"PCSIM_SPEED=quick", "PCSIM_SPEED"},
        {"PCSIM_KEYS=1:a,2.5:space,3:,,4:ctrl-c", nullptr},
        {"PCSIM_KEYS=1:ab", "PCSIM_KEYS"},
        {"PCSIM_KEYS=x:a", "PCSIM_KEYS"},
        {"PCSIM_KEYS=1:", "PCSIM_KEYS"},
        {"PCSIM_KEYS=1:a,", "PCSIM_KEYS"},
        {"PCSIM_MEMORY=-1", "PCSIM_MEMORY"},
        {"PCSIM_TICKS=1573040", "PCSIM_TICKS"},
        {"PCSIM_TICKS=1573039", nullptr},
        {"PCSIM_DISKFULL=lots", "PCSIM_DISKFULL"},
        {"PCSIM_DISKSPEED=0", "PCSIM_DISKSPEED"},
        {"PCSIM_DRIVE_G=/no/such/folder", "PCSIM_DRIVE_G"},
        {"PCSIM_DRIVE_GG=.", "PCSIM_DRIVE_GG"},
        {"PCSIM_SCREEN=", "PCSIM_SCREEN"},
        {"PCSIM_SPDIF=tone:abc", "PCSIM_SPDIF"},
        {"PCSIM_SPDIF=tone:48000,ppm=-200,first=right,stop=2.5", nullptr},
        {"PCSIM_SPEDD=fast", "PCSIM_SPEDD"},
    };
    for (const Case& c : cases) {
        pcsim::ConfigError error;
        auto config = pcsim::ReadConfig({"HOME=/root", c.entry}, error);
        // A refusal must carry both the variable and some message; the wording is left open here.
        if (c.variable) {
            EXPECT_FALSE(config) << c.entry;
            EXPECT_EQ(error.variable, c.variable) << c.entry;
            EXPECT_FALSE(error.message.empty());
        } else {
            EXPECT_TRUE(config) << c.entry << ": " << error.line();
        }
    }
}

TEST(Config, KeysAreSortedAndNamed) {
    pcsim::ConfigError error;
    // The times 3, 1, 2 are out of order, so the checks below pass only if the keys come back
    // sorted by time.
    auto config = pcsim::ReadConfig({"PCSIM_KEYS=3:enter,1:,,2:esc"}, error);
    ASSERT_TRUE(config);
    ASSERT_EQ(config->keys.size(), 3u);
    EXPECT_EQ(config->keys[0].key, ',');
    EXPECT_EQ(config->keys[1].key, 27);
    EXPECT_EQ(config->keys[2].key, '\r');
    // No entry asks for this: giving scripted keys turns the terminal's keys off.
    EXPECT_TRUE(config->noTerminalKeys);
}

} // namespace
