// The floor of RAWTEST's work on this design: one loop of its own, without the platform, doing
// what a RAWTEST run does on the simulated PC. Every port access costs 1 us of virtual time,
// words arrive at their exact times from the card's word clock, a 4096-word FIFO raises its
// interrupt each time 1024 words are waiting, the BIOS timer ticks, the self-aligning
// bank-flip handler runs with the state the program keeps, the main loop polls the keyboard
// (3 us, an empty poll with nothing done since the last one idles to the next event) and
// writes each full 30720-byte bank to the file. The file comes out as RAWTEST's, byte for
// byte, for the same stream and stop key, and its port accesses are RAWTEST's one for one.
//
//   floor_model RATE PPM FIRST_RIGHT(0|1) KEY_SECONDS OUTPUT [TRACE]
//
// With TRACE it writes its port accesses there as PCSIM_TRACE does, to be compared with
// RAWTEST's trace of the same run.
// It prints one line: words captured, banks written, wall time, ns per word, times real time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using Time = int64_t; // virtual nanoseconds
constexpr Time Never = INT64_MAX;
constexpr Time PortCost = 1000;
constexpr Time KeyPollCost = 3000;
constexpr Time MemoryReadCost = 100;
constexpr int64_t NanosecondsTimesMillion = 1'000'000'000'000'000;

constexpr size_t FifoWords = 4096;
constexpr size_t IrqLevel = 1024;
constexpr uint16_t BankWords = 15360;
constexpr uint32_t DrainWordLimit = 65536;
constexpr uint16_t StatusWordWaiting = 0x01;
constexpr uint16_t StatusFirstWord = 0x80;

// Word k arrives at the first nanosecond at or after k / wordRate seconds.
struct WordClock {
    int64_t denominator, wholeStep, fractionStep, excess = 0;
    Time time = 0;
    uint64_t index = 0;
    WordClock(int rate, int ppm)
        : denominator(2 * int64_t{rate} * (1'000'000 + ppm)),
          wholeStep(NanosecondsTimesMillion / denominator),
          fractionStep(NanosecondsTimesMillion % denominator) {}
    void step() {
        time += wholeStep;
        excess -= fractionStep;
        if (excess < 0) {
            excess += denominator;
            ++time;
        }
        ++index;
    }
    Time timeOf(uint64_t k) const {
        unsigned __int128 scaled = static_cast<unsigned __int128>(k) * NanosecondsTimesMillion;
        return static_cast<Time>((scaled + static_cast<uint64_t>(denominator) - 1) /
                                 static_cast<uint64_t>(denominator));
    }
};

// The built-in tone: 1000 frames of two sines, played round.
std::vector<int16_t> ToneTable() {
    constexpr size_t Frames = 1000;
    std::vector<int16_t> table(2 * Frames);
    const double step = 2 * std::numbers::pi / Frames;
    for (size_t i = 0; i < Frames; ++i) {
        const double x = step * static_cast<double>(i);
        table[2 * i] = static_cast<int16_t>(std::lround(8192 * std::sin(10 * x)));
        table[2 * i + 1] =
            static_cast<int16_t>(std::lround(6144 * std::sin(15 * x + std::numbers::pi / 3)));
    }
    return table;
}

struct Model {
    // The clock and the events.
    Time now = 0;
    WordClock arrivals;
    Time nextTick;
    int64_t ticks = 0;
    Time keyTime;
    bool keyWaiting = false;

    // The card: the cable's next word and the FIFO of (word, frame start) entries.
    std::vector<int16_t> tone = ToneTable();
    size_t sourcePos; // position in the stream; even is a frame's first word
    size_t tonePos;   // the same position in the tone's table
    uint32_t fifo[FifoWords];
    size_t head = 0, count = 0;
    uint64_t dropped = 0;

    // The interrupt side: requests, the handler flag, the tick word.
    bool captureRequest = false, tickRequest = false, inHandler = false, armed = false;
    uint32_t tickWord = 0;

    // The program's state, as the capture and the main loop hold it.
    volatile uint8_t CurrentBank = 0;
    volatile uint16_t WriteIndex = 0;
    volatile uint8_t BankToWrite = 0;
    volatile uint32_t BanksCompleted = 0;
    volatile uint16_t LastCaptureTick = 0;
    uint16_t CaptureBank[2][BankWords];
    uint64_t work = 0, pollWork = 0;
    uint64_t accesses = 0; // port accesses, as many as the port trace has lines
    bool pollEmpty = false;

