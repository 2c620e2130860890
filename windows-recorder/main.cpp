// TORMIXEL: records the receiver card's stream into a WAV file chosen in a save dialog.
#include "windows-recorder/tormixel.h"

int main(int argc, char** argv) {
    return vcl::RunWindowProgram(argc, argv, "TORMIXEL", &TormixelMain);
}
