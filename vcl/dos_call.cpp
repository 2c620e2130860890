// The DOS-call entry: the interrupt-vector functions a window program uses.
#include "vcl/dos_call.h"

namespace vcl {

void DOS3Call(DosCallRegisters& r) {
    r.carry = false;
    switch (r.ah) {
    case 0x25: // set interrupt vector AL to DS:DX
        dos::SetIntVec(r.al, r.handler);
        break;
    case 0x35: // get interrupt vector AL into ES:BX
        r.handler = dos::GetIntVec(r.al);
        break;
    default: // invalid function
        r.carry = true;
        r.ah = 0;
        r.al = 1;
        break;
    }
}

} // namespace vcl
