// PCSIM_PROBE: the probe's keys and its board line.
#include "platform/tests/probe_card.h"

namespace toolkit_test {

namespace {

using pcsim::Digits;
using pcsim::OptionField;

// A port of the free range, on a 16-port boundary.
bool ParsePort(std::string_view value, ProbeSetting& probe, std::string&) {
    const auto port = pcsim::ParseHex(value, 0x200, 0x3F0);
    // The mask demands a zero last hex digit: 2a8 leaves 8 and is refused, 2a0 leaves 0 and
    // passes.
    if (!port || (*port & 0xF) != 0)
        return false;
    probe.port = static_cast<uint16_t>(*port);
    return true;
}

// The texts repeat the limits the parsers enforce, so change both together.
constexpr OptionField<ProbeSetting> Fields[] = {
    {{"port=HEX"}, ParsePort, "200 to 3f0 (hex), a multiple of 10"},
    {{"answer=HEX"},
     pcsim::ParseNumberField<ProbeSetting, &ProbeSetting::answer, 0, 0xFF, Digits::Hex>,
     "00 to ff (hex)"},
};

pcsim::BoardDevice Make(const ProbeSetting& probe, pcsim::BoardSlot&) {
    if (!probe.present)
        return {};
    // The card ignores the port number it is handed, so this range alone decides where it answers.
    return {std::make_unique<ProbeCard>(probe), {{probe.port, probe.port}}};
}

std::optional<ProbeSetting> Parse(std::string_view text, std::string& error) {
    return pcsim::ParseDeviceOptions<ProbeSetting>({"probe", Fields}, text, {}, error);
}

} // namespace

// A namespace-scope const is local to its source file by default; the header's extern declaration
// makes this one linkable.
const pcsim::DeviceDeclaration<ProbeSetting> ProbeDeclaration = {"PCSIM_PROBE", Parse, Make};

} // namespace toolkit_test
