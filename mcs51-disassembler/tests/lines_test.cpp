// The listing-line writer against the field decoder: every opcode with every operand byte
// under the display options, blocks across the buffer's block ends, and runs of lines that
// end where the listing's room says.
#include "mcs51-disassembler/tests/core_fixture.h"
#include "mcs51-disassembler/tests/field_decoder.h"

#include <random>

namespace mcs51::testing {
namespace {

struct Options {
    bool addresses, bytes, comments;
};

const Options AllOptions[] = {
    {true, true, true},   {false, true, true},  {true, false, true},  {true, true, false},
    {false, false, true}, {false, true, false}, {true, false, false}, {false, false, false},
};

class LineWriterTest : public CoreFixture {
  protected:
    void Use(const Options& o) {
        ShowAddresses = o.addresses;
        ShowBytes = o.bytes;
        ShowComments = o.comments;
    }

    // The block's lines as the three fields make them: the address field (label and pairs)
    // padded to 24, the operand field padded to 24, the comment field.
    std::vector<std::string> FieldLines(uint32_t address, const std::vector<uint8_t>& bytes) {
        PutBlock(address, bytes);
        SetImageByte(ByteCount + 1, 0);
        SetImageByte(ByteCount + 2, 0);
        ReadIndex = 1;
        std::vector<std::string> lines;
        while (ReadIndex <= ByteCount) {
            ClearField(AddressField);
            const uint32_t at = CurrentAddress;
            AppendText(AddressField, ShowAddresses
                                         ? "L" + HexByteText(static_cast<uint8_t>(at >> 8)) +
                                               HexByteText(static_cast<uint8_t>(at)) + "   "
                                         : std::string(8, ' '));
            ClearField(CommentField);
            AppendText(CommentField, ShowComments ? ";" : "");
            DecodeInstruction();
            std::string line(FieldView(AddressField));
            line.resize(24, ' ');
            std::string operand(FieldView(OperandField));
            if (operand.size() < 24)
                operand.resize(24, ' ');
            lines.push_back(line + operand + std::string(FieldView(CommentField)));
        }
        return lines;
    }

    // The instruction lines ListBlock makes of the same block.
    std::vector<std::string> WrittenLines(uint32_t address, const std::vector<uint8_t>& bytes) {
        std::vector<std::string> lines = ListBytes(address, bytes);
        EXPECT_GE(lines.size(), 2u);
        lines.erase(lines.begin(), lines.begin() + std::min<size_t>(2, lines.size()));
        return lines;
    }

    uint32_t InstructionLength(uint8_t opcode) {
        PutBlock(0, {opcode, 0, 0});
        ReadIndex = 1;
        DecodeInstruction();
        return ReadIndex - 1;
    }

    void ExpectSameLines(uint32_t address, const std::vector<uint8_t>& bytes) {
        const std::vector<std::string> expected = FieldLines(address, bytes);
        const std::vector<std::string> written = WrittenLines(address, bytes);
        ASSERT_EQ(written.size(), expected.size());
        for (size_t i = 0; i < written.size(); ++i)
            ASSERT_EQ(written[i], expected[i]) << "line " << i << " of the block at " << address;
    }
};

// Each opcode followed by every value of its second byte, the third byte another value; the
// blocks start at addresses that put targets across a 2 KiB page, past 0xFFFF and below 0.
TEST_F(LineWriterTest, EveryOpcodeAndOperandByteAsTheFieldsMakeThem) {
    const uint32_t starts[] = {0x0000, 0x07C0, 0xFF80, 0x1FFC0};
    for (const Options& o : AllOptions) {
        Use(o);
        // Every second byte under the default options; a sample of them under the others.
        const int step = o.addresses && o.bytes && o.comments ? 1 : 15;
        for (int op = 0; op < 256; ++op) {
            const uint32_t length = InstructionLength(static_cast<uint8_t>(op));
            std::vector<uint8_t> bytes;
            for (int v = 0; v < 256; v += step) {
                const uint8_t instruction[3] = {static_cast<uint8_t>(op), static_cast<uint8_t>(v),
                                                static_cast<uint8_t>(v * 151 + 7)};
                bytes.insert(bytes.end(), instruction, instruction + length);
            }
            SCOPED_TRACE("opcode " + HexByteText(static_cast<uint8_t>(op)) + " options " +
                         std::to_string(o.addresses) + std::to_string(o.bytes) +
                         std::to_string(o.comments));
            ExpectSameLines(starts[op % 4], bytes);
        }
    }
}

// A block as long as the buffer holds, of random bytes with instructions that start in the
// last two bytes of a buffer block and reach into the next (NOPs before them fix where
// instructions start).
TEST_F(LineWriterTest, BlocksAcrossTheBufferBlocksAsTheFieldsMakeThem) {
    std::mt19937 random(51);
    std::vector<uint8_t> bytes(ImageCapacity());
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    auto place = [&](uint32_t index, std::vector<uint8_t> instruction) {
        std::fill(bytes.begin() + index - 40, bytes.begin() + index - 1, 0x00);
        std::copy(instruction.begin(), instruction.end(), bytes.begin() + index - 1);
    };
    place(BufferBlockSize - 2, {0x74, 0x55});            // MOV A,#$55 at offset 32766
    place(2 * BufferBlockSize - 1, {0x90, 0x12, 0x34});  // MOV DPTR,#$1234 at 32767
    place(3 * BufferBlockSize - 40, {0x02, 0xAB, 0xCD}); // and an LJMP near the end
    for (const Options& o : {AllOptions[0], AllOptions[7], AllOptions[3]}) {
        Use(o);
        ExpectSameLines(0xFF00, bytes);
    }
    Use(AllOptions[0]);
    const std::vector<std::string> lines = WrittenLines(0, bytes);
    const std::string gathered = std::string("L7FFD   74 55") + std::string(11, ' ') +
                                 "MOV     A,#$55" + std::string(10, ' ') + ";tU";
    EXPECT_NE(std::find(lines.begin(), lines.end(), gathered), lines.end());
}

// A listing's room as the program's text file gives it: lines go in at `pos` until the run
// reaches the limit, `flushAt` characters into the room; then they count as written.
struct RoomRecorder {
    static constexpr uint8_t Canary = 0xEE;
    size_t flushAt = 0;
    std::vector<char> room;
    size_t pos = 0;
    std::string written;
    std::vector<uint32_t> runLines;
    bool runPassedProgress = false;
    uint32_t lines = 0;
    uint32_t totalLines = 0;

