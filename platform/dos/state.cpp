// The DOS services' state of the running program.
#include "state.h"

namespace dos::detail {

namespace {
State* state = nullptr;
}

State& Dos() {
    return *state;
}
bool HaveDos() {
    return state != nullptr;
}
void SetDos(State* s) {
    state = s;
}

} // namespace dos::detail
