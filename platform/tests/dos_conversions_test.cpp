// Text and number conversions, and the random numbers.
#include "platform/tests/session_fixture.h"

#include "platform/dos/dos.h"

#include <cstring>

using namespace dos;
using toolkit_test::MakeSession;
using toolkit_test::QuietConfig;

namespace {

// The error is 0 on success, otherwise the 1-based position of the character that stopped the
// parse, or one past the end when the text runs out: "48k" gives 3 and "" gives 1. Overflow
// reports the digit that goes too far, so 2147483648 fails at 10. Eight hex digits fill all 32
// bits, which makes $FFFFFFFF read as -1.
TEST(Conversions, TextToInteger) {
    struct Case {
        const char* text;
        int error;
        int32_t value;
    } cases[] = {
        {"48000", 0, 48000},
        {"  -17", 0, -17},
        {"+5", 0, 5},
        {"$BB80", 0, 48000},
        {"$bb80", 0, 48000},
        {"$FFFFFFFF", 0, -1},
        {"2147483647", 0, 2147483647},
        {"-2147483648", 0, INT32_MIN},
        {"48k", 3, 0},
        {"", 1, 0},
        {"   ", 4, 0},
        {"$", 2, 0},
        {"12 ", 3, 0},
        {"2147483648", 10, 0},
        {"-", 2, 0},
        {"$123456789", 10, 0},
        {"1.5", 2, 0},
    };
    for (const Case& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(StrToInt(c.text, v), c.error) << '"' << c.text << '"';
        if (c.error == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(Conversions, TextToRealAndIntegerToText) {
    double v = 0;
    EXPECT_EQ(StrToReal("2.5", v), 0);
    EXPECT_DOUBLE_EQ(v, 2.5);
    EXPECT_EQ(StrToReal(" -1e3", v), 0);
    EXPECT_DOUBLE_EQ(v, -1000);
    EXPECT_EQ(StrToReal("1.5x", v), 4);
    EXPECT_EQ(StrToReal("e5", v), 1);
    EXPECT_EQ(StrToReal("1e", v), 3);
    // The width is a minimum: shorter numbers are padded on the left, longer ones are kept whole.
    EXPECT_EQ(IntToStr(30720, 10), "     30720");
    EXPECT_EQ(IntToStr(-5, 0), "-5");
    EXPECT_EQ(IntToStr(123456, 3), "123456");
}

// A value beyond a double is refused at the position past the text; one below the smallest
// double reads as what it rounds to (0 or a denormal).
TEST(Conversions, TextToRealOutOfRange) {
    struct Case {
        std::string text;
        // Length plus one when refused: "1e400" has 5 characters and gives 6.
        int code;
        double value; // 0.5: left alone
    };
    const Case cases[] = {
        {"1e400", 6, 0.5},
        {" -1e400", 8, 0.5},
        {"1.8e308", 8, 0.5},
        {"1" + std::string(400, '0'), 402, 0.5},
        {"1.7976931348623157e308", 0, 1.7976931348623157e308},
        {"1e-400", 0, 0.0},
        {"-1e-400", 0, -0.0},
        {"4.9e-324", 0, 4.9e-324},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at a value no case parses to, so a refused text that still wrote to v would show.
        double v = 0.5;
        EXPECT_EQ(StrToReal(c.text, v), c.code);
        EXPECT_EQ(v, c.value);
    }
}

TEST(Conversions, RandomBytesFollowTheStartTime) {
    auto draw = [](uint32_t ticks) {
        auto config = QuietConfig();
        config.startTicks = ticks;
        // Held until the bytes are drawn, since RandomByte takes no session argument.
        auto s = MakeSession(config);
        std::string bytes;
        for (int i = 0; i < 16; ++i)
            bytes.push_back(static_cast<char>(RandomByte()));
        return bytes;
    };
    EXPECT_EQ(draw(1000), draw(1000));
    // One tick of difference must change the sequence; sixteen bytes make a chance match very
    // unlikely.
    EXPECT_NE(draw(1000), draw(1001));
}

} // namespace
