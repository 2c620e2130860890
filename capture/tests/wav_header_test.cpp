/*
 * Checks the 44-byte WAV header at each stage: the template's bytes, its placement in the buffer a
 * recorder fills first, and the later patch of sizes and rate, by file name or through an open
 * handle. Expected headers come from CanonicalHeader, which assembles them from plain numbers, so
 * the code under test is never compared with its own output. The placement test sets the
 * receiver's global variables directly, afresh for each case. The file tests make a temporary
 * folder drive C of a simulated session, run the patch there and compare the resulting bytes on
 * the host.
 */
#include "capture/receiver.h"
#include "capture/wav_header.h"
#include "platform/dos/dos.h"
#include "platform/tests/scratch.h"
#include "platform/tests/session_fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using toolkit_test::MakeSession;
using toolkit_test::ReadFile;
using toolkit_test::TempFolder;
using toolkit_test::WriteFile;

// Shifting fixes the byte order whatever the host: 30712 is 0x77F8 and gives F8 77 00 00. The zero
// bytes stay in the string as characters.
std::string Le32Text(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// The braces make a string of these two characters; with parentheses the first would be taken as a
// repeat count.
std::string Le16Text(uint16_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}

// The canonical header of 16-bit stereo PCM, built field by field.
std::string CanonicalHeader(uint32_t riffSize, uint32_t rate, uint32_t dataSize) {
    // The byte rate is rate * 4, two channels of two bytes each: 44100 gives 176400.
    return "RIFF" + Le32Text(riffSize) + "WAVE" + "fmt " + Le32Text(16) + Le16Text(1) +
           Le16Text(2) + Le32Text(rate) + Le32Text(rate * 4) + Le16Text(4) + Le16Text(16) + "data" +
           Le32Text(dataSize);
}

TEST(WavHeaderTemplate, IsTheCanonicalHeaderWithSizesZero) {
    // The length is passed explicitly because the template contains zero bytes, at which a plain C
    // string would end.
    std::string bytes(reinterpret_cast<const char*>(WavHeaderTemplate), WavHeaderBytes);
    EXPECT_EQ(bytes, CanonicalHeader(0, 44100, 0));
}

// ---------------------------------------------------------------- PlaceWavHeader

struct PlaceCase {
    const char* what;
    // Selects the branch of PlaceWavHeader under test.
    CaptureProgram style;
    uint16_t* destination; // where the header must land
    // The index that must advance with the copy: BlockIndex for the live recorder, WriteIndex for
    // the others.
    volatile uint16_t* position;
};

TEST(PlaceWavHeader, FillsTheFirstDestinationAndAdvancesItsIndex) {
    // Static, because the global pointers set below still point at these arrays after the test has
    // returned.
    static uint16_t countingBanks[2][64];
    static uint16_t blocks[2][64];
    CountingBank[0] = countingBanks[0];
    CountingBank[1] = countingBanks[1];
    RecordBlocks[1] = blocks[0];
    RecordBlocks[2] = blocks[1];
    const PlaceCase cases[] = {
        {"bank recorder", PlainRecorder, CaptureBank[0], &WriteIndex},
        {"amplifying recorder", AmplifyingRecorder, CaptureBank[0], &WriteIndex},
        {"windows recorder", WindowsRecorder, countingBanks[0], &WriteIndex},
        {"live recorder", LiveRecorder, blocks[0], &BlockIndex},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The fill pattern exposes a word that was not written as well as one written past the
        // header.
        for (uint16_t* bank : {CaptureBank[0], CaptureBank[1], countingBanks[0], countingBanks[1],
                               blocks[0], blocks[1]})
            std::fill(bank, bank + 64, uint16_t{0xCCCC});
        CaptureStyle = c.style;
        CurrentBank = 0;
        // PlaceWavHeader adds to the index it finds, so the expected 22 holds only for a start at
        // 0.
        WriteIndex = 0;
        RecordBlock = 1;
        BlockIndex = 0;
        PlaceWavHeader();
        EXPECT_EQ(*c.position, WavHeaderWords);
        EXPECT_EQ(std::memcmp(c.destination, WavHeaderTemplate, WavHeaderBytes), 0);
        EXPECT_EQ(c.destination[WavHeaderWords], 0xCCCC) << "word 22 is the capture's";
        // Word i holds bytes 2i and 2i + 1: the low byte first.
        EXPECT_EQ(c.destination[0], 'R' + 256 * 'I');
        // Word 12 holds bytes 24 and 25, the low half of the sample rate: 0x44 + 256 * 0xAC.
        EXPECT_EQ(c.destination[12], 0xAC44); // 44100
    }
    // The style is global, so the last case's LiveRecorder must not carry over into other tests.
    CaptureStyle = PlainRecorder;
}

// ---------------------------------------------------------------- FinaliseWavHeader

// A recording as a recorder leaves it: the template, then samples, k banks in all.
std::string Recording(size_t banks) {
    std::string file(reinterpret_cast<const char*>(WavHeaderTemplate), WavHeaderBytes);
    // Multiplying by an odd number makes the samples run through all 256 byte values before
    // repeating, so a small shift of the data shows up in the comparison.
    for (size_t i = WavHeaderBytes; i < banks * 30720; ++i)
        file.push_back(static_cast<char>(i * 7 + 3));
    return file;
}

// The session works on the folder's path, so callers declare the folder first; locals are
// destroyed in reverse order and the folder outlasts the session.
std::unique_ptr<pcsim::Session> SessionOn(const TempFolder& folder) {
    pcsim::MachineConfig config = toolkit_test::QuietConfig();
    config.drives = {{'C', folder.path()}};
    return MakeSession(config);
}

struct FinaliseCase {
    const char* what;
    std::string before;
    int32_t rate;       // 0: sizes only
    std::string header; // the first 44 bytes after finalisation
};

// Three banks are 92160 bytes, hence a RIFF size of 92152 and a data size of 92116.
TEST(FinaliseWavHeader, PatchesSizesAndRate) {
    const FinaliseCase cases[] = {
        {"one bank, no rate", Recording(1), 0, CanonicalHeader(30712, 44100, 30676)},
        {"one bank, 48000", Recording(1), 48000, CanonicalHeader(30712, 48000, 30676)},
        {"three banks, 54000", Recording(3), 54000, CanonicalHeader(92152, 54000, 92116)},
        {"three banks, 32000", Recording(3), 32000, CanonicalHeader(92152, 32000, 92116)},
    };
    for (const FinaliseCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        WriteFile(folder / "REC.WAV", c.before);
        auto s = SessionOn(folder);
        // Without a rate the template's 44100 and its byte rate must remain.
        if (c.rate)
            FinaliseWavHeader("REC.WAV", c.rate);
        else
            FinaliseWavHeader("REC.WAV");
        std::string after = ReadFile(folder / "REC.WAV");
        ASSERT_EQ(after.size(), c.before.size());
        EXPECT_EQ(after.substr(0, WavHeaderBytes), c.header);
        EXPECT_TRUE(after.compare(WavHeaderBytes, std::string::npos, c.before, WavHeaderBytes) == 0)
            << "the samples changed";
    }
    // The byte values the header must hold, as they lie in the file.
    TempFolder folder;
    WriteFile(folder / "REC.WAV", Recording(1));
    auto s = SessionOn(folder);
    FinaliseWavHeader("REC.WAV", 48000);
    std::string after = ReadFile(folder / "REC.WAV");
    EXPECT_EQ(after.substr(4, 4), std::string("\xF8\x77\x00\x00", 4));
    // Sample rate and byte rate lie side by side: 48000 is 0xBB80, and 192000 is 0x2EE00.
    EXPECT_EQ(after.substr(24, 8), std::string("\x80\xBB\x00\x00\x00\xEE\x02\x00", 8));
    EXPECT_EQ(after.substr(40, 4), std::string("\xD4\x77\x00\x00", 4));
}

// A file that does not begin with the header (nothing written yet, cut short, its first
// bank overwritten by an overrun) gets the template: the result is a valid WAV file.
TEST(FinaliseWavHeader, GivesAFileWithoutHeaderTheTemplate) {
    std::string overwritten = Recording(2);
    // The damage runs 16 bytes past the header; those bytes count as samples and must survive the
    // repair.
    std::fill(overwritten.begin(), overwritten.begin() + 60, '\x5A');
    const FinaliseCase cases[] = {
        {"empty", "", 48000, CanonicalHeader(36, 48000, 0)},
        {"short", std::string(10, '\x7F'), 44100, CanonicalHeader(36, 44100, 0)},
        {"43 bytes of header", Recording(1).substr(0, 43), 32000, CanonicalHeader(36, 32000, 0)},
        {"header overwritten", overwritten, 48000, CanonicalHeader(61432, 48000, 61396)},
    };
    for (const FinaliseCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        WriteFile(folder / "REC.WAV", c.before);
        auto s = SessionOn(folder);
        FinaliseWavHeader("REC.WAV", c.rate);
        std::string after = ReadFile(folder / "REC.WAV");
        // A file shorter than the header grows to exactly 44 bytes; a longer one keeps its length.
        ASSERT_EQ(after.size(), std::max<size_t>(c.before.size(), WavHeaderBytes));
        EXPECT_EQ(after.substr(0, WavHeaderBytes), c.header);
        // Taking substr from 44 of a shorter string would throw.
        if (c.before.size() > WavHeaderBytes) {
            EXPECT_EQ(after.substr(WavHeaderBytes), c.before.substr(WavHeaderBytes));
        }
    }
}

TEST(FinaliseWavHeader, MissingFileIsTheRunTimeErrorAndCreatesNothing) {
    TempFolder folder;
    auto s = SessionOn(folder);
    try {
        FinaliseWavHeader("GONE.WAV", 48000);
        // Reached only when the call returns instead of throwing.
        ADD_FAILURE() << "no run-time error";
    } catch (const dos::RunTimeError& e) {
        EXPECT_EQ(e.code, dos::DosFileNotFound);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "GONE.WAV"));
}

