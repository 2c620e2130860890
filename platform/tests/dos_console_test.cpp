// The screen: control characters, wrapping, the cursor, the rows kept.
#include "platform/tests/session_fixture.h"

#include "platform/dos/dos.h"

#include <cstring>

using namespace dos;
using toolkit_test::MakeSession;

namespace {

// Carriage return and backspace only move the cursor, so later text overwrites what is there: the
// ten characters of "     30720" replace the ten-wide count and leave " bytes written" standing.
TEST(Screen, CarriageReturnBackspaceWrapAndColumns) {
    auto s = MakeSession();
    Write("         0 bytes written");
    WriteChar('\r');
    Write("     30720");
    WriteLn();
    Write("50 %");
    Write("\b\b\b\b75 %");
    WriteLn();
    // Rows are 80 columns wide, so 85 characters fill one row and put five on the next.
    Write(std::string(85, 'x'));
    WriteLn();
    WriteReal(0.0249, 3, 1);
    Write(" ");
    WriteReal(7.6923, 3, 1);
    WriteLn();
    EXPECT_EQ(s->dos().screen.text(),
              "     30720 bytes written\n75 %\n" + std::string(80, 'x') + "\nxxxxx\n0.0 7.7\n");
}

TEST(Screen, WhereYAndGotoXYStayOnTheVisibleScreen) {
    auto s = MakeSession();
    for (int i = 0; i < 30; ++i)
        WriteLn("line");
    EXPECT_EQ(WhereY(), 25);
    Write("$0000");
    // Columns count from 1: the five characters of $00FF and 14 blanks fill columns 1 to 19 before
    // $1234.
    GotoXY(20, WhereY());
    Write("$1234");
    GotoXY(1, WhereY());
    Write("$00FF");
    auto rows = s->dos().screen.rows();
    EXPECT_EQ(rows.back(), "$00FF              $1234");
}

// Hours of output keep a bounded screen: the oldest rows scroll away, the newest stay.
TEST(Console, ScreenKeepsABoundedNumberOfRows) {
    auto s = toolkit_test::MakeSession();
    const size_t kept = dos::detail::Screen::KeptRows;
    for (size_t i = 0; i < kept + 100; ++i)
        WriteLn(IntToStr(static_cast<int64_t>(i)));
    Write("last");
    const auto& rows = s->dos().screen.rows();
    EXPECT_EQ(rows.size(), kept);
    // Numbers 0 to kept + 99 and "last" make kept + 101 rows, so 0 to 100 are gone.
    EXPECT_EQ(rows.front(), IntToStr(101));
    EXPECT_EQ(rows.back(), "last");
    EXPECT_EQ(WhereY(), 25);
}

} // namespace