    Model(int rate, int ppm, bool firstRight, double keySeconds)
        : arrivals(rate, ppm), nextTick(TickTime(1)),
          keyTime(static_cast<Time>(std::ceil(keySeconds * 1e9))), sourcePos(firstRight ? 1 : 0),
          tonePos(sourcePos) {
        arrivals.step(); // word 1 is the first to arrive
    }

    static Time TickTime(int64_t k) {
        return static_cast<Time>((static_cast<__int128>(k) * 65536 * 1'000'000'000) / 1193182);
    }

    void arrive() {
        uint16_t word = static_cast<uint16_t>(tone[tonePos]);
        uint32_t entry = word | ((sourcePos & 1) == 0 ? 0x10000u : 0u);
        ++sourcePos;
        if (++tonePos == tone.size())
            tonePos = 0;
        if (count == FifoWords) {
            ++dropped;
        } else {
            fifo[(head + count) & (FifoWords - 1)] = entry;
            if (++count == IrqLevel)
                captureRequest = true;
        }
        arrivals.step();
    }

    // Devices brought up to now.
    void serve() {
        while (arrivals.time <= now)
            arrive();
        while (nextTick <= now) {
            tickRequest = true;
            nextTick = TickTime(++ticks + 1);
        }
        if (now >= keyTime) {
            keyWaiting = true;
            keyTime = Never;
        }
    }

    // The next time something a program can notice happens: the interrupt level reached,
    // a timer tick, the key.
    Time nextEvent() const {
        Time irq =
            count < IrqLevel ? arrivals.timeOf(arrivals.index + (IrqLevel - count) - 1) : Never;
        return std::min({irq, nextTick, keyTime});
    }

    void deliver() {
        while (!inHandler) {
            inHandler = true;
            if (tickRequest) {
                tickRequest = false;
                TimerTick();
            } else if (captureRequest && armed) {
                captureRequest = false;
                SelfAligningCapture();
            } else {
                inHandler = false;
                break;
            }
            inHandler = false;
        }
    }

    void access() {
        ++accesses;
        work += !inHandler;
        now += PortCost;
        serve();
    }
    // One line of the port trace, as PCSIM_TRACE writes it, when asked for.
    std::FILE* traceFile = nullptr;
    void trace(const char* kind, uint16_t port, uint16_t value) {
        if (traceFile)
            std::fprintf(traceFile, "%lld %s %04X %0*X\n", static_cast<long long>(now), kind, port,
                         kind[std::strlen(kind) - 1] == 'b' ? 2 : 4, value);
    }
    void afterAccess() {
        if (!inHandler)
            deliver();
    }
    uint16_t readData() {
        access();
        uint16_t word = 0;
        if (count > 0) {
            word = static_cast<uint16_t>(fifo[head]);
            head = (head + 1) & (FifoWords - 1);
            --count;
        }
        trace("inw", 0x300, word);
        afterAccess();
        return word;
    }
    uint16_t readStatus() {
        access();
        uint16_t s =
            count == 0 ? 0 : StatusWordWaiting | ((fifo[head] & 0x10000) ? StatusFirstWord : 0);
        trace("inw", 0x302, s);
        afterAccess();
        return s;
    }
    void writePort(uint16_t port, uint8_t value) {
        access();
        trace("outb", port, value);
        afterAccess();
    }
    uint8_t readMask(uint8_t mask) {
        access();
        trace("inb", 0xA1, mask);
        afterAccess();
        return mask;
    }

    void spend(Time duration) {
        Time target = now + duration;
        if (!inHandler)
            deliver();
        for (Time next = nextEvent(); next <= target; next = nextEvent()) {
            now = std::max(now, next);
            serve();
            if (!inHandler)
                deliver();
        }
        now = std::max(now, target);
        serve();
    }
    void idle() { spend(std::max<Time>(nextEvent() - now, 1)); }

    uint16_t biosTickWord() {
        spend(MemoryReadCost);
        return static_cast<uint16_t>(tickWord);
    }

    void TimerTick() {
        ++tickWord;
        writePort(0x20, 0x20); // EOI
    }

    void SelfAligningCapture() {
        uint16_t s;
        uint32_t taken = 0;
        do {
            CaptureBank[CurrentBank][WriteIndex] = readData();
            WriteIndex = static_cast<uint16_t>(WriteIndex + 1);
            s = readStatus();
            if ((WriteIndex & 1) && (s & StatusFirstWord))
                WriteIndex = static_cast<uint16_t>(WriteIndex - 1);
            if (WriteIndex >= BankWords) {
                WriteIndex = 0;
                CurrentBank = static_cast<uint8_t>(1 - CurrentBank);
                BanksCompleted = BanksCompleted + 1;
            }
        } while ((s & StatusWordWaiting) && ++taken < DrainWordLimit);
        LastCaptureTick = biosTickWord();
        writePort(0xA0, 0x20); // EOI to the slave
        writePort(0x20, 0x20); // and to the master
    }

    bool keyPressed() {
        spend(KeyPollCost);
        if (keyWaiting) {
            pollEmpty = false;
            return true;
        }
        if (pollEmpty && work == pollWork)
            idle();
        pollEmpty = !keyWaiting;
        pollWork = work;
        return !pollEmpty;
    }

    // As RAWTEST: vector, unmask, arm, status; then banks until a key.
    uint32_t run(std::FILE* out) {
        spend(PortCost);               // GetIntVec
        (void)biosTickWord();          // the capture's first tick
        spend(PortCost);               // SetIntVec
        uint8_t mask = readMask(0xFF); // the slave's mask as the BIOS leaves it
        armed = true;                  // written with the receiver's bit clear
        writePort(0xA1, mask & ~0x04);
        access(); // the arming read empties the FIFO
        head = count = 0;
        captureRequest = false;
        trace("inw", 0x304, 0);
        afterAccess();
        (void)readStatus();
        uint32_t banksWritten = 0;
        for (;;) {
            uint32_t completed = BanksCompleted;
            if (completed > banksWritten + 1) { // a bank overwritten before its write
                banksWritten = completed - 1;
                BankToWrite = static_cast<uint8_t>((completed - 1) & 1);
            }
            if (BanksCompleted == banksWritten + 1) {
                std::fwrite(CaptureBank[BankToWrite], 2, BankWords, out);
                ++work;
                ++banksWritten;
                BankToWrite = static_cast<uint8_t>(1 - BankToWrite);
            }
            if (keyPressed())
                break;
            (void)biosTickWord(); // the signal check
        }
        armed = false;
        writePort(0xA1, readMask(mask & ~0x04) | 0x04);
        return banksWritten;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "usage: floor_model RATE PPM FIRST_RIGHT(0|1) KEY_SECONDS OUTPUT [TRACE]\n");
        return 2;
    }
    const int rate = std::atoi(argv[1]);
    const int ppm = std::atoi(argv[2]);
    const bool firstRight = std::atoi(argv[3]) != 0;
    const double seconds = std::atof(argv[4]);
    if (rate < 1000 || rate > 200000 || ppm < -100000 || ppm > 100000 || !(seconds > 0)) {
        std::fprintf(stderr, "floor_model: rate 1000-200000, ppm within 100000, seconds > 0\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[5], "wb");
    if (!out) {
        std::perror(argv[5]);
        return 1;
    }
    auto model = std::make_unique<Model>(rate, ppm, firstRight, seconds);
    if (argc == 7 && !(model->traceFile = std::fopen(argv[6], "w"))) {
        std::perror(argv[6]);
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    uint32_t banks = model->run(out);
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    if (model->traceFile)
        std::fclose(model->traceFile);
    if (std::fclose(out) != 0) {
        std::perror(argv[5]);
        return 1;
    }
    const double words = static_cast<double>(model->arrivals.index - 1);
    std::printf("floor model: %.0f words, %u banks, %llu port accesses, %.3f s wall, %.1f ns a "
                "word, %.0fx real time\n",
                words, banks, static_cast<unsigned long long>(model->accesses), wall.count(),
                wall.count() * 1e9 / words, static_cast<double>(model->now) / 1e9 / wall.count());
    return 0;
}