// ---------------------------------------------------------------- PatchOpenWavHeader

struct OpenPatchCase {
    const char* what;
    std::string before;
    std::optional<uint64_t> room; // what the disk may still take
    // The expected return value of PatchOpenWavHeader.
    bool whole;
    std::string after; // the whole file
};

// Through the recording's own handle (30720-byte records), renamed under it: no failure ends
// the program, and a file that cannot take a whole header says so and stays as it was.
TEST(PatchOpenWavHeader, PatchesThroughTheHandleOrSaysItCannot) {
    std::string twoBanks = Recording(2);
    std::string patched = CanonicalHeader(61432, 48000, 61396) + twoBanks.substr(WavHeaderBytes);
    const OpenPatchCase cases[] = {
        {"two banks", twoBanks, std::nullopt, true, patched},
        {"two banks, the disk full after them", twoBanks, 61440, true, patched},
        {"empty, room for the header", "", 44, true, CanonicalHeader(36, 48000, 0)},
        {"empty, no room", "", 0, false, ""},
        {"empty, 43 bytes of room", "", 43, false, ""},
    };
    for (const OpenPatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        pcsim::MachineConfig config = toolkit_test::QuietConfig();
        config.drives = {{'C', folder.path()}};
        // With 61440 bytes of room the two banks use up the disk, and the patch must manage by
        // overwriting bytes the file already has.
        config.diskFull = c.room;
        auto s = MakeSession(config);
        dos::File f;
        dos::Rewrite(f, "REC.WAV", 30720);
        if (!c.before.empty())
            dos::WriteRecords(f, c.before.data(), static_cast<uint32_t>(c.before.size() / 30720));
        // From here the old name leads nowhere, so only a patch through the handle can succeed.
        std::filesystem::rename(folder / "REC.WAV", folder / "MOVED.WAV");
        EXPECT_EQ(PatchOpenWavHeader(f, 48000), c.whole);
        // The patch switches the handle to 1-byte records and must restore the size.
        EXPECT_EQ(f.recordSize, 30720u);
        dos::Close(f);
        EXPECT_EQ(ReadFile(folder / "MOVED.WAV"), c.after);
    }
}

} // namespace