    void Start(size_t limit, uint32_t total) {
        totalLines = total;
        flushAt = limit;
        room.assign(limit + ListingLineRoom + 64, static_cast<char>(Canary));
        pos = 0;
        written.clear();
        runLines.clear();
        lines = 0;
        runPassedProgress = false;
    }
};

RoomRecorder Recorder;

char* RecorderRoom(char*& limit) {
    limit = Recorder.room.data() + Recorder.flushAt;
    return Recorder.room.data() + Recorder.pos;
}

void RecorderRunEnd(char* end, uint32_t lines) {
    RoomRecorder& r = Recorder;
    const std::string run(r.room.data() + r.pos, end);
    size_t count = 0;
    for (size_t at = run.find("\r\n"); at != std::string::npos; at = run.find("\r\n", at + 2))
        ++count;
    EXPECT_EQ(count, lines);
    EXPECT_TRUE(run.size() >= 2 && run.substr(run.size() - 2) == "\r\n");
    // The line before the last ends before the limit: only the last may reach it.
    const size_t beforeLast = run.rfind("\r\n", run.size() - 3);
    if (beforeLast != std::string::npos) {
        EXPECT_LT(r.pos + beforeLast + 2, r.flushAt);
    }
    r.runLines.push_back(lines);
    r.lines += lines;
    if (static_cast<size_t>(end - r.room.data()) >= r.flushAt) {
        r.written.append(r.room.data(), end);
        r.pos = 0;
    } else {
        r.pos = static_cast<size_t>(end - r.room.data());
    }
}

void RecorderProgress(uint32_t address) {
    CatchDisassemble(address);
    // The screen shows its value between runs: before every 256th instruction and after the
    // last.
    if (Recorder.lines % 256 != 0 && Recorder.lines != Recorder.totalLines)
        Recorder.runPassedProgress = true;
}

// The listing's room and its default restored for the tests after.
struct RoomInUse {
    decltype(ListingRoom) room = ListingRoom;
    decltype(ListingLinesEnd) end = ListingLinesEnd;
    RoomInUse() {
        ListingRoom = RecorderRoom;
        ListingLinesEnd = RecorderRunEnd;
    }
    ~RoomInUse() {
        ListingRoom = room;
        ListingLinesEnd = end;
    }
};

TEST_F(LineWriterTest, RunsEndAtTheLimitAndAtProgressValues) {
    std::mt19937 random(8051);
    std::vector<uint8_t> bytes(20000);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    std::string expected;
    const std::vector<std::string> lines = WrittenLines(0x4000, bytes);
    for (const std::string& line : lines)
        expected += line + "\r\n";
    for (bool progress : {true, false}) {
        for (size_t limit : {size_t{1}, size_t{333}, size_t{4096}}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + (progress ? " with" : " without") +
                         " progress");
            ShowProgress = progress;
            Recorder.Start(limit, static_cast<uint32_t>(lines.size()));
            const RoomInUse inUse;
            ShowDisassembleAddress = RecorderProgress;
            CaughtLines.clear();
            PutBlock(0x4000, bytes);
            ListBlock();
            Recorder.written.append(Recorder.room.data(), Recorder.pos);
            EXPECT_EQ(Recorder.written, expected);
            EXPECT_FALSE(Recorder.runPassedProgress);
            const size_t longest =
                *std::max_element(Recorder.runLines.begin(), Recorder.runLines.end());
            EXPECT_LE(longest, progress ? 256u : 20000u);
            if (limit == 1) {
                EXPECT_EQ(longest, 1u) << "the first line reaches a limit of 1";
            }
            for (size_t i = limit + ListingLineRoom; i < Recorder.room.size(); ++i)
                ASSERT_EQ(static_cast<uint8_t>(Recorder.room[i]), RoomRecorder::Canary)
                    << "written " << i - limit << " past the limit";
            EXPECT_EQ(CaughtLines.size(), 2u) << "the empty line and .ORG alone pass ListingLine";
        }
    }
}

} // namespace
} // namespace mcs51::testing
